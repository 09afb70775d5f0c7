#pragma once

// The application's persistent state on the user's machine: a thin,
// stateless facade over two per-user stores.
//
//  - The preferences store: an INI file ("preferences.ini") in the per-user
//    data folder, loaded once per process and written through to disk on
//    every change. Each write replaces the file atomically, so a process
//    killed in the middle of a write leaves the previous content intact.
//  - The secure store: the platform's encrypted per-user key store
//    (QtKeychain). It holds only the session token.
//
// The session token never lands in the preferences store. When the secure
// store cannot be written, the token is kept in memory for the life of the
// process and the user signs in again after a restart.

#include "services/vpn_engine_types.h"
#include "services/windows_split_tunneling_profile.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarlix {

// A change of the preferences store that could not be made (or not saved).
class PreferencesStoreError : public std::runtime_error {
 public:
  explicit PreferencesStoreError(const std::string& what) : std::runtime_error(what) {}
};

// The per-user preferences file. One instance per file and process (see
// open()); every change is saved before the call returns.
class PreferencesStore {
 public:
  // The shared instance for `filePath`, loaded from disk on first use.
  static std::shared_ptr<PreferencesStore> open(const QString& filePath);

  const QString& filePath() const { return filePath_; }

  bool contains(const QString& key) const;
  // Any stored kind read as text; a list is joined with ", ".
  std::optional<QString> text(const QString& key) const;
  // Only a boolean or the texts "true" / "false" (any case, blanks around)
  // count; anything else reads as missing.
  std::optional<bool> boolean(const QString& key) const;
  // A list, or a single text as a list of one.
  std::optional<QStringList> textList(const QString& key) const;

  // One change: a value to store, or an invalid QVariant to remove the key.
  using Change = std::pair<QString, QVariant>;
  // Applies the changes and saves the file. On failure nothing changes, in
  // memory or on disk, and PreferencesStoreError is thrown.
  void apply(const QList<Change>& changes);
  void setText(const QString& key, const QString& value) { apply({{key, QVariant(value)}}); }
  void setBoolean(const QString& key, bool value) { apply({{key, QVariant(value)}}); }
  void setTextList(const QString& key, const QStringList& value) { apply({{key, QVariant(value)}}); }
  void remove(const QString& key) { apply({{key, QVariant()}}); }

  // Reads the file again (for tests and tools that share the folder).
  void reload();

  explicit PreferencesStore(QString filePath);  // use open()

 private:
  void load();
  void save(const QVariantHash& values);

  QString filePath_;
  QVariantHash values_;
  // The file on disk could not be fully parsed; it is copied aside before
  // it is first replaced.
  bool keepUnreadableCopy_ = false;
};

// A failure of the secure store. The platform store reports every error as
// `unavailable`; the local store treats any failure as "no secure store"
// (the session is then kept in memory).
class SecureStoreError : public std::runtime_error {
 public:
  enum class Kind { unavailable, failed };
  SecureStoreError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The encrypted per-user key store. Failures are SecureStoreError.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // Nothing when the key is not stored.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing a key that is not stored succeeds.
  virtual QCoro::Task<void> remove(QString key) = 0;
};

// The platform key store through QtKeychain (Windows Credential Manager,
// the Secret Service on Linux, the Keychain on macOS).
class KeychainSecureStore : public SecureStore {
 public:
  explicit KeychainSecureStore(QString service = QStringLiteral("TarlixVPN"));
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  QString service_;
};

// A secure store that lives in memory only (tests, tools without a key
// store).
class MemorySecureStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  const QHash<QString, QString>& values() const { return values_; }

 private:
  QHash<QString, QString> values_;
};

// A secure store whose every operation fails as unavailable.
class UnavailableSecureStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
};

using StableDeviceIdLoader = std::function<QCoro::Task<std::optional<QString>>()>;

// Everything a LocalStore works on. All LocalStore instances made with the
// same backends see the same data.
struct LocalStoreBackends {
  std::shared_ptr<PreferencesStore> preferences;
  std::shared_ptr<SecureStore> secure;
  StableDeviceIdLoader stableDeviceId;
  // The session token of this process when the secure store could not take
  // it; never written anywhere.
  std::shared_ptr<std::optional<QString>> sessionTokenInMemory = std::make_shared<std::optional<QString>>();
};

struct PendingTelegramLogin {
  QString botLink;
  QString code;
  QDateTime expiresAt;  // local time

  bool operator==(const PendingTelegramLogin&) const = default;
};

struct LastActiveRuntime {
  std::optional<QString> adapterId;
  std::optional<QString> engineId;
  std::optional<QString> engineLabel;
  bool fallbackUsed = false;
  std::optional<QString> policy;
  std::optional<QString> protocolId;
  std::optional<QString> protocolLabel;
  std::optional<QString> serverId;

  bool operator==(const LastActiveRuntime&) const = default;
};

class LocalStore {
 public:
  // The process-wide stores.
  LocalStore();
  explicit LocalStore(LocalStoreBackends backends);

  // The per-user data folder: <local app data>/TarlixVPN.
  static QString defaultRootDir();
  // Backends over `rootDir`/preferences.ini, the platform key store and the
  // platform machine identifier.
  static LocalStoreBackends makeBackends(const QString& rootDir);
  // What LocalStore() uses; made on first use from defaultRootDir().
  static LocalStoreBackends defaultBackends();
  // Replaces what LocalStore() uses from now on (tools that keep their state
  // in another folder, tests).
  static void setDefaultBackends(LocalStoreBackends backends);

  const LocalStoreBackends& backends() const { return b_; }

  QCoro::Task<std::optional<QString>> getToken();
  QCoro::Task<void> setToken(std::optional<QString> token);

  QCoro::Task<QString> getOrCreateDeviceId();

  QCoro::Task<bool> hasSeenOnboarding();
  QCoro::Task<void> setOnboardingSeen();

  QCoro::Task<QString> getThemeMode();
  QCoro::Task<void> setThemeMode(QString mode);

  QCoro::Task<std::optional<QString>> getPendingReferralCode();
  QCoro::Task<void> setPendingReferralCode(QString code);
  QCoro::Task<void> clearPendingReferralCode();

  QCoro::Task<std::optional<PendingTelegramLogin>> getPendingTelegramLogin();
  QCoro::Task<void> setPendingTelegramLogin(QString botLink, QString code, QDateTime expiresAt);
  QCoro::Task<void> clearPendingTelegramLogin();

  QCoro::Task<std::optional<QString>> getPendingCheckoutIntentId();
  QCoro::Task<void> setPendingCheckoutIntentId(QString intentId);
  QCoro::Task<void> clearPendingCheckoutIntentId();

  QCoro::Task<std::optional<QString>> getCachedServersJson();
  QCoro::Task<void> setCachedServersJson(QString json);
  QCoro::Task<std::optional<QString>> getCachedProfileJson();
  QCoro::Task<void> setCachedProfileJson(QString json);

  QCoro::Task<std::optional<QString>> getLastServerId();
  QCoro::Task<void> setLastServerId(QString serverId);
  QCoro::Task<std::optional<QString>> getLastServerName();
  QCoro::Task<void> setLastServerName(QString name);
  QCoro::Task<void> setLastConfig(QString config);

  QCoro::Task<LastActiveRuntime> getLastActiveRuntime();
  QCoro::Task<void> setLastActiveRuntime(LastActiveRuntime runtime);
  QCoro::Task<void> clearLastActiveRuntime();

  QCoro::Task<VpnProtocolPreference> getVpnProtocolPreference();
  QCoro::Task<void> setVpnProtocolPreference(VpnProtocolPreference preference);
  // None when no override is set; `automatic` is never an override.
  QCoro::Task<std::optional<VpnProtocolPreference>> getVpnProtocolOverridePreference();
  // None (or `automatic`) removes the override.
  QCoro::Task<void> setVpnProtocolOverridePreference(std::optional<VpnProtocolPreference> preference);
  QCoro::Task<VpnEnginePreference> getVpnEnginePreference();
  QCoro::Task<void> setVpnEnginePreference(VpnEnginePreference preference = VpnEnginePreference::automatic);

  QCoro::Task<WindowsSplitTunnelingProfile> getWindowsSplitTunnelingProfile();
  QCoro::Task<void> setWindowsSplitTunnelingProfile(WindowsSplitTunnelingProfile profile);

  QCoro::Task<bool> getWindowsKillSwitch();
  QCoro::Task<void> setWindowsKillSwitch(bool enabled);
  // "windows_kill_switch_strict", default false: arm the strict kill switch
  // (inbound blocked too, DNS pinned to the tunnel, blocking kept when the
  // application ends abnormally); only used while "windows_kill_switch" is on.
  QCoro::Task<bool> getWindowsKillSwitchStrict();
  QCoro::Task<void> setWindowsKillSwitchStrict(bool enabled);

  QCoro::Task<std::optional<QString>> getDismissedOptionalUpdateMarker();
  QCoro::Task<void> setDismissedOptionalUpdateMarker(QString marker);
  QCoro::Task<void> clearDismissedOptionalUpdateMarker();

  QCoro::Task<QStringList> getAndroidSplitExcludeApps();
  QCoro::Task<bool> getAndroidBypassLan();

  // The secure-store steps behind getToken and setToken. An unavailable
  // store reads as nothing, fails a write (false) and ignores a delete;
  // other failures are thrown.
  static QCoro::Task<std::optional<QString>> _readSecureToken(std::shared_ptr<SecureStore> secure);
  static QCoro::Task<bool> _writeSecureToken(std::shared_ptr<SecureStore> secure, QString token);
  static QCoro::Task<void> _deleteSecureToken(std::shared_ptr<SecureStore> secure);

 private:
  LocalStoreBackends b_;
};

}  // namespace tarlix
