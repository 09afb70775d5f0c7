#pragma once

// Turns one connection configuration into a running tunnel: applies the
// user's protocol mode and override, refuses placeholder configurations,
// tries the protocol offers by priority through the engine adapters and
// falls back from the first offer to the next one at most once.

#include "services/local_store.h"
#include "services/vpn_engine_types.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tarlix {

class MethodChannel;
class WindowsVpnEngine;

enum class VpnPlatform { windows, linuxDesktop, mobile };

// The platform this build runs on (the Linux desktop port counts as its own).
VpnPlatform currentVpnPlatform();

// The user's settings one start follows, read from the store once by the
// caller.
struct VpnConnectionSettings {
  VpnProtocolPreference protocolPreference = VpnProtocolPreference::automatic;
  std::optional<VpnProtocolPreference> protocolOverride;  // wins over the mode
  WindowsSplitTunnelingProfile splitTunneling;
  bool killSwitch = false;
  bool killSwitchStrict = false;  // only with the kill switch on

  static VpnConnectionSettings read(const LocalStore& store);
};

// What one start works with; built by the connection controller per start.
struct VpnConnectionContext {
  VpnPlatform platform = currentVpnPlatform();
  VpnConnectionSettings settings;
  MethodChannel* channel = nullptr;  // "vpn/native"
  bool isDevBuild = false;           // not read on the desktop
  WindowsVpnEngine* engine = nullptr;
  // The kill switch was already armed before this start (a tunnel that was
  // lost keeps blocking): a failed start leaves it armed instead of
  // disarming it.
  bool killSwitchHeld = false;
};

struct VpnConnectionTarget {
  GetConfigResponse config;
  QString country;                // the chosen server's label or "Авто"
  QStringList splitExcludeApps;   // always empty on the desktop
  bool bypassLan = true;          // always true on the desktop
};

// The outcome of one connection start; fields are absent unless set.
struct VpnStartResult {
  bool success = false;
  std::optional<VpnEngineKind> engineKind;
  std::optional<QString> adapterId;
  std::optional<QString> policy;
  std::optional<QString> protocolId;
  std::optional<VpnConnectionProtocolType> protocolType;
  std::optional<QString> message;
  std::optional<QString> errorCode;
  std::optional<QString> errorMessage;
  std::optional<QString> errorSource;
  bool fallbackUsed = false;
  // The user asked for the kill switch but it is not armed for this
  // connection; the success message says so.
  bool killSwitchMissing = false;

  bool operator==(const VpnStartResult&) const = default;
};

// An engine adapter: starts one protocol offer. Never throws for an
// expected problem; every failure is a result.
class VpnEngineAdapter {
 public:
  virtual ~VpnEngineAdapter() = default;
  virtual QString id() const = 0;
  virtual VpnEngineKind engineKind() const = 0;
  virtual bool servesPlatform(VpnPlatform platform) const = 0;
  // `offers` is the whole ordered list and `target` the connection target;
  // the desktop adapter uses neither.
  virtual QCoro::Task<VpnStartResult> start(VpnConnectionContext context, VpnProtocolOffer offer,
                                            QList<VpnProtocolOffer> offers, VpnConnectionTarget target) = 0;
};

class VpnConnectionManager {
 public:
  // The fixed adapter list: the desktop engine adapter.
  static QList<std::shared_ptr<VpnEngineAdapter>> defaultAdapters();

  VpnConnectionManager() : VpnConnectionManager(defaultAdapters()) {}
  explicit VpnConnectionManager(QList<std::shared_ptr<VpnEngineAdapter>> adapters)
      : adapters_(std::move(adapters)) {}

  // Never throws on its own; an adapter's unexpected failure propagates.
  QCoro::Task<VpnStartResult> start(VpnConnectionContext context, VpnConnectionTarget target) const;

  // Error codes after which the next offer is tried (once).
  static bool allowsFallback(const QString& errorCode);
  // "Основной протокол … не запустился …" for a success after a fallback.
  // The kill switch sentence follows when the running offer has no kill
  // switch although one was asked for.
  static QString fallbackMessage(const VpnStartResult& primaryFailure, const VpnStartResult& success);
  // Prefixes the result's policy with "libbox-only" / "unsupported" (and the
  // fallback marker).
  static VpnStartResult attachPolicy(VpnStartResult result, const VpnProtocolOffer& offer, bool fallback);

 private:
  static QString fallbackText(const VpnStartResult& primaryFailure, const VpnStartResult& success);

  QList<std::shared_ptr<VpnEngineAdapter>> adapters_;
};

}  // namespace tarlix
