#pragma once

// The record of the running tunnel as others see it: the client reports to
// the service (errors, runtime events, the heartbeat while connected), the
// stored record of the running tunnel, and the tray icon's connected state.
//
// It follows the connection's status: the tray is told each time the state
// changes. One reporter belongs to one ConnectionController and lives as long
// as it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "connection/connection_status.h"
#include "services/app_env.h"
#include "services/local_store.h"
#include "services/vpn_api.h"

namespace tarlix {

class MethodChannel;

struct RuntimeReporterDeps {
  AppEnv env;
  LocalStore store;
  MethodChannel* channel = nullptr;  // "vpn/native"; may be null
  // The service client, the device id and the session token the reports go
  // out with (the connection controller's; the store is asked when empty).
  std::function<std::shared_ptr<RealVpnApi>()> api;
  std::function<std::optional<QString>()> deviceId;
  std::function<std::optional<QString>()> sessionToken;
  std::chrono::milliseconds heartbeatInterval{60000};
};

class RuntimeReporter : public QObject {
  Q_OBJECT
 public:
  RuntimeReporter(const ConnectionStatus* status, RuntimeReporterDeps deps, QObject* parent);

  // Sends one client report; never throws, failures are logged.
  QCoro::Task<void> reportClientError(QString code, QString message, QString source,
                                      std::optional<QString> context = std::nullopt);
  // Reports `event` for the stored record of the running tunnel (nothing
  // without a server in it).
  QCoro::Task<void> reportRuntimeState(QString event);
  QCoro::Task<void> reportRuntimeSnapshot(QString event, LastActiveRuntime runtime);

  // The stored record of the running tunnel.
  LastActiveRuntime storedRuntime() const;
  // Stops the heartbeat and forgets the stored record; failures are logged.
  void clearPersistedRuntimeState();

  // Tells the host's tray whether a tunnel is connected.
  void syncNativeTrayState();

  // While connected, "vpn_runtime_heartbeat" every heartbeat interval.
  void startRuntimeHeartbeat();
  void stopRuntimeHeartbeat();
  bool heartbeatActive() const { return heartbeat_.isActive(); }

 private:
  QPointer<const ConnectionStatus> status_;
  RuntimeReporterDeps deps_;
  QTimer heartbeat_;
};

}  // namespace tarlix
