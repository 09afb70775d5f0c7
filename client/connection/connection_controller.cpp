/*
 * Runs the tunnel's life from button presses, the tray, engine exits and application state
 * changes, and writes the outcome into one ConnectionStatus shared with the session, reporting,
 * catalog and latency helpers. A connect clears an earlier tunnel, requests a configuration,
 * starts the engine and then shows the result; connectInProgress_ keeps a second connect out and
 * makes a disconnect wait. The steps are coroutines on the UI thread that can outlive the
 * controller, so they hold a QPointer to it and test it after suspending. open() has to follow
 * construction: it loads the cached state and connects the tray, the kill switch line and the
 * network monitor.
 */
#include "connection/connection_controller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QCoro/QCoroTimer>

#include "notice_center.h"
#include "connection/connection_log.h"
#include "connection/country_naming.h"
#include "connection/home_session.h"
#include "connection/kill_switch_status.h"
#include "connection/latency_probe.h"
#include "connection/tunnel_stop.h"
#include "services/method_channel.h"
#include "services/vpn_json.h"
#include "services/windows_killswitch.h"
#include "services/windows_vpn_adapter.h"
#include "session_errors.h"

namespace tarlix {

namespace {

using connection_text::kDash;

}  // namespace

// ---------------------------------------------------------------------------
// The controller

ConnectionController::ConnectionController(ConnectionControllerDeps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      status_(new ConnectionStatus(this)),
      store_(deps_.store.value_or(LocalStore())) {
  // The helpers are built in order of need: the catalog is handed the session and the reporter,
  // and the latency monitor the catalog. The API is passed as a function, so no client is created
  // until a request needs one.
  session_ = new HomeSession(store_, deps_.env.devAuthBypass, [this] { return api(); }, deps_.profile, this);
  RuntimeReporterDeps reporting;
  reporting.env = deps_.env;
  reporting.store = store_;
  reporting.channel = deps_.channel;
  reporting.api = [this] { return api(); };
  reporting.deviceId = [this] { return session_->knownDeviceId(); };
  reporting.sessionToken = [this] { return session_->token(); };
  reporting.heartbeatInterval = deps_.heartbeatInterval;
  reporter_ = new RuntimeReporter(status_, std::move(reporting), this);
  ServerCatalogDeps cataloging;
  cataloging.store = store_;
  cataloging.readAsset = deps_.readAsset;
  cataloging.session = session_;
  cataloging.profile = deps_.profile;
  cataloging.reporter = reporter_;
  cataloging.api = [this] { return api(); };
  cataloging.devAuthBypass = deps_.env.devAuthBypass;
  cataloging.endSession = [this](QString message) { return forceSignIn(std::move(message)); };
  cataloging.notice = [this](const QString& text) { notice(text); };
  catalog_ = new ServerCatalog(status_, std::move(cataloging), this);
  connect(catalog_, &ServerCatalog::serversLoaded, this, &ConnectionController::serversLoaded);
  latency_ = new LatencyMonitor(status_, catalog_, deps_.latencyInterval, this);
  connect(status_, &ConnectionStatus::stateChanged, latency_, &LatencyMonitor::updateTimer);
  if (deps_.engine) {
    connect(deps_.engine, &WindowsVpnEngine::exitedUnexpectedly, this,
            [this] { runDetached(onEngineExited(), "engine exit"); });
  }
}

// QObject deletes the child helpers only after this body has run, so they can still be called
// here. The heartbeat, the latency timer and the network monitor are stopped before the tunnel is
// closed.
ConnectionController::~ConnectionController() {
  // The session is over (the application quits).
  QObject::disconnect(lifecycle_);
  reporter_->stopRuntimeHeartbeat();
  latency_->pause();
  if (monitor_) monitor_->stop();
  // Stop what runs without waiting for it; nothing here touches this object.
  QPointer<WindowsVpnEngine> engine(deps_.engine);
  // A channel to the host is reason enough to close the tunnel, even when the engine holds no
  // process. Without an engine nothing is closed.
  if (engine && (engine->holdsProcess() || deps_.channel)) closeOrphanedTunnel(engine, deps_.channel);
}

// --- commands ----------------------------------------------------------------

void ConnectionController::toggleConnection() { runDetached(onConnectPressed(), "connect"); }

// Inside this class the plain name disconnect() means the coroutine below; removing a signal
// connection needs the qualified QObject::disconnect, as in the destructor.
void ConnectionController::disconnectTunnel() { runDetached(disconnect(), "disconnect"); }

void ConnectionController::selectServer(const QString& serverId) {
  runDetached(handleServerSelected(serverId), "server change");
}

// Acts only on an idle connection. With a tunnel already up, onConnectPressed() would reach
// claimConnect() and take that tunnel down.
void ConnectionController::resumeAfterPayment() {
  // Paid on the tariff page opened for an inactive subscription: connect, as
  // the user asked before.
  if (status_->isIdle()) runDetached(onConnectPressed(), "connect after payment");
}

void ConnectionController::setLatencyShown(bool shown) { latency_->setShown(shown); }

// The kill switch line is refreshed on its own and not awaited, so it does not delay the
// reconnect. The watcher exists only after open(), hence the check.
QCoro::Task<WindowsSettingsApplyResult> ConnectionController::reconnectWithNewSettings() {
  // A kill switch turned on or off while no tunnel runs changes the line too.
  if (killSwitchWatcher_) runDetached(killSwitchWatcher_->refresh(), "kill switch line");
  return applyWindowsRuntimeSettingsChange();
}

// Connects the controller to the outside and starts the cached bootstrap and the engine check
// without waiting for either. Their order of completion does not matter: init() leaves the labels
// alone when syncVpnState() has already found a running engine.
void ConnectionController::open() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycle_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                         &ConnectionController::onApplicationStateChanged);
  }
  runDetached(init(), "cached bootstrap");
  runDetached(syncVpnState(), "synchronisation");
  syncNativeTrayState();
  {
    // The getter owns a copy of the store and so does not depend on this object.
    const LocalStore store = store_;
    killSwitchWatcher_ =
        new KillSwitchStatusWatcher(status_, deps_.channel, [store] { return store.getWindowsKillSwitch(); });
  }
  if (deps_.channel) {
    // The channel is not owned here and may call the handler after the controller has gone. The
    // guarded pointer then turns the call into a "not implemented" reply.
    QPointer<ConnectionController> self(this);
    deps_.channel->setMethodCallHandler([self](QString method, QVariant) -> QCoro::Task<MethodReply> {
      if (!self) co_return MethodReply::notImplemented();
      if (method == QLatin1String("trayToggleVpn")) {
        // The tray's call is answered without waiting for the connect or disconnect to finish; the
        // result shows in the status.
        runDetached(self->onConnectPressed(), "tray toggle");
        co_return MethodReply::success(QVariant());
      }
      co_return MethodReply::notImplemented();
    });
  }
  if (deps_.monitorNetwork) {
    QPointer<ConnectionController> self(this);
    auto onChange = [self] {
      if (self) runDetached(self->onNetworkChanged(), "network change");
    };
    // The poll interval is passed on only together with a supplied interface reader; without one
    // the monitor uses its own defaults.
    monitor_ = deps_.networkInterfaces
                   ? new WindowsNetworkMonitorAsync(onChange, deps_.networkInterfaces, deps_.networkPollInterval, this)
                   : new WindowsNetworkMonitorAsync(onChange, this);
    runDetached(monitor_->start(), "network monitor");
  }
}

// Creates the client on first use and returns the same one afterwards. Callers hold a shared
// pointer, so a request under way keeps its client alive even if the controller is destroyed.
std::shared_ptr<RealVpnApi> ConnectionController::api() {
  if (!api_) api_ = deps_.makeApi ? deps_.makeApi() : std::make_shared<RealVpnApi>(deps_.env);
  return api_;
}

QDateTime ConnectionController::now() const { return deps_.now ? deps_.now() : QDateTime::currentDateTime(); }

// Stores the text in the status as well as showing it. Empty text is ignored, so a caller can pass
// a built message without testing it first.
void ConnectionController::notice(const QString& text) {
  if (text.isEmpty()) return;
  status_->setMessage(text);
  if (deps_.showNotice) {
    deps_.showNotice(text);
  } else {
    NoticeCenter::instance()->show(text);
  }
}

// --- cached bootstrap ------------------------------------------------------

QCoro::Task<void> ConnectionController::init() {
  // Besides open(), a connect that arrives before initialisation calls this, so it may run more
  // than once. Running it again is harmless to the signal, which is emitted the first time only.
  QPointer<ConnectionController> self(this);
  co_await session_->load();
  if (!self) co_return;
  const CachedBootstrap cached = catalog_->loadCached();
  const LastActiveRuntime runtime = reporter_->storedRuntime();

  // Only an idle connection takes the cached picture; one that already
  // runs keeps its labels.
  if (status_->isIdle()) {
    // Looks the remembered server up in the cached list by id and name. When it is not found
    // there, the remembered id is still kept as the selection.
    const std::optional<ServerInfo> resolved =
        resolvePreferredServer(cached.servers, cached.lastServerId, cached.lastServerName);
    catalog_->show(cached.servers);
    status_->setSelectedServerId(resolved ? std::optional<QString>(resolved->id) : cached.lastServerId);
    status_->setProtocolLabel(runtime.protocolLabel.value_or(kDash));
    status_->setEngineLabel(runtime.engineLabel.value_or(kDash));
  } else if (catalog_->servers().isEmpty()) {
    // A connection already under way still needs a list to show, but a list that has been loaded
    // meanwhile is not replaced by the cached one.
    catalog_->show(cached.servers);
  }

  const bool first = !initialised_;
  initialised_ = true;
  if (first) emit initialisedChanged();
  // Not awaited: the cached picture appears without the network, and a connect that waits for
  // init() is not held up by the refresh.
  runDetached(catalog_->refresh(cached.lastServerId, cached.lastServerName), "background refresh");
}

QCoro::Task<std::optional<QString>> ConnectionController::ensureSessionToken() { return session_->ensureToken(); }

// --- connect ---------------------------------------------------------------

QCoro::Task<bool> ConnectionController::stopTunnel() {
  // The namespace is needed because the member of the same name hides the free function. True
  // means the kill switch was disarmed; disconnect() relies on this to say whether traffic is
  // still blocked.
  return tarlix::stopTunnel(QPointer<WindowsVpnEngine>(deps_.engine), deps_.channel);
}

QCoro::Task<GetConfigResponse> ConnectionController::fetchConfig() {
  // Gets the token, a fresh server list, the server choice, the device id and finally the
  // configuration. Any failure leaves as an exception, which requestConfig() catches and hands to
  // handleConfigFailure().
  QPointer<ConnectionController> self(this);
  // A copy of the store, so the writes after the last request need nothing from the controller,
  // which may be gone by then.
  LocalStore persistent = store_;
  if (deps_.env.apiBaseUrl.trimmed().isEmpty()) throw VpnApiException(QStringLiteral("config_error"), QStringLiteral("API_BASE_URL is empty"));
  try {
    const std::optional<QString> token = co_await ensureSessionToken();
    // The coroutine must return a configuration or throw, so it throws when the controller has
    // gone. requestConfig() tests for that before it looks at the error, and this text is not
    // shown.
    if (!self) throw std::runtime_error("session ended");
    if (!token) throw VpnApiException(QStringLiteral("unauthorized"), QStringLiteral("Token missing"), 401);
    std::shared_ptr<RealVpnApi> client = api();
    const QList<ServerInfo> servers = co_await client->servers(*token);
    if (!self) throw std::runtime_error("session ended");
    catalog_->show(servers);
    const std::optional<ServerInfo> chosen = catalog_->chooseForConnect(servers);

    const std::optional<QString> serverId = chosen ? nonEmpty(chosen->id.trimmed()) : std::nullopt;
    const QString country = chosen ? chosen->country.trimmed() : QString();
    const QString deviceId = co_await session_->deviceId();
    if (!self) throw std::runtime_error("session ended");

    // The country is sent only when there is no server id. A chosen server with id "nl-1" is
    // requested by that id alone; one with a blank id and the country " NL " is requested as "NL";
    // with no server chosen neither is sent.
    const std::optional<QString> requestCountry =
        (!serverId && !country.isEmpty()) ? std::optional<QString>(country) : std::nullopt;
    GetConfigResponse config = co_await client->getConfig(requestCountry, deviceId, serverId, *token);

    // Written only after the configuration has arrived, so a failed request leaves the previous
    // server and configuration stored. An automatic choice without a server is stored as empty
    // texts.
    persistent.setLastServerId(serverId.value_or(QString()));
    persistent.setLastServerName(chosen ? country : QString());
    persistent.setLastConfig(config.config);
    co_return config;
  } catch (const std::exception& e) {
    if (isAuthSessionError(e)) {
      // The error goes on after the session is forgotten.
      const std::exception_ptr failure = std::current_exception();
      if (self) session_->forget();
      // Started detached because C++ does not allow co_await inside a catch block. The exception
      // was captured first, so the caller receives the original error.
      runDetached(persistent.setToken(std::nullopt), "token removal");
      std::rethrow_exception(failure);
    }
    throw;
  }
}

// Decides what a press means: while connected it starts a disconnect, and while a connect or
// disconnect is under way it does nothing. The test and the setting of the flag have no suspension
// between them, so two callers cannot both succeed. Whoever gets true must see to it that
// finishConnect() runs.
bool ConnectionController::claimConnect() {
  if (disconnecting()) return false;
  if (status_->isConnected()) {
    runDetached(disconnect(), "disconnect");
    return false;
  }
  // A second press (the tray) while a connection is being made changes nothing.
  if (connectInProgress_ || status_->isConnecting()) return false;
  connectInProgress_ = true;
  return true;
}

// Clears the flag before the signal, so a slot that starts another connect is not refused because
// of this one.
void ConnectionController::finishConnect() {
  connectInProgress_ = false;
  emit connectFinished();
  // An engine that ended while the start was being finished went unnoticed
  // by the exit watch's handler (a connect was in progress).
  if (status_->isConnected() && deps_.engine && !deps_.engine->isRunning()) {
    runDetached(onEngineExited(), "engine exit");
  }
}

QCoro::Task<void> ConnectionController::onConnectPressed() {
  return runConnect(ConnectionState::Connecting, ConnectionReason::None);
}

// The whole connect, with the state to show meanwhile. Each step that returns false or an empty
// value has already told the user why, or the controller has gone, so this method simply stops.
QCoro::Task<void> ConnectionController::runConnect(ConnectionState during, ConnectionReason reason) {
  QPointer<ConnectionController> self(this);
  if (!claimConnect()) co_return;
  // Gives the claim back on every way out, exceptions included. It is created only after the claim
  // succeeded; a refused caller would otherwise release somebody else's. If the flag stayed set,
  // later connects would be refused and disconnect() would wait for ever.
  struct Guard {
    QPointer<ConnectionController> self;
    ~Guard() {
      if (self) self->finishConnect();
    }
  } guard{self};

  // A press can come before the cached bootstrap has finished. The stored session and server
  // selection are needed for the request, so they are loaded first.
  if (!initialised_) co_await init();
  if (!self) co_return;
  if (deps_.env.apiBaseUrl.trimmed().isEmpty()) {
    notice(connection_text::kNoApiBaseUrl);
    co_return;
  }
  // Done before the state changes, so an engine that will not stop leaves the shown connection
  // state as it was.
  const bool cleared = co_await clearEarlierTunnel();
  if (!cleared) co_return;
  // A lost tunnel stays lost until one replaces it.
  if (status_->connectionLost()) reason = ConnectionReason::TunnelLost;
  status_->setState(during, reason);
  const std::optional<GetConfigResponse> config = co_await requestConfig();
  if (!self || !config) co_return;
  const std::optional<VpnStartResult> result = co_await startTunnel(*config);
  if (!self || !result) co_return;
  showConnected(*config, *result);
}

// Makes sure no earlier engine is left before a new one starts. The wait also applies when nothing
// is running, since an earlier stop may not have finished; it polls every engineStopPoll up to
// engineStopLimit. False means the connect must not go on.
QCoro::Task<bool> ConnectionController::clearEarlierTunnel() {
  QPointer<ConnectionController> self(this);
  if (deps_.engine && deps_.engine->isRunning()) co_await stopTunnel();
  if (!self) co_return false;
  const bool stopped =
      co_await waitForEngineStop(QPointer<WindowsVpnEngine>(deps_.engine), deps_.engineStopLimit, deps_.engineStopPoll);
  if (!self) co_return false;
  if (!stopped) {
    notice(connection_text::kStillStopping);
    co_return false;
  }
  co_return true;
}

QCoro::Task<std::optional<GetConfigResponse>> ConnectionController::requestConfig() {
  // An empty result means that the failure has been handled completely or the controller has gone;
  // the caller has nothing left to report.
  QPointer<ConnectionController> self(this);
  QElapsedTimer connecting;
  connecting.start();

  std::optional<GetConfigResponse> config;
  std::exception_ptr failure;
  // The error is kept for later because the minimum wait applies to failures too, and because
  // co_await is not allowed inside the catch block.
  try {
    config = co_await fetchConfig();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return std::nullopt;
  // Keeps the connecting state visible for at least minimumConnecting. With a minimum of 600 ms
  // and an answer after 150 ms it waits another 450 ms; after 900 ms the remainder is -300 and
  // there is no wait.
  const qint64 remaining = deps_.minimumConnecting.count() - connecting.elapsed();
  if (remaining > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(remaining));
  if (!self) co_return std::nullopt;
  if (failure) {
    co_await handleConfigFailure(failure);
    co_return std::nullopt;
  }
  co_return config;
}

// Resets the state first, so the window stops showing a connect that has failed, then reports the
// error and chooses what the user sees. The exception is taken by value and so stays alive across
// the suspensions.
QCoro::Task<void> ConnectionController::handleConfigFailure(std::exception_ptr failure) {
  QPointer<ConnectionController> self(this);
  resetConnectionState();
  // The returned pointer may refer to this holder, which therefore has to live as long as apiError
  // is used.
  std::optional<VpnApiException> holder;
  const VpnApiException* apiError = asApiError(failure, holder);
  const bool sessionGone = isAuthSessionError(failure);
  if (sessionGone) co_await forceSignIn(connection_text::kSessionExpired);
  if (!self) co_return;
  if (apiError) {
    runDetached(reportClientError(apiError->error(), apiError->message(), QStringLiteral("connect_get_config"),
                                  QStringLiteral("status=") + QString::number(apiError->status().value_or(0))),
                "report");
  } else {
    runDetached(reportClientError(QStringLiteral("connect_failed"), errorText(failure),
                                  QStringLiteral("connect_get_config")),
                "report");
  }
  // A session error is reported like the others but ends here, because the forced sign-in has
  // already given its own message.
  if (sessionGone) co_return;
  if (apiError && apiError->error() == QLatin1String("subscription_inactive")) {
    notice(connection_text::kSubscriptionInactive);
    // Asks for the subscription page to be opened; after the payment resumeAfterPayment() takes up
    // the connect that was refused here.
    status_->requestSubscription();
  } else if (apiError && apiError->error() == QLatin1String("account_blocked")) {
    co_await forceSignIn(apiError->message());
  } else {
    notice(connectFailureNotice(failure));
  }
}

QCoro::Task<std::optional<VpnStartResult>> ConnectionController::startTunnel(GetConfigResponse config) {
  // Returns a result only for a tunnel that is up. Otherwise the failure has been reported and
  // shown and the state reset, or the controller has gone.
  QPointer<ConnectionController> self(this);
  // The label follows the user's selection, not the server received: with automatic choice it is
  // kAuto even if the configuration names a server. For a selected server it is the server's name,
  // or the country label when the name is missing or blank.
  const std::optional<QString> selected = status_->selectedServerId();
  QString label = connection_text::kAuto;
  if (selected && !selected->trimmed().isEmpty()) {
    label = config.serverName && !config.serverName->trimmed().isEmpty() ? *config.serverName
                                                                         : countryLabel(config.country);
  }

  VpnConnectionContext context;
  // Read from the store at each start, which is how a reconnect picks up changed tunnel settings.
  context.settings = VpnConnectionSettings::read(store_);
  context.channel = deps_.channel;
  context.isDevBuild = deps_.env.isDevBuild;
  context.engine = deps_.engine;
  // A lost tunnel's kill switch keeps blocking through a start that fails.
  context.killSwitchHeld = status_->trafficBlocked();
  VpnConnectionTarget target;
  target.config = config;
  target.country = label;
  target.bypassLan = true;

  // Copied first: the session may end while the tunnel is coming up.
  const QPointer<WindowsVpnEngine> engine(deps_.engine);
  MethodChannel* const channel = deps_.channel;
  std::optional<VpnStartResult> result;
  std::exception_ptr failure;
  try {
    if (deps_.startConnection) {
      result = co_await deps_.startConnection(context, target);
    } else {
      const VpnConnectionManager manager;
      result = co_await manager.start(context, target);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    // Nobody shows or stops this tunnel any more (the session ended).
    if (!failure && result && result->success) closeOrphanedTunnel(engine, channel);
    co_return std::nullopt;
  }

  if (failure) {
    runDetached(reportClientError(QStringLiteral("vpn_runtime_start_failed"), errorText(failure),
                                  QStringLiteral("vpn_runtime_start")),
                "report");
    notice(connection_text::kStartFailed);
  } else if (!result->success) {
    // A failure without an error code is only shown to the user; there is nothing to file it under
    // in a report.
    if (result->errorCode && !result->errorCode->isEmpty()) {
      runDetached(reportClientError(*result->errorCode, result->errorMessage.value_or(QString()),
                                    result->errorSource.value_or(QStringLiteral("vpn_connection_manager")),
                                    startResultContext(*result)),
                  "report");
    }
    notice(startFailureNotice(*result));
  } else if (result->message && !result->message->isEmpty()) {
    // A successful start can carry a message as well, and it is shown without affecting the
    // result.
    notice(*result->message);
  }

  // Both kinds of failure, an exception and an unsuccessful result, end in the same reset, which
  // keeps a lost connection marked as lost.
  if (failure || !result->success) {
    resetConnectionState();
    co_return std::nullopt;
  }
  co_return result;
}

// Sets the labels, the start time and the traffic flag before the state, so that whoever reacts to
// the state change already finds the new figures. The runtime record, the report and the heartbeat
// follow once the window is up to date.
void ConnectionController::showConnected(const GetConfigResponse& config, const VpnStartResult& result) {
  const QString shownProtocol = protocolLabel(result.protocolId.value_or(QString()));
  const QString shownEngine = engineLabel(result.engineKind, result.fallbackUsed);
  connectedByAutoReconnect_ = false;
  status_->setProtocolLabel(shownProtocol);
  status_->setEngineLabel(shownEngine);
  status_->setConnectedAt(now());
  status_->setTrafficBlocked(false);
  status_->setState(ConnectionState::Connected, ConnectionReason::None);
  latency_->tunnelStarted(config, result.protocolId);

  // This record outlives the process: init() takes the labels of an idle window from it, and
  // syncVpnState() those of an engine found running.
  LastActiveRuntime runtime;
  runtime.adapterId = result.adapterId;
  runtime.engineId = result.engineKind ? std::optional<QString>(valueName(*result.engineKind)) : std::nullopt;
  runtime.engineLabel = nonEmpty(shownEngine);
  runtime.fallbackUsed = result.fallbackUsed;
  runtime.policy = result.policy;
  runtime.protocolId = result.protocolId;
  runtime.protocolLabel = nonEmpty(shownProtocol);
  runtime.serverId = nonEmpty(config.serverId);
  // The tunnel is already up, so a record that cannot be written is only logged. An exception let
  // through here would skip the report and the heartbeat.
  try {
    store_.setLastActiveRuntime(runtime);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] runtime record not stored:" << e.what();
  }
  runDetached(reportRuntimeSnapshot(QStringLiteral("vpn_runtime_started"), runtime), "report");
  startRuntimeHeartbeat();
}

// Leaves the connection state alone, because disconnect() needs the figures gone while it is still
// disconnecting.
void ConnectionController::clearTunnelFigures() {
  status_->setProtocolLabel(kDash);
  status_->setEngineLabel(kDash);
  status_->setLatency(std::nullopt);
  status_->setConnectedAt(std::nullopt);
  latency_->reset();
}

// Used after a failed start or a vanished engine. A connection that was lost goes back to Lost, so
// a failed attempt to replace it does not make it look like an ordinary disconnect.
void ConnectionController::resetConnectionState() {
  clearTunnelFigures();
  if (status_->connectionLost()) {
    status_->setState(ConnectionState::Lost);
  } else {
    status_->setState(ConnectionState::Disconnected, ConnectionReason::None);
  }
}

// --- disconnect ---------------------------------------------------------------
// (the reconnects, the forced sign-in and the sign-out: connection_reconnects.cpp)

QCoro::Task<void> ConnectionController::disconnect() {
  QPointer<ConnectionController> self(this);
  // A second call during a disconnect returns at once and does not wait for the first to finish.
  if (disconnecting()) co_return;
  // A connection still being made ("Выйти" while connecting) is let finish
  // first, so that what it starts is stopped here and not left running.
  while (connectInProgress_) {
    co_await QCoro::sleepFor(deps_.engineStopPoll);
    if (!self) co_return;
  }
  // Tested again because several callers may have been waiting in the loop; the first to wake does
  // the work and the others leave.
  if (disconnecting()) co_return;
  LocalStore store = store_;
  // Read now because the record is cleared further down, and the "stopped" report still has to
  // name the protocol and engine that were running.
  const LastActiveRuntime runtime = reporter_->storedRuntime();
  status_->setState(ConnectionState::Disconnecting, ConnectionReason::None);
  // Stopped before the tunnel, so that no heartbeat announces a running tunnel while it is being
  // taken down.
  stopRuntimeHeartbeat();
  clearTunnelFigures();

  const bool disarmed = co_await stopTunnel();
  if (!self) co_return;
  // The window says what the host did: filters that stayed keep blocking.
  status_->setTrafficBlocked(!disarmed);
  if (!disarmed) notice(connection_text::kKillSwitchStillArmed);
  runDetached(reportRuntimeSnapshot(QStringLiteral("vpn_runtime_stopped"), runtime), "report");
  // A failure to clear the record is held back until the state has been set and the signal sent;
  // otherwise the window would stay in Disconnecting.
  std::exception_ptr failure;
  try {
    store.clearLastActiveRuntime();
  } catch (...) {
    failure = std::current_exception();
  }
  status_->setState(ConnectionState::Disconnected);
  // Compares the new state with the engine once more. If the engine is running after all, the
  // window returns to connected instead of claiming that the tunnel is down.
  co_await syncVpnState();
  if (self) emit disconnectFinished();
  if (failure) std::rethrow_exception(failure);
}

// --- runtime state -----------------------------------------------------------

QCoro::Task<void> ConnectionController::reportClientError(QString code, QString message, QString source,
                                                          std::optional<QString> context) {
  return reporter_->reportClientError(std::move(code), std::move(message), std::move(source), std::move(context));
}

QCoro::Task<void> ConnectionController::reportRuntimeSnapshot(QString event, LastActiveRuntime runtime) {
  return reporter_->reportRuntimeSnapshot(std::move(event), std::move(runtime));
}

QCoro::Task<void> ConnectionController::reportRuntimeState(QString event) {
  return reporter_->reportRuntimeState(std::move(event));
}

QCoro::Task<void> ConnectionController::syncVpnState() {
  // Brings the status into line with the engine. An engine running behind an idle status is
  // adopted as connected, and a connected status without an engine is reported and reset. Other
  // combinations, such as a connect in progress, are left to the code that is handling them.
  QPointer<ConnectionController> self(this);
  if (!deps_.engine) co_return;
  const bool running = deps_.engine->isRunning();
  if (running && status_->isIdle() && !disconnecting()) {
    const LastActiveRuntime runtime = reporter_->storedRuntime();
    status_->setProtocolLabel(runtime.protocolLabel.value_or(QStringLiteral("VPN")));
    status_->setEngineLabel(runtime.engineLabel.value_or(kDash));
    // The time at which the engine was found, not when it started, so the shown duration counts
    // from here.
    status_->setConnectedAt(now());
    status_->setState(ConnectionState::Connected, ConnectionReason::None);
    startRuntimeHeartbeat();
    co_await reportRuntimeSnapshot(QStringLiteral("vpn_runtime_heartbeat"), runtime);
  } else if (!running && status_->isConnected()) {
    co_await reportRuntimeState(QStringLiteral("vpn_runtime_stopped"));
    // A new connection may have been made while the report was on its way.
    if (!self || deps_.engine->isRunning() || !status_->isConnected()) co_return;
    resetConnectionState();
    clearPersistedRuntimeState();
  }
}

void ConnectionController::syncNativeTrayState() { reporter_->syncNativeTrayState(); }

void ConnectionController::startRuntimeHeartbeat() { reporter_->startRuntimeHeartbeat(); }

void ConnectionController::stopRuntimeHeartbeat() { reporter_->stopRuntimeHeartbeat(); }

void ConnectionController::clearPersistedRuntimeState() { reporter_->clearPersistedRuntimeState(); }

void ConnectionController::onApplicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    QPointer<ConnectionController> self(this);
    // Takes the pointer as a parameter because the coroutine continues after this lambda has been
    // destroyed. A capture would be read from the dead lambda after the first suspension.
    auto resumed = [](QPointer<ConnectionController> self) -> QCoro::Task<void> {
      co_await self->syncVpnState();
      // The synchronisation may have outlived the controller or found the engine gone; in either
      // case there is no heartbeat to resume.
      if (!self || !self->status_->isConnected()) co_return;
      self->startRuntimeHeartbeat();
      co_await self->reportRuntimeState(QStringLiteral("vpn_runtime_heartbeat"));
    };
    runDetached(resumed(self), "return to the foreground");
    // Measuring was paused while the window was hidden or suspended, so the timer has to be
    // evaluated again here, whether or not the synchronisation changes the state.
    latency_->updateTimer();
  } else if (state == Qt::ApplicationSuspended) {
    // Paused: nothing of the application runs until it resumes.
    stopRuntimeHeartbeat();
    latency_->pause();
  } else if (state == Qt::ApplicationHidden) {
    // In the tray (the normal state of a connected client) the heartbeat
    // goes on; only the figure nobody sees is no longer measured.
    latency_->pause();
  }
}

}  // namespace tarlix
