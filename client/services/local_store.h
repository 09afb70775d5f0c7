#pragma once

// The application's persistent state on the user's machine: a thin,
// stateless facade over two per-user stores.
//
//  - The preferences store: an INI file ("preferences.ini") in the per-user
//    data folder, loaded once per process and written through to disk on
//    every change. Each write replaces the file atomically, so a process
//    killed in the middle of a write leaves the previous content intact.
//  - The secure store: the platform's encrypted per-user key store
//    (Windows Credential Manager, the Secret Service on Linux). It holds only
//    the session token.
//
// Preferences are read and written with plain calls: the file is held in
// memory and a change is saved before the call returns (a failed save throws
// PreferencesStoreError and changes nothing). The session token and the
// device id are asynchronous: they may wait for the key store or the
// machine's identifier.
//
// The session token never lands in the preferences store. When the secure
// store cannot be written, the token is kept in memory for the life of the
// process and the user signs in again after a restart.

#include "services/vpn_engine_types.h"
#include "services/windows_split_tunneling_profile.h"
#include "services/preferences_store.h"
#include "services/secure_store.h"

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

  bool hasSeenOnboarding() const;
  void setOnboardingSeen();

  QString getThemeMode() const;
  void setThemeMode(QString mode);

  std::optional<QString> getPendingReferralCode() const;
  void setPendingReferralCode(QString code);
  void clearPendingReferralCode();

  std::optional<PendingTelegramLogin> getPendingTelegramLogin() const;
  void setPendingTelegramLogin(QString botLink, QString code, QDateTime expiresAt);
  void clearPendingTelegramLogin();

  std::optional<QString> getPendingCheckoutIntentId() const;
  void setPendingCheckoutIntentId(QString intentId);
  void clearPendingCheckoutIntentId();

  std::optional<QString> getCachedServersJson() const;
  void setCachedServersJson(QString json);
  std::optional<QString> getCachedProfileJson() const;
  void setCachedProfileJson(QString json);

  std::optional<QString> getLastServerId() const;
  void setLastServerId(QString serverId);
  std::optional<QString> getLastServerName() const;
  void setLastServerName(QString name);
  void setLastConfig(QString config);

  LastActiveRuntime getLastActiveRuntime() const;
  void setLastActiveRuntime(LastActiveRuntime runtime);
  void clearLastActiveRuntime();

  VpnProtocolPreference getVpnProtocolPreference() const;
  void setVpnProtocolPreference(VpnProtocolPreference preference);
  // None when no override is set; `automatic` is never an override.
  std::optional<VpnProtocolPreference> getVpnProtocolOverridePreference() const;
  // None (or `automatic`) removes the override.
  void setVpnProtocolOverridePreference(std::optional<VpnProtocolPreference> preference);
  VpnEnginePreference getVpnEnginePreference() const;
  void setVpnEnginePreference(VpnEnginePreference preference = VpnEnginePreference::automatic);

  WindowsSplitTunnelingProfile getWindowsSplitTunnelingProfile() const;
  void setWindowsSplitTunnelingProfile(WindowsSplitTunnelingProfile profile);

  bool getWindowsKillSwitch() const;
  void setWindowsKillSwitch(bool enabled);
  // "windows_kill_switch_strict", default false: arm the strict kill switch
  // (inbound blocked too, DNS pinned to the tunnel, blocking kept when the
  // application ends abnormally); only used while "windows_kill_switch" is on.
  bool getWindowsKillSwitchStrict() const;
  void setWindowsKillSwitchStrict(bool enabled);

  std::optional<QString> getDismissedOptionalUpdateMarker() const;
  void setDismissedOptionalUpdateMarker(QString marker);
  void clearDismissedOptionalUpdateMarker();

  QStringList getAndroidSplitExcludeApps() const;
  bool getAndroidBypassLan() const;

  // The secure-store steps behind getToken and setToken. An unavailable
  // store reads as nothing, fails a write (false) and ignores a delete;
  // other failures are thrown.
  static QCoro::Task<std::optional<QString>> readSecureToken(std::shared_ptr<SecureStore> secure);
  static QCoro::Task<bool> writeSecureToken(std::shared_ptr<SecureStore> secure, QString token);
  static QCoro::Task<void> deleteSecureToken(std::shared_ptr<SecureStore> secure);

 private:
  LocalStoreBackends b_;
};

}  // namespace tarlix
