/*
 * Takes a press on the home screen or in the tray through to a running VPN tunnel and back, and
 * writes the outcome into HomeController, whose status is also read to decide what may happen
 * next. A connect passes through claimConnect(), clearEarlierTunnel(), requestConfig(),
 * startTunnel() and showConnected(); an early end leaves through finishConnect() as well.
 * connectInProgress_ and disconnecting_ keep connects and disconnects from overlapping. Session,
 * reporting, server list and latency are left to helper objects built in the constructor, while
 * open() starts the work. The coroutines hold a QPointer to the controller, because the screen may
 * close while they are suspended.
 */
#include "screens/home/connection_controller.h"
#include "screens/home/kill_switch_status.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QCoro/QCoroTimer>

#include "notice_center.h"
#include "screens/home/connection_log.h"
#include "screens/home/country_naming.h"
#include "screens/home/home_session.h"
#include "screens/home/latency_probe.h"
#include "screens/home/tunnel_stop.h"
#include "services/method_channel.h"
#include "services/vpn_json.h"
#include "services/windows_killswitch.h"
#include "services/windows_vpn_adapter.h"
#include "session_gate.h"
#include "screen_context.h"

namespace tarlix {

namespace {

using home_text::kDash;

}  // namespace

// ---------------------------------------------------------------------------
// The controller

ConnectionController::ConnectionController(HomeController* home, ConnectionControllerDeps deps)
    : QObject(home), home_(home), deps_(std::move(deps)), store_(deps_.store.value_or(LocalStore())) {
  // The helpers are built in order of need: the catalog copies the session_ and reporter_
  // pointers, and the latency monitor copies catalog_. The lambdas capture this instead and look
  // members up when called, so the API client need not exist yet.
  session_ = new HomeSession(store_, deps_.env.devAuthBypass, [this] { return api(); }, this);
  RuntimeReporterDeps reporting;
  reporting.env = deps_.env;
  reporting.store = store_;
  reporting.channel = deps_.channel;
  reporting.api = [this] { return api(); };
  reporting.deviceId = [this] { return session_->knownDeviceId(); };
  reporting.sessionToken = [this] { return session_->token(); };
  reporting.heartbeatInterval = deps_.heartbeatInterval;
  reporter_ = new RuntimeReporter(home, std::move(reporting), this);
  ServerCatalogDeps cataloging;
  cataloging.store = store_;
  cataloging.readAsset = deps_.readAsset;
  cataloging.session = session_;
  cataloging.reporter = reporter_;
  cataloging.api = [this] { return api(); };
  cataloging.devAuthBypass = deps_.env.devAuthBypass;
  cataloging.endSession = [this](QString message) { return forceSignIn(std::move(message)); };
  cataloging.notice = [this](const QString& text) { notice(text); };
  catalog_ = new ServerCatalog(home, std::move(cataloging), this);
  connect(catalog_, &ServerCatalog::serversLoaded, this, &ConnectionController::serversLoaded);
  latency_ = new LatencyMonitor(home, catalog_, deps_.latencyInterval, this);
  if (deps_.engine) {
    connect(deps_.engine, &WindowsVpnEngine::exitedUnexpectedly, this,
            [this] { runDetached(onEngineExited(), "engine exit"); });
  }
  if (home_) {
    connect(home_, &HomeController::connectRequested, this,
            [this] { runDetached(onConnectPressed(), "connect"); });
    connect(home_, &HomeController::serverSelectionRequested, this,
            [this](const QString& id) { runDetached(handleServerSelected(id), "server change"); });
    connect(home_, &HomeController::signOutRequested, this, [this] { runDetached(signOut(), "sign-out"); });
    // Paid on the tariff page opened for an inactive subscription: connect,
    // as the user asked before.
    connect(home_->navigator(), &Navigator::closed, this, [this](Navigator::Page page, bool paid) {
      // The status check matters because onConnectPressed() is a toggle: on a connected screen the
      // same call would disconnect the user who has just paid.
      if (page == Navigator::Page::Tariffs && paid && home_->status() == VpnStatus::disconnected)
        runDetached(onConnectPressed(), "connect after payment");
    });
    // Ending the block takes the ordinary disconnect path, which also works with no connection
    // shown: stopTunnel() runs there, and its result decides whether traffic is still marked as
    // blocked.
    connect(home_, &HomeController::endBlockingRequested, this,
            [this] { runDetached(disconnect(), "end blocking"); });
    connect(home_, &HomeController::currentSectionChanged, latency_, &LatencyMonitor::updateTimer);
    connect(home_, &HomeController::statusChanged, latency_, &LatencyMonitor::updateTimer);
  }
}

ConnectionController::~ConnectionController() {
  // Closing the screen.
  QObject::disconnect(lifecycle_);
  reporter_->stopRuntimeHeartbeat();
  latency_->pause();
  if (monitor_) monitor_->stop();
  // Stop what runs without waiting for it; nothing here touches this object.
  QPointer<WindowsVpnEngine> engine(deps_.engine);
  // The teardown is started when the engine holds a process or when there is a channel to the
  // host, but in both cases an engine object is required. It receives its own pointers, so it can
  // go on after this destructor returns.
  if (engine && (engine->holdsProcess() || deps_.channel)) closeOrphanedTunnel(engine, deps_.channel);
}

// Must follow construction, which only wires the objects. init() and syncVpnState() are started
// without waiting for each other, so either may finish first; init() therefore looks at the status
// before it shows cached labels, and a tunnel that syncVpnState() found running keeps its own.
void ConnectionController::open() {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycle_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                         &ConnectionController::onApplicationStateChanged);
  }
  runDetached(init(), "cached bootstrap");
  runDetached(syncVpnState(), "synchronisation");
  syncNativeTrayState();
  if (deps_.channel) {
    QPointer<ConnectionController> self(this);
    // The weak pointer lets the handler answer "not implemented" once the controller is gone. The
    // body never suspends: a coroutine lambda reads its captures from the closure object, so
    // before adding a co_await here, self would have to be copied into a local or passed as a
    // parameter.
    deps_.channel->setMethodCallHandler([self](QString method, QVariant) -> QCoro::Task<MethodReply> {
      if (!self) co_return MethodReply::notImplemented();
      // The reply is sent as soon as the toggle has been started; success says nothing about
      // whether the tunnel came up or went down.
      if (method == QLatin1String("trayToggleVpn")) {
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
    // The poll interval from the dependencies counts only together with a supplied interface
    // source; without one, the monitor is built with its own defaults.
    monitor_ = deps_.networkInterfaces
                   ? new WindowsNetworkMonitorAsync(onChange, deps_.networkInterfaces, deps_.networkPollInterval, this)
                   : new WindowsNetworkMonitorAsync(onChange, this);
    runDetached(monitor_->start(), "network monitor");
  }
}

// Creates the client on first use and shares it from then on. A factory that returns null is asked
// again on the next call, since null is not taken as a cached client.
std::shared_ptr<RealVpnApi> ConnectionController::api() {
  if (!api_) api_ = deps_.makeApi ? deps_.makeApi() : std::make_shared<RealVpnApi>(deps_.env);
  return api_;
}

QDateTime ConnectionController::now() const { return deps_.now ? deps_.now() : QDateTime::currentDateTime(); }

void ConnectionController::notice(const QString& text) {
  // Callers may pass a text that turned out empty; nothing is shown for it.
  if (text.isEmpty()) return;
  if (deps_.showNotice) {
    deps_.showNotice(text);
  } else {
    NoticeCenter::instance()->show(text);
  }
}

// --- cached bootstrap ------------------------------------------------------

QCoro::Task<void> ConnectionController::init() {
  QPointer<ConnectionController> self(this);
  co_await session_->load();
  if (!self || !home_) co_return;
  const CachedBootstrap cached = catalog_->loadCached();
  const LastActiveRuntime runtime = reporter_->storedRuntime();

  // Only a fresh screen takes the cached picture; a connection that already
  // runs keeps its labels.
  if (home_->status() == VpnStatus::disconnected) {
    const std::optional<ServerInfo> resolved =
        resolvePreferredServer(cached.servers, cached.lastServerId, cached.lastServerName);
    catalog_->show(cached.servers);
    // When the cached list has no match, the remembered id is kept as it is, so the user's choice
    // is not lost to an empty or outdated cache.
    home_->setSelectedServerId(resolved ? std::optional<QString>(resolved->id) : cached.lastServerId);
    home_->setProtocolLabel(runtime.protocolLabel.value_or(kDash));
    home_->setEngineLabel(runtime.engineLabel.value_or(kDash));
  } else if (catalog_->servers().isEmpty()) {
    catalog_->show(cached.servers);
  }

  // init() can run twice, from open() and from a press that arrives before the first run has
  // finished, so the signal is tied to the first completion.
  const bool first = !initialised_;
  initialised_ = true;
  if (first) emit initialisedChanged();
  // Left detached so that onConnectPressed(), which may be awaiting init(), goes on with the
  // cached list and does not wait for the network.
  runDetached(catalog_->refresh(cached.lastServerId, cached.lastServerName), "background refresh");
}

QCoro::Task<std::optional<QString>> ConnectionController::ensureSessionToken() { return session_->ensureToken(); }

// --- connect ---------------------------------------------------------------

QCoro::Task<bool> ConnectionController::stopTunnel() {
  // The namespace qualifier is needed: inside the class the bare name finds this member, not the
  // free function. disconnect() reads the result as whether the host's blocking was lifted.
  return tarlix::stopTunnel(QPointer<WindowsVpnEngine>(deps_.engine), deps_.channel);
}

// Gets a token, refreshes the server list, picks a server and asks for its config. Failures leave
// as exceptions, including a screen that closed on the way, and requestConfig() turns them into an
// empty result.
QCoro::Task<GetConfigResponse> ConnectionController::fetchConfig() {
  QPointer<ConnectionController> self(this);
  // A copy of the store, so that the writes after the last co_await and the token removal in the
  // handler do not touch a controller that may be gone by then.
  LocalStore persistent = store_;
  if (deps_.env.apiBaseUrl.trimmed().isEmpty()) throw VpnApiException(QStringLiteral("config_error"), QStringLiteral("API_BASE_URL is empty"));
  try {
    const std::optional<QString> token = co_await ensureSessionToken();
    if (!self) throw std::runtime_error("home screen closed");
    if (!token) throw VpnApiException(QStringLiteral("unauthorized"), QStringLiteral("Token missing"), 401);
    // The local shared_ptr keeps the client alive across the requests below even if the
    // controller, and with it api_, is destroyed meanwhile.
    std::shared_ptr<RealVpnApi> client = api();
    const QList<ServerInfo> servers = co_await client->servers(*token);
    if (!self || !home_) throw std::runtime_error("home screen closed");
    catalog_->show(servers);
    const std::optional<ServerInfo> chosen = catalog_->chooseForConnect(servers);

    const std::optional<QString> serverId = chosen ? nonEmpty(chosen->id.trimmed()) : std::nullopt;
    const QString country = chosen ? chosen->country.trimmed() : QString();
    const QString deviceId = co_await session_->deviceId();
    if (!self) throw std::runtime_error("home screen closed");

    // The country is sent only as a substitute for a missing id. A server with id "de-1" and
    // country "Germany" is requested by id alone; with a blank id, "Germany" is sent; with no
    // chosen server, neither is.
    const std::optional<QString> requestCountry =
        (!serverId && !country.isEmpty()) ? std::optional<QString>(country) : std::nullopt;
    GetConfigResponse config = co_await client->getConfig(requestCountry, deviceId, serverId, *token);

    // Written only after the service has returned a config, so a failed request leaves the
    // previous choice in place. The value kept as the last server name is the country, and an
    // empty string is written when no server was chosen.
    persistent.setLastServerId(serverId.value_or(QString()));
    persistent.setLastServerName(chosen ? country : QString());
    persistent.setLastConfig(config.config);
    co_return config;
  } catch (const std::exception& e) {
    if (isAuthSessionError(e)) {
      // The error goes on after the session is forgotten.
      const std::exception_ptr failure = std::current_exception();
      if (self) session_->forget();
      // Started detached because C++ does not allow co_await inside a catch handler. It works on
      // the copied store, so the token is removed even if the screen has closed.
      runDetached(persistent.setToken(std::nullopt), "token removal");
      std::rethrow_exception(failure);
    }
    throw;
  }
}

// Decides what a press means and, on true, reserves the connect for the caller, who must end it
// with finishConnect(). While connected the press disconnects instead; during a disconnect it is
// ignored.
bool ConnectionController::claimConnect() {
  if (!home_ || disconnecting_) return false;
  if (home_->status() == VpnStatus::connected) {
    runDetached(disconnect(), "disconnect");
    return false;
  }
  // A second press (the tray) while a connection is being made changes nothing.
  if (connectInProgress_ || home_->status() == VpnStatus::connecting) return false;
  // The status alone could not keep a second press out: it becomes "connecting" only in
  // requestConfig(), after init() and clearEarlierTunnel() may already have suspended.
  connectInProgress_ = true;
  return true;
}

// The flag falls before the signal and the engine check, so whoever reacts to either no longer
// finds a connect in progress. A disconnect() waiting in its loop is released by the same flag.
void ConnectionController::finishConnect() {
  connectInProgress_ = false;
  emit connectFinished();
  // An engine that ended while the start was being finished went unnoticed
  // by the exit watch's handler (a connect was in progress).
  if (home_ && home_->status() == VpnStatus::connected && deps_.engine && !deps_.engine->isRunning()) {
    runDetached(onEngineExited(), "engine exit");
  }
}

QCoro::Task<void> ConnectionController::onConnectPressed() {
  QPointer<ConnectionController> self(this);
  if (!claimConnect()) co_return;
  // Releases the claim on each way out of the coroutine, exceptions included. It is created after
  // claimConnect() succeeded, so a refused press cannot release the claim of the attempt that is
  // still running.
  struct Guard {
    QPointer<ConnectionController> self;
    ~Guard() {
      if (self) self->finishConnect();
    }
  } guard{self};

  if (!initialised_) co_await init();
  if (!self || !home_) co_return;
  // Checked before the status changes, so an unconfigured build shows a notice without passing
  // through "connecting".
  if (deps_.env.apiBaseUrl.trimmed().isEmpty()) {
    notice(home_text::kNoApiBaseUrl);
    co_return;
  }
  const bool cleared = co_await clearEarlierTunnel();
  // A false result can also mean that the controller no longer exists, so no member may be touched
  // here. In the other cases clearEarlierTunnel() has told the user itself.
  if (!cleared) co_return;
  const std::optional<GetConfigResponse> config = co_await requestConfig();
  if (!self || !home_ || !config) co_return;
  const std::optional<VpnStartResult> result = co_await startTunnel(*config);
  if (!self || !home_ || !result) co_return;
  showConnected(*config, *result);
}

QCoro::Task<bool> ConnectionController::clearEarlierTunnel() {
  QPointer<ConnectionController> self(this);
  // The result of this stop is not used; the wait below decides whether the old engine has ended.
  // If it has not, the attempt is given up before any config is requested, so two engines are not
  // started over each other.
  if (deps_.engine && deps_.engine->isRunning()) co_await stopTunnel();
  if (!self) co_return false;
  const bool stopped =
      co_await waitForEngineStop(QPointer<WindowsVpnEngine>(deps_.engine), deps_.engineStopLimit, deps_.engineStopPoll);
  if (!self || !home_) co_return false;
  if (!stopped) {
    notice(home_text::kStillStopping);
    co_return false;
  }
  co_return true;
}

QCoro::Task<std::optional<GetConfigResponse>> ConnectionController::requestConfig() {
  QPointer<ConnectionController> self(this);
  home_->setStatus(VpnStatus::connecting);
  QElapsedTimer connecting;
  connecting.start();

  std::optional<GetConfigResponse> config;
  std::exception_ptr failure;
  try {
    config = co_await fetchConfig();
  } catch (...) {
    // Kept for later because a handler cannot co_await, and because a failure has to sit out the
    // minimum display time just as a success does.
    failure = std::current_exception();
  }
  if (!self) co_return std::nullopt;
  // Keeps "connecting" visible for a minimum time. With a minimum of 800 ms, a reply after 300 ms
  // waits another 500 ms; a reply after 1200 ms gives -400 and goes on at once.
  const qint64 remaining = deps_.minimumConnecting.count() - connecting.elapsed();
  if (remaining > 0) co_await QCoro::sleepFor(std::chrono::milliseconds(remaining));
  if (!self || !home_) co_return std::nullopt;
  if (failure) {
    co_await handleConfigFailure(failure);
    co_return std::nullopt;
  }
  co_return config;
}

QCoro::Task<void> ConnectionController::handleConfigFailure(std::exception_ptr failure) {
  QPointer<ConnectionController> self(this);
  // Done before the first co_await, so the screen does not stay on "connecting" while the sign-in
  // or the report is under way.
  resetConnectionState();
  // apiError is still read after a co_await, so whatever it points to must last as long as this
  // coroutine; holder and the by-value failure both do.
  std::optional<VpnApiException> holder;
  const VpnApiException* apiError = asApiError(failure, holder);
  const bool sessionGone = isAuthSessionError(failure);
  if (sessionGone) co_await forceSignIn(home_text::kSessionExpired);
  if (!self) co_return;
  if (apiError) {
    // An error without an HTTP status is reported as "status=0"; the missing token thrown in
    // fetchConfig() carries 401 and gives "status=401".
    runDetached(reportClientError(apiError->error(), apiError->message(), QStringLiteral("connect_get_config"),
                                  QStringLiteral("status=") + QString::number(apiError->status().value_or(0))),
                "report");
  } else {
    runDetached(reportClientError(QStringLiteral("connect_failed"), errorText(failure),
                                  QStringLiteral("connect_get_config")),
                "report");
  }
  // A lost session has been dealt with by forceSignIn() above. Returning after the report, not
  // before it, still lets the error reach the service but avoids a second message.
  if (sessionGone) co_return;
  if (apiError && apiError->error() == QLatin1String("subscription_inactive")) {
    notice(home_text::kSubscriptionInactive);
    // Paying on this page closes it with true, which the constructor's Navigator::closed handler
    // turns into a new connect.
    if (home_) home_->navigator()->open(Navigator::Page::Tariffs);
  } else if (apiError && apiError->error() == QLatin1String("account_blocked")) {
    co_await forceSignIn(apiError->message());
  } else {
    notice(connectFailureNotice(failure));
  }
}

// Returns a value only for a tunnel that is up while the screen still exists. For any other
// outcome the user has been told and the state reset here, so the caller simply stops.
QCoro::Task<std::optional<VpnStartResult>> ConnectionController::startTunnel(GetConfigResponse config) {
  QPointer<ConnectionController> self(this);
  const std::optional<QString> selected = home_->selectedServerId();
  QString label = home_text::kAuto;
  if (selected && !selected->trimmed().isEmpty()) {
    // A blank server name falls back to the country: with a server selected, an empty name and
    // country "DE", the label is countryLabel("DE"). With nothing selected the automatic label
    // stays, whatever server the config names.
    label = config.serverName && !config.serverName->trimmed().isEmpty() ? *config.serverName
                                                                         : countryLabel(config.country);
  }

  VpnConnectionContext context;
  // Read from the store at each start, so changed settings apply from the next connection on.
  context.settings = VpnConnectionSettings::read(store_);
  context.channel = deps_.channel;
  context.isDevBuild = deps_.env.isDevBuild;
  context.engine = deps_.engine;
  // A lost tunnel's kill switch keeps blocking through a start that fails.
  context.killSwitchHeld = home_->trafficBlocked();
  VpnConnectionTarget target;
  target.config = config;
  target.country = label;
  target.bypassLan = true;

  // Copied first: the screen may close while the tunnel is coming up.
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
    // Nobody shows or stops this tunnel any more (signed out, screen closed).
    if (!failure && result && result->success) closeOrphanedTunnel(engine, channel);
    co_return std::nullopt;
  }

  if (failure) {
    runDetached(reportClientError(QStringLiteral("vpn_runtime_start_failed"), errorText(failure),
                                  QStringLiteral("vpn_runtime_start")),
                "report");
    notice(home_text::kStartFailed);
  } else if (!result->success) {
    // Only a failure that carries an error code is reported to the service; the notice below is
    // shown with or without one.
    if (result->errorCode && !result->errorCode->isEmpty()) {
      runDetached(reportClientError(*result->errorCode, result->errorMessage.value_or(QString()),
                                    result->errorSource.value_or(QStringLiteral("vpn_connection_manager")),
                                    startResultContext(*result)),
                  "report");
    }
    notice(startFailureNotice(*result));
  } else if (result->message && !result->message->isEmpty()) {
    notice(*result->message);
  }

  if (!home_) co_return std::nullopt;
  if (failure || !result->success) {
    resetConnectionState();
    co_return std::nullopt;
  }
  co_return result;
}

void ConnectionController::showConnected(const GetConfigResponse& config, const VpnStartResult& result) {
  const QString shownProtocol = protocolLabel(result.protocolId.value_or(QString()));
  const QString shownEngine = engineLabel(result.engineKind, result.fallbackUsed);
  // Both flags are cleared before the status changes, so whatever reacts to the status change does
  // not see "connected" together with a lost or blocked connection.
  home_->setConnectionLost(false);
  home_->setTrafficBlocked(false);
  connectedByAutoReconnect_ = false;
  home_->setStatus(VpnStatus::connected);
  home_->setProtocolLabel(shownProtocol);
  home_->setEngineLabel(shownEngine);
  home_->setConnectedAt(now());
  latency_->tunnelStarted(config, result.protocolId);
  syncNativeTrayState();

  // This record is what later reads through storedRuntime() rely on: init() and syncVpnState()
  // take their labels from it, and disconnect() reports it as the runtime that stopped.
  LastActiveRuntime runtime;
  runtime.adapterId = result.adapterId;
  runtime.engineId = result.engineKind ? std::optional<QString>(valueName(*result.engineKind)) : std::nullopt;
  runtime.engineLabel = nonEmpty(shownEngine);
  runtime.fallbackUsed = result.fallbackUsed;
  runtime.policy = result.policy;
  runtime.protocolId = result.protocolId;
  runtime.protocolLabel = nonEmpty(shownProtocol);
  runtime.serverId = nonEmpty(config.serverId);
  // The tunnel is already up, so a failed write is logged and not treated as a failed connect. The
  // report below uses the local record and does not depend on the write.
  try {
    store_.setLastActiveRuntime(runtime);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] runtime record not stored:" << e.what();
  }
  runDetached(reportRuntimeSnapshot(QStringLiteral("vpn_runtime_started"), runtime), "report");
  startRuntimeHeartbeat();
}

// Clears what describes a live connection but leaves the connection-lost and traffic-blocked flags
// alone, so a failed start does not hide a kill switch that is still blocking.
void ConnectionController::resetConnectionState() {
  if (home_) {
    home_->setStatus(VpnStatus::disconnected);
    home_->setProtocolLabel(kDash);
    home_->setEngineLabel(kDash);
    home_->setLatency(std::nullopt);
    home_->setConnectedAt(std::nullopt);
  }
  latency_->reset();
  syncNativeTrayState();
}

// --- disconnect ---------------------------------------------------------------
// (the reconnects, the forced sign-in and the sign-out: connection_reconnects.cpp)

QCoro::Task<void> ConnectionController::disconnect() {
  // Must not be awaited from inside a connect attempt: the loop below waits for connectInProgress_
  // to fall, and that happens only when the attempt ends.
  QPointer<ConnectionController> self(this);
  if (disconnecting_) co_return;
  // A connection still being made ("Выйти" while connecting) is let finish
  // first, so that what it starts is stopped here and not left running.
  while (connectInProgress_) {
    co_await QCoro::sleepFor(deps_.engineStopPoll);
    if (!self) co_return;
  }
  // Checked again because several callers may have waited in the loop; the first to resume sets
  // the flag and the others leave here.
  if (disconnecting_) co_return;
  LocalStore store = store_;
  // Read before the record is cleared below, so the stop report can still name the protocol and
  // engine that were running.
  const LastActiveRuntime runtime = reporter_->storedRuntime();
  disconnecting_ = true;
  if (home_) home_->setDisconnecting(true);
  stopRuntimeHeartbeat();
  // The screen shows "disconnected" before the tunnel has really stopped; until then
  // disconnecting_ makes claimConnect() refuse new presses.
  resetConnectionState();

  const bool disarmed = co_await stopTunnel();
  if (!self) co_return;
  if (home_) {
    home_->setConnectionLost(false);
    // The window says what the host did: filters that stayed keep blocking.
    home_->setTrafficBlocked(!disarmed);
    if (!disarmed) notice(home_text::kKillSwitchStillArmed);
  }
  runDetached(reportRuntimeSnapshot(QStringLiteral("vpn_runtime_stopped"), runtime), "report");
  // A failed clear is held back until the flag is lowered and the signal sent. Thrown straight
  // away, it would leave disconnecting_ set, and later connects and disconnects would be refused.
  std::exception_ptr failure;
  try {
    store.clearLastActiveRuntime();
  } catch (...) {
    failure = std::current_exception();
  }
  disconnecting_ = false;
  if (home_) home_->setDisconnecting(false);
  // Compares the screen with the engine once more: if the engine is still running after the stop,
  // the status goes back to connected.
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

// Brings the status in line with the engine when the two disagree: a running engine under a
// "disconnected" screen is adopted, and a dead one under a "connected" screen is cleared. Without
// an engine, or in any other state such as connecting, nothing changes.
QCoro::Task<void> ConnectionController::syncVpnState() {
  QPointer<ConnectionController> self(this);
  if (!home_ || !deps_.engine) co_return;
  const bool running = deps_.engine->isRunning();
  if (running && home_->status() == VpnStatus::disconnected) {
    const LastActiveRuntime runtime = reporter_->storedRuntime();
    home_->setStatus(VpnStatus::connected);
    home_->setProtocolLabel(runtime.protocolLabel.value_or(QStringLiteral("VPN")));
    home_->setEngineLabel(runtime.engineLabel.value_or(kDash));
    // The time of discovery, not of the tunnel's start, so an adopted tunnel counts its duration
    // from here.
    home_->setConnectedAt(now());
    startRuntimeHeartbeat();
    syncNativeTrayState();
    co_await reportRuntimeSnapshot(QStringLiteral("vpn_runtime_heartbeat"), runtime);
  } else if (!running && home_->status() == VpnStatus::connected) {
    // Sent while the persisted record is still there; the record is cleared only after the check
    // below confirms that the connection is still the dead one.
    co_await reportRuntimeState(QStringLiteral("vpn_runtime_stopped"));
    // A new connection may have been made while the report was on its way.
    if (!self || !home_ || deps_.engine->isRunning() || home_->status() != VpnStatus::connected) co_return;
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
    // Takes the pointer as a parameter and captures nothing: parameters are copied into the
    // coroutine frame, while captures would vanish with this lambda at the end of the branch,
    // before the coroutine resumes.
    auto resumed = [](QPointer<ConnectionController> self) -> QCoro::Task<void> {
      co_await self->syncVpnState();
      // syncVpnState() may have found the engine gone and reset the status, in which case no
      // heartbeat is wanted.
      if (!self || !self->home_ || self->home_->status() != VpnStatus::connected) co_return;
      self->startRuntimeHeartbeat();
      co_await self->reportRuntimeState(QStringLiteral("vpn_runtime_heartbeat"));
    };
    runDetached(resumed(self), "return to the foreground");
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

// Builds and opens the controller for a home screen, which becomes its QObject parent and so
// deletes it. A null home gives a null result.
ConnectionController* attachConnectionController(HomeController* home, const AppEnv& env,
                                                 WindowsVpnEngine* engine, MethodChannel* channel) {
  if (!home) return nullptr;
  ConnectionControllerDeps deps;
  deps.env = env;
  deps.engine = engine;
  deps.channel = channel;
  QPointer<ScreenContext> context(home->context());
  // Without a context the controller falls back to a default LocalStore and a client built from
  // env. With one, both come from the context, and the factory returns null once the context is
  // gone.
  if (context) {
    deps.store = context->store();
    deps.makeApi = [context]() -> std::shared_ptr<RealVpnApi> { return context ? context->makeApi() : nullptr; };
  }
  deps.sessionEnded = [context] {
    if (context) context->sessionEnded();
  };
  auto* controller = new ConnectionController(home, std::move(deps));
  // Registered before open(), so that work started there already finds this controller through the
  // context.
  if (context) context->setConnection(controller);
  controller->open();
  new KillSwitchStatusWatcher(home, channel);  // the dashboard's kill switch line
  return controller;
}

}  // namespace tarlix
