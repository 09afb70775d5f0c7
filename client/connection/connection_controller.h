#pragma once

// The connection of the signed-in session: loads servers and the profile,
// keeps the chosen server, runs the connect and disconnect sequences behind
// the connect button and the tray menu, reconnects when the server, the
// network or the tunnel settings change or the engine ends on its own, and
// sends the user back to sign-in when the session is gone. It owns the one
// ConnectionStatus the window, the tray and the reports read, and the parts
// it works with: the server catalog (cached bootstrap, server list, preferred
// server), the runtime reporter (reports, heartbeat, stored record, tray),
// the latency monitor and the kill switch line.
//
// One controller lives as long as the signed-in session (the root's session
// scope); the engine object outlives it. Ending it stops a tunnel still
// running (the application quits).

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "connection/connection_commands.h"
#include "connection/connection_status.h"
#include "connection/connection_texts.h"
#include "connection/home_session.h"
#include "connection/latency_monitor.h"
#include "connection/runtime_reporter.h"
#include "connection/server_catalog.h"
#include "services/app_env.h"
#include "services/local_store.h"
#include "services/vpn_api.h"
#include "services/vpn_connection_manager.h"
#include "services/windows_platform.h"

namespace tarlix {

class KillSwitchStatusWatcher;
class MethodChannel;
class ProfileCache;
class WindowsVpnEngine;

struct ConnectionControllerDeps {
  AppEnv env;
  std::optional<LocalStore> store;      // default: the process-wide store
  WindowsVpnEngine* engine = nullptr;   // the process's engine; must outlive the controller
  MethodChannel* channel = nullptr;     // "vpn/native"; must outlive the controller
  std::function<std::shared_ptr<RealVpnApi>()> makeApi;  // default: from env
  // Starts a connection; default: the connection manager with its adapters.
  std::function<QCoro::Task<VpnStartResult>(VpnConnectionContext, VpnConnectionTarget)> startConnection;
  // The root's session-ended hook (shows the sign-in screen).
  std::function<void()> sessionEnded;
  // The account's last-known profile (the root's); none: not kept.
  ProfileCache* profile = nullptr;
  // Shows a transient notice; default: the window's notice line.
  std::function<void(const QString&)> showNotice;
  // Interfaces for the network monitor; none: the system's.
  NetworkInterfaceLister networkInterfaces;
  bool monitorNetwork = true;
  // Bundled assets (fallback server list).
  std::function<std::optional<QByteArray>(const QString&)> readAsset;
  std::function<QDateTime()> now;

  std::chrono::milliseconds minimumConnecting{2200};
  std::chrono::milliseconds engineStopPoll{150};
  std::chrono::milliseconds engineStopLimit{5000};
  std::chrono::milliseconds reconnectPause{1000};
  std::chrono::milliseconds heartbeatInterval{60000};
  std::chrono::milliseconds networkPollInterval{3000};
  std::chrono::milliseconds latencyInterval{30000};
  // A tunnel brought back by the automatic reconnect that is lost again
  // sooner than this is not brought back a second time.
  std::chrono::milliseconds stableConnection{60000};
};

class ConnectionController : public QObject, public ConnectionCommands {
  Q_OBJECT
 public:
  explicit ConnectionController(ConnectionControllerDeps deps, QObject* parent = nullptr);
  ~ConnectionController() override;

  // Starts the session's connection: lifecycle, cached bootstrap (not
  // awaited), engine and tray synchronisation, the host call handler, the
  // network monitor, the kill switch line.
  void open();

  // --- ConnectionCommands ---
  const ConnectionStatus* status() const override { return status_; }
  void toggleConnection() override;
  void disconnectTunnel() override;
  void selectServer(const QString& serverId) override;
  void resumeAfterPayment() override;
  void setLatencyShown(bool shown) override;
  QCoro::Task<WindowsSettingsApplyResult> reconnectWithNewSettings() override;
  // "Выйти": disconnect, forget the token and the profile, end the session.
  QCoro::Task<void> signOut() override;

  // The status for the connection's own parts and tests (writable).
  ConnectionStatus* mutableStatus() { return status_; }
  bool initialised() const { return initialised_; }
  bool disconnecting() const { return status_->state() == ConnectionState::Disconnecting; }
  bool connectInProgress() const { return connectInProgress_; }
  bool reconnectingAfterLoss() const { return reconnectingForEngineLoss_; }

  // --- connection sequences ---
  QCoro::Task<void> init();
  QCoro::Task<std::optional<QString>> ensureSessionToken();
  QCoro::Task<void> onConnectPressed();
  QCoro::Task<void> disconnect();
  QCoro::Task<void> handleServerSelected(QString serverId);
  QCoro::Task<void> onNetworkChanged();
  // The engine ended on its own while connected: the dashboard, the tray and
  // the stored record follow at once, the host is asked whether its kill
  // switch still blocks, and one automatic reconnect is tried (not again for
  // a tunnel that this reconnect brought back and that was lost soon after).
  QCoro::Task<void> onEngineExited();
  QCoro::Task<WindowsSettingsApplyResult> applyWindowsRuntimeSettingsChange();
  QCoro::Task<void> forceSignIn(QString message);

  // --- runtime state ---
  QCoro::Task<void> reportClientError(QString code, QString message, QString source,
                                      std::optional<QString> context = std::nullopt);
  QCoro::Task<void> reportRuntimeState(QString event);
  QCoro::Task<void> reportRuntimeSnapshot(QString event, LastActiveRuntime runtime);
  QCoro::Task<void> syncVpnState();
  void syncNativeTrayState();
  void startRuntimeHeartbeat();
  void stopRuntimeHeartbeat();
  bool heartbeatActive() const { return reporter_->heartbeatActive(); }
  void clearPersistedRuntimeState();
  void onApplicationStateChanged(Qt::ApplicationState state);

 signals:
  // For observers and tests: a sequence reached its end.
  void initialisedChanged();
  void connectFinished();
  void disconnectFinished();
  void serversLoaded();

 private:
  std::shared_ptr<RealVpnApi> api();
  QCoro::Task<GetConfigResponse> fetchConfig();
  // The steps of a connect, in order.
  // True when a connect may start now (else it was answered or refused).
  bool claimConnect();
  // Stops what still runs of an earlier tunnel; false (and told) when the
  // engine does not end in time.
  QCoro::Task<bool> clearEarlierTunnel();
  // The configuration for the chosen server, after at least the minimum
  // connecting time; none (and the failure reported and told) on failure.
  QCoro::Task<std::optional<GetConfigResponse>> requestConfig();
  QCoro::Task<void> handleConfigFailure(std::exception_ptr failure);
  QCoro::Task<std::optional<VpnStartResult>> startTunnel(GetConfigResponse config);
  void showConnected(const GetConfigResponse& config, const VpnStartResult& result);
  // After a connect ended: an engine that ended while the start was being
  // finished went unnoticed by the exit watch's handler.
  void finishConnect();
  // Revokes the TUN permit, stops the engine, disarms the kill switch (see
  // tunnel_stop.h). False when the host's filters may still be in place.
  QCoro::Task<bool> stopTunnel();
  // The labels and figures of a running tunnel back to none.
  void clearTunnelFigures();
  // Back to no tunnel: Lost while a lost tunnel is not replaced, else Disconnected.
  void resetConnectionState();
  // The connect sequence; `during` is Connecting or Reconnecting.
  QCoro::Task<void> runConnect(ConnectionState during, ConnectionReason reason);
  bool reconnectBusy() const;
  void notice(const QString& text);
  QDateTime now() const;

  ConnectionControllerDeps deps_;
  ConnectionStatus* status_;
  LocalStore store_;
  std::shared_ptr<RealVpnApi> api_;
  HomeSession* session_;
  ServerCatalog* catalog_;
  RuntimeReporter* reporter_;
  LatencyMonitor* latency_;
  QPointer<KillSwitchStatusWatcher> killSwitchWatcher_;

  bool initialised_ = false;
  bool connectInProgress_ = false;
  bool latencyShown_ = true;
  bool reconnectingForServerChange_ = false;
  bool reconnectingForNetworkChange_ = false;
  bool reconnectingForEngineLoss_ = false;
  bool connectedByAutoReconnect_ = false;
  bool sessionEnded_ = false;

  WindowsNetworkMonitorAsync* monitor_ = nullptr;
  QMetaObject::Connection lifecycle_;
};

}  // namespace tarlix
