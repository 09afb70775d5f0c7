// The connection controller against the real local service (in this process,
// on a loopback port, with its own SQLite file) and the engine stand-in as a
// real child process. Only the host side of "vpn/native" is a recording
// stand-in: the kill switch filters cannot be set up here.
#include "screens/home/connection_controller.h"

#include "../../../support/await_task.h"

#include "local_service.h"
#include "services/method_channel.h"
#include "services/windows_vpn_adapter.h"
#include "session_gate.h"
#include "screen_context.h"
#include "screens/billing/tariffs_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tarlix {
namespace {

using namespace std::chrono_literals;
using RawJson = nlohmann::json;

// The host side of "vpn/native": answers every kill switch call with true and
// records what was asked.
class RecordingChannel : public MethodChannel {
 public:
  QString name() const override { return QStringLiteral("vpn/native"); }
  // Logs the call before it answers, so a test that reads `calls` once the controller's await has
  // returned finds it there. Tray updates get the same success(true) as the kill switch calls, so
  // no test here sees a host refusal.
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override {
    calls.append({method, arguments});
    co_return MethodReply::success(true);
  }
  // Holds one handler at a time: a later registration replaces the earlier one, so after a second
  // controller opens, the tray reaches that one.
  void setMethodCallHandler(Handler h) override { handler = std::move(h); }

  // Filters the tray updates out of the shared log and keeps their order, so last() is the state
  // the tray was told most recently.
  QList<QVariantMap> trayStates() const {
    QList<QVariantMap> states;
    for (const auto& [method, arguments] : calls) {
      if (method == QLatin1String("setTrayConnectionState")) states.append(arguments.toMap());
    }
    return states;
  }

  // Kill switch and tray calls mixed, in order of arrival. Tests compare positions in this list,
  // so nothing may clear or reorder it while a test runs.
  QList<std::pair<QString, QVariant>> calls;
  Handler handler;
};

// Spins the event loop until `done` holds or the limit passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the time, so one that already holds returns at once without
  // running any events, and one that turns true in the last round still counts even if the limit
  // has just passed.
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    // Timers, sockets and suspended coroutines on this thread move on only inside this call. The
    // 20 ms bounds one round, so `done` is asked again soon even when events keep coming.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Owns all that one test needs, with at most one current screen in `home_`. Members are destroyed
// in reverse order of declaration: the screen goes before the channel and the engine it points to,
// and the temporary directory goes last, after the service that keeps its database there.
class ConnectionControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Has to be set before the engine starts its program, since a child process takes over its
    // environment at launch.
    qputenv("TARLIX_STANDIN_NO_TUN", "1");
    setBootstrapRetryUnit(20ms);
    // The cached profile is reached through a process-wide instance, so without this a profile
    // from an earlier test in the same run could leak into the next one.
    CachedProfile::instance()->clear();

    local::ServiceOptions options;
    options.dbPath = dir_.filePath(QStringLiteral("service.db")).toStdString();
    options.log = [](const std::string&) {};
    service_ = std::make_unique<local::LocalService>(options);
    // Port 0 lets the system pick a free port. The returned number goes into both the test's own
    // client and the address the controller uses, so the service has to start before either is
    // built.
    port_ = service_->start(0);
    // A second way into the service, beside the controller: tests use it to register devices,
    // change accounts and read back the reports the controller sent.
    http_ = std::make_unique<httplib::Client>("127.0.0.1", port_);

    // Preferences live in the temporary directory and secrets in memory, so each test starts with
    // an empty store and leaves nothing on the machine. The fixed device id keeps the machine's
    // real one out of it.
    LocalStoreBackends backends;
    backends.preferences = PreferencesStore::open(dir_.filePath(QStringLiteral("preferences.ini")));
    backends.secure = std::make_shared<MemorySecureStore>();
    backends.stableDeviceId = [] () -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("test-machine-0001"); };
    store_ = LocalStore(backends);

    WindowsVpnEngine::Options engineOptions;
    engineOptions.programCandidates = {QStringLiteral(TARLIX_ENGINE_STANDIN_PATH)};
    engineOptions.temporaryRoot = dir_.filePath(QStringLiteral("engine"));
    // The directory is new for every test, so the engine's subdirectory has to be created before
    // an engine is built on it.
    QDir().mkpath(engineOptions.temporaryRoot);
    engineOptions.survivalWait = 300ms;
    engine_ = std::make_unique<WindowsVpnEngine>(engineOptions);

    env_.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port_);
    env_.isDevBuild = true;
  }

  void TearDown() override {
    // Closing the screen stops the tunnel without waiting; let that finish
    // while the channel and the engine still exist.
    home_.reset();
    waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); });
    // The process being gone does not mean the work queued behind it has run. A few more turns of
    // the loop let unawaited work, such as a report still being sent, go on while the service
    // answers.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Also covers the case where the wait above ran into its limit. The service stops last because
    // the engine's shutdown may still lead to requests to it.
    test::await(engine_->stop());
    service_->stop();
  }

  // A signed-in device: registered with the service, its token stored.
  QString signIn() {
    // The id is taken from the store, so the account made by the service and the store agree on
    // the device. Tests that change the subscription need the returned id to name that account.
    const QString deviceId = test::await(store_.getOrCreateDeviceId());
    const RawJson body = {{"device_id", deviceId.toStdString()}};
    auto res = http_->Post("/register", body.dump(), "application/json");
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : std::string("no answer"));
    const QString token = QString::fromStdString(RawJson::parse(res->body).at("token").get<std::string>());
    test::await(store_.setToken(token));
    return deviceId;
  }

  // Each call builds a new screen and, by assigning `home_`, destroys the one before it. A pointer
  // from an earlier call is therefore used again only if the test first moved the old screen out
  // of `home_`. No test deletes the returned controller itself.
  ConnectionController* makeController() {
    home_ = std::make_unique<HomeController>();
    ConnectionControllerDeps deps;
    deps.env = env_;
    deps.store = store_;
    deps.engine = engine_.get();
    deps.channel = &channel_;
    // `beforeStart_` is read when a start runs, not when the controller is built, so a test may
    // set it after this call. It is passed by value, as are the context and target, so the start
    // does not depend on the caller's copies.
    deps.startConnection = [this](VpnConnectionContext context, VpnConnectionTarget target) {
      return startTunnel(std::move(context), std::move(target), beforeStart_);
    };
    // Counts instead of setting a flag, so that a session ended twice can be told from one ended
    // once.
    deps.sessionEnded = [this] { ++sessionsEnded_; };
    deps.showNotice = [this](const QString& text) { notices_.append(text); };
    // A network change on the test machine must not cause a reconnect in the middle of a test; the
    // network test calls onNetworkChanged itself.
    deps.monitorNetwork = false;
    // These three waits are set to tens of milliseconds so that a test which connects several
    // times still ends quickly.
    deps.minimumConnecting = 50ms;
    deps.engineStopPoll = 20ms;
    deps.reconnectPause = 50ms;
    return new ConnectionController(home_.get(), deps);
  }

  // The real connection manager; `before` runs when the start begins (the
  // other-VPN probe's moment). No other VPN on a test machine: the probe sees none.
  static QCoro::Task<VpnStartResult> startTunnel(VpnConnectionContext context, VpnConnectionTarget target,
                                                 std::function<void()> before) {
    // This may destroy the screen and with it the controller that asked for the start. Nothing
    // below may touch either; the function is static and works only on its own parameters for that
    // reason.
    if (before) before();
    auto adapter = std::make_shared<LibboxWindowsAdapter>(
        [](VpnConnectionContext, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    const VpnConnectionManager manager({adapter});
    // Awaiting here, rather than handing the manager's task on, keeps the manager and its adapter
    // alive in this coroutine's frame until the start has finished.
    co_return co_await manager.start(context, target);
  }

  // A signed-in screen with a running tunnel.
  ConnectionController* connectedController() {
    // The token has to be stored before init(), which runs against the session it finds in the
    // store.
    signIn();
    ConnectionController* c = makeController();
    test::await(c->init());
    test::await(c->onConnectPressed());
    // A function that returns a value cannot use ASSERT, so a failed connection does not stop the
    // test here; callers assert the status again before they go on.
    EXPECT_EQ(home_->status(), VpnStatus::connected) << notices_.join(" | ").toStdString();
    return c;
  }

  // An empty code asks for every report; the code "abc" asks for "/dev/client-errors?code=abc".
  // The code goes into the query unescaped, so it has to be plain text such as the names used
  // here. Without an answer the result is an empty array.
  RawJson reports(const std::string& code = {}) {
    auto res = http_->Get(("/dev/client-errors" + (code.empty() ? std::string() : "?code=" + code)).c_str());
    EXPECT_TRUE(res && res->status == 200);
    return res ? RawJson::parse(res->body) : RawJson::array();
  }

  // Client reports are sent without waiting for them.
  RawJson waitForReports(const std::string& code, size_t count) {
    RawJson list;
    // Each round asks the service again, and the event loop turns in between, which is when the
    // controller's own request can go out. After 5 s the last list is returned even if it is
    // shorter than `count`, so callers check its size.
    waitUntil([&] {
      list = reports(code);
      return list.size() >= count;
    }, 5s);
    return list;
  }

public:
  // Public because the case table's functions call it through a ConnectionControllerTest
  // reference, and a test body, being in a derived class, may not reach protected members that
  // way. A failed ASSERT here ends only this helper, not the test that called it.
  void devPost(const std::string& path, const RawJson& body) {
    auto res = http_->Post(path.c_str(), body.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : std::string("no answer"));
  }

 protected:
  QTemporaryDir dir_;
  std::unique_ptr<local::LocalService> service_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> http_;
  // Controllers and pages are given this store, and what they write is visible here: a test reads
  // the token or the last server through it after the controller has changed them.
  LocalStore store_;
  std::unique_ptr<WindowsVpnEngine> engine_;
  AppEnv env_;
  RecordingChannel channel_;
  // Null before the first makeController() and after a test has closed the screen.
  std::unique_ptr<HomeController> home_;
  int sessionsEnded_ = 0;
  QStringList notices_;
  // Empty unless a test sets it; startTunnel then skips it.
  std::function<void()> beforeStart_;
};

TEST_F(ConnectionControllerTest, ConnectsStoresTheRuntimeAndDisconnects) {
  signIn();
  ConnectionController* c = makeController();
  test::await(c->init());
  EXPECT_TRUE(c->initialised());

  test::await(c->onConnectPressed());
  // Everything below needs a running tunnel, so the test ends here without one and prints the
  // notices, which carry the reason the user would have seen.
  ASSERT_EQ(home_->status(), VpnStatus::connected) << notices_.join(" | ").toStdString();
  EXPECT_TRUE(engine_->isRunning());
  EXPECT_EQ(home_->protocolLabel(), QStringLiteral("VLESS Reality"));
  EXPECT_EQ(home_->engineLabel(), QStringLiteral("Libbox"));
  EXPECT_TRUE(home_->connectedAt().has_value());
  EXPECT_TRUE(c->heartbeatActive());
  EXPECT_GT(home_->servers()->count(), 0);

  // Automatic choice: stored empty, the runtime names the server that answered.
  EXPECT_EQ(test::await(store_.getLastServerId()).value_or(QString()), QString());
  // value_or lets a missing entry and a stored empty string both pass, since either one means
  // automatic choice.
  EXPECT_EQ(test::await(store_.getLastServerName()).value_or(QString()), QString());
  const LastActiveRuntime runtime = test::await(store_.getLastActiveRuntime());
  ASSERT_TRUE(runtime.serverId.has_value());
  EXPECT_EQ(runtime.adapterId, QStringLiteral("libbox-windows"));
  EXPECT_EQ(runtime.engineId, QStringLiteral("libbox"));
  EXPECT_EQ(runtime.protocolLabel, QStringLiteral("VLESS Reality"));

  // The report is sent without being awaited, so it may reach the service after the press has
  // returned.
  const RawJson started = waitForReports("vpn_runtime_started", 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["source"], "vpn_runtime_state");
  EXPECT_EQ(started[0]["message"], "VLESS Reality • Libbox");
  // The context is one line of key=value pairs, so the server is looked for as text. It has to be
  // the same server that the stored runtime names.
  EXPECT_NE(started[0]["context"].get<std::string>().find("serverId=" + runtime.serverId->toStdString()),
            std::string::npos);
  ASSERT_FALSE(channel_.trayStates().isEmpty());
  EXPECT_EQ(channel_.trayStates().last().value(QStringLiteral("connected")), QVariant(true));

  // The button toggles: the second press disconnects.
  test::await(c->onConnectPressed());
  // The status alone would not prove that the child process is gone, so the engine is asked too:
  // it must neither hold a process nor be in the middle of stopping one.
  ASSERT_TRUE(waitUntil([&] { return !c->disconnecting() && !engine_->holdsProcess() && !engine_->isStopping(); }));
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  EXPECT_EQ(home_->protocolLabel(), QStringLiteral("—"));
  EXPECT_FALSE(c->heartbeatActive());
  // A runtime left in the store would make a later screen believe in a tunnel that has ended, so
  // the disconnect has to clear it.
  EXPECT_FALSE(test::await(store_.getLastActiveRuntime()).serverId.has_value());
  EXPECT_EQ(waitForReports("vpn_runtime_stopped", 1).size(), 1u);
  EXPECT_EQ(channel_.trayStates().last().value(QStringLiteral("connected")), QVariant(false));
  // The tunnel was taken down in order: permit revoked before the filters.
  QStringList methods;
  for (const auto& call : channel_.calls) methods << call.first;
  // The last occurrences are compared so that calls made during the start do not count.
  // lastIndexOf gives -1 for a name that was not called, so a disconnect that never lifted the
  // filters fails here.
  EXPECT_LT(methods.lastIndexOf(QStringLiteral("revokeTunPermit")), methods.lastIndexOf(QStringLiteral("disableKillSwitch")));
}

TEST_F(ConnectionControllerTest, ServerChangeWhileConnectedReconnectsOnceToTheNewServer) {
  ConnectionController* c = connectedController();
  ASSERT_EQ(home_->status(), VpnStatus::connected);
  // The process id stands for the tunnel: a different id later means the engine was started anew,
  // the same id means it was left alone.
  const qint64 firstPid = engine_->processId();

  // The blanks around the id are deliberate: the selection, the stored id and the runtime below
  // must all hold it trimmed.
  test::await(c->handleServerSelected(QStringLiteral(" de-fra-1 ")));
  // The old tunnel counts as connected too, so the wait also requires that no connect is under
  // way; the process id then shows that this is a new tunnel.
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connected && !c->connectInProgress(); }));
  EXPECT_NE(engine_->processId(), firstPid);
  EXPECT_EQ(home_->selectedServerId(), QStringLiteral("de-fra-1"));
  EXPECT_EQ(test::await(store_.getLastServerId()), QStringLiteral("de-fra-1"));
  // The name stored beside the id is the server's country code here. It is what
  // resolvePreferredServer can fall back on when the id has left the list.
  EXPECT_EQ(test::await(store_.getLastServerName()), QStringLiteral("de"));
  EXPECT_EQ(test::await(store_.getLastActiveRuntime()).serverId, QStringLiteral("de-fra-1"));
  // One report from the first connection and one from the reconnect; a second reconnect would add
  // another.
  EXPECT_EQ(waitForReports("vpn_runtime_started", 2).size(), 2u);

  // The same choice again changes nothing.
  const qint64 secondPid = engine_->processId();
  test::await(c->handleServerSelected(QStringLiteral("de-fra-1")));
  EXPECT_EQ(engine_->processId(), secondPid);
  // Still the single stop from the server change: choosing the same server again must not take the
  // tunnel down.
  EXPECT_EQ(reports("vpn_runtime_stopped").size(), 1u);
}

// "Выйти" while the tunnel is still coming up: the sign-out lets the start
// finish and stops what it started, then the session ends.
TEST_F(ConnectionControllerTest, SignOutWhileConnectingLeavesNoTunnel) {
  signIn();
  ConnectionController* c = makeController();
  test::await(c->init());
  // The task is kept, not awaited. A QCoro task starts at once and runs until it first suspends,
  // so the press is under way while the test goes on.
  QCoro::Task<void> connecting = c->onConnectPressed();
  // The sign-out has to meet a start that is really in progress; without this wait it could run
  // before the press had got that far.
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connecting; }));

  test::await(c->signOut());
  // The press has to finish as well, so that its coroutine does not run on into the teardown.
  test::await(std::move(connecting));
  EXPECT_EQ(sessionsEnded_, 1);
  EXPECT_EQ(test::await(store_.getToken()), std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); }, 5s))
      << "the tunnel outlived the sign-out";
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  ASSERT_FALSE(channel_.calls.isEmpty());
  QString lastKillSwitchCall;
  // Tray updates share the log and may come last, so they are skipped. The last call that remains
  // must lift the filters, or the machine would stay blocked after the sign-out.
  for (const auto& [method, arguments] : channel_.calls) {
    if (method != QLatin1String("setTrayConnectionState")) lastKillSwitchCall = method;
  }
  EXPECT_EQ(lastKillSwitchCall, QStringLiteral("disableKillSwitch"));
}

// The screen closes (the session ended elsewhere) after the start began but
// before the engine ran: the tunnel that comes up afterwards is ended again.
TEST_F(ConnectionControllerTest, TunnelThatComesUpAfterTheScreenClosedIsEnded) {
  signIn();
  ConnectionController* c = makeController();
  test::await(c->init());
  // startTunnel calls this once the press has handed over to the start. From then on `c` is gone
  // along with its screen, so the checks below ask only the engine and `home_`.
  beforeStart_ = [this] { home_.reset(); };
  test::await(c->onConnectPressed());
  // Shows that the hook ran; otherwise the press had failed before the start and the engine check
  // would pass for the wrong reason.
  EXPECT_EQ(home_, nullptr);
  EXPECT_TRUE(waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); }, 5s))
      << "a tunnel nobody owns kept running";
}

// A first start has no stored server: a pick made while the list still loads
// from the service survives the load.
TEST_F(ConnectionControllerTest, PickWhileTheServerListLoadsIsKept) {
  signIn();
  ConnectionController* c = makeController();
  // Listens before init(), so that a list which arrives during init() is counted and caught by the
  // assertion below.
  QSignalSpy loaded(c, &ConnectionController::serversLoaded);
  test::await(c->init());
  ASSERT_EQ(loaded.count(), 0) << "the list came before the pick could be made";
  test::await(c->handleServerSelected(QStringLiteral("de-fra-1")));
  // Only after this signal has the loaded list had its chance to overwrite the pick.
  ASSERT_TRUE(waitUntil([&] { return loaded.count() > 0; }));
  EXPECT_EQ(home_->selectedServerId(), QStringLiteral("de-fra-1"));
}

TEST_F(ConnectionControllerTest, FailedConfigurationRequestsShowTheirNotice) {
  // One refused request and all that must follow from it. An empty `selected` leaves the automatic
  // choice in place; `arrange` runs after the sign-in because it needs the account to exist.
  struct Case {
    const char* name;
    std::function<void(ConnectionControllerTest&, const QString& deviceId)> arrange;
    QString selected;
    QString notice;
    std::string reportedCode;
    QString section;
  };
  const Case cases[] = {
      {"subscription inactive",
       [](ConnectionControllerTest& t, const QString& device) {
         // Minus one day puts the end of the subscription in the past, while the session itself
         // stays valid.
         t.devPost("/dev/accounts/subscription", {{"device_id", device.toStdString()}, {"days", -1}});
       },
       QString(), home_text::kSubscriptionInactive, "subscription_inactive", QStringLiteral("dashboard")},
      {"selected server gone",
       [](ConnectionControllerTest&, const QString&) {},
       QStringLiteral("zz-gone-1"),
       QStringLiteral("Не удалось подключиться: Selected server is unavailable (server_unavailable)"),
       "server_unavailable", QStringLiteral("dashboard")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    notices_.clear();
    // With a name left in the store, an unknown server could be replaced by another one in the
    // same country, and the request would not fail as the second case needs.
    test::await(store_.setLastServerName(QString()));
    const QString device = signIn();
    tc.arrange(*this, device);
    ConnectionController* c = makeController();
    test::await(c->init());
    // Set after init(), which makes its own selection from the store, and directly on the screen,
    // so the id reaches the request although no such server exists.
    if (!tc.selected.isEmpty()) home_->setSelectedServerId(tc.selected);
    test::await(c->onConnectPressed());
    EXPECT_EQ(home_->status(), VpnStatus::disconnected);
    EXPECT_FALSE(engine_->holdsProcess());
    EXPECT_TRUE(notices_.contains(tc.notice)) << notices_.join(" | ").toStdString();
    EXPECT_EQ(home_->currentSection(), tc.section);
    // An inactive subscription opens the tariff page over the shell.
    EXPECT_EQ(home_->currentPage(), tc.reportedCode == "subscription_inactive" ? QStringLiteral("tariffs") : QString());
    home_->closePage(false);
    const RawJson reported = waitForReports(tc.reportedCode, 1);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back()["source"], "connect_get_config");
    // Both refusals concern the subscription or the server, not the session, so the user must stay
    // signed in.
    EXPECT_EQ(sessionsEnded_, 0);
    // The service and its accounts last for the whole loop, so the subscription is given back
    // before the next case needs a working one.
    devPost("/dev/accounts/subscription", {{"device_id", device.toStdString()}, {"days", 30}});
  }
}

TEST_F(ConnectionControllerTest, ExpiredSessionSendsTheUserToSignIn) {
  signIn();
  // Replaces the valid token with one the service never issued. The device stays registered, so
  // only the session is refused.
  test::await(store_.setToken(QStringLiteral("not-a-session-token")));
  ConnectionController* c = makeController();
  test::await(c->init());
  test::await(c->onConnectPressed());
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  // The background refresh (which finds no session once the profile was
  // refused) and the press both meet the dead session; the screen ends it once.
  EXPECT_EQ(sessionsEnded_, 1);
  ASSERT_EQ(notices_.size(), 1) << notices_.join(" | ").toStdString();
  // Either text may come first, depending on which of the two paths meets the dead session before
  // the other; what counts is that just one is shown.
  EXPECT_TRUE(notices_[0] == home_text::kSessionExpired || notices_[0] == home_text::kSessionMissing);
  EXPECT_FALSE(test::await(store_.getToken()).has_value());
}

TEST_F(ConnectionControllerTest, EmptyApiBaseUrlOnlyShowsTheNotice) {
  signIn();
  env_.apiBaseUrl.clear();
  ConnectionController* c = makeController();
  // init() is left out on purpose: the press on its own has to notice that there is no address to
  // ask.
  test::await(c->onConnectPressed());
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  // The whole list is compared, so a second notice, for instance from a failed request, would show
  // up here.
  EXPECT_EQ(notices_, QStringList{home_text::kNoApiBaseUrl});
  EXPECT_FALSE(engine_->holdsProcess());
}

TEST_F(ConnectionControllerTest, TwoNetworkChangesReconnectOnce) {
  ConnectionController* c = connectedController();
  ASSERT_EQ(home_->status(), VpnStatus::connected);
  const qint64 firstPid = engine_->processId();

  // Both calls are started before either is awaited, so the second arrives while the first is
  // still being handled.
  auto first = c->onNetworkChanged();
  auto second = c->onNetworkChanged();
  // Both tasks are already running, so the order of the awaits does not decide which one
  // reconnects. Both have to end before the result is looked at.
  test::await(std::move(second));
  test::await(std::move(first));
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connected && !c->connectInProgress(); }));
  EXPECT_NE(engine_->processId(), firstPid);
  EXPECT_EQ(notices_.count(home_text::kNetworkChanged), 1);
  EXPECT_EQ(waitForReports("vpn_runtime_network_change", 1).size(), 1u);
  // The first connection plus one reconnect makes two; a reconnect for each change would make
  // three.
  EXPECT_EQ(waitForReports("vpn_runtime_started", 2).size(), 2u);
}

TEST_F(ConnectionControllerTest, SettingsChangeAnswersByState) {
  signIn();
  ConnectionController* c = makeController();
  test::await(c->init());
  // With no tunnel there is nothing to restart, so the new settings just wait for the next
  // connect.
  EXPECT_EQ(test::await(c->applyWindowsRuntimeSettingsChange()), _WindowsSettingsApplyResult::savedOnly);

  // While connecting: busy, and nothing is restarted.
  auto connecting = c->onConnectPressed();
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connecting; }));
  EXPECT_EQ(test::await(c->applyWindowsRuntimeSettingsChange()), _WindowsSettingsApplyResult::busy);
  test::await(std::move(connecting));
  ASSERT_EQ(home_->status(), VpnStatus::connected) << notices_.join(" | ").toStdString();
  const qint64 pid = engine_->processId();

  // This answer is given once the new tunnel is up, which is why the status and the process id are
  // checked right after it without waiting.
  EXPECT_EQ(test::await(c->applyWindowsRuntimeSettingsChange()), _WindowsSettingsApplyResult::reconnected);
  EXPECT_EQ(home_->status(), VpnStatus::connected);
  EXPECT_NE(engine_->processId(), pid);
  EXPECT_EQ(waitForReports("vpn_runtime_policy_reconnect", 1).size(), 1u);
}

TEST_F(ConnectionControllerTest, NewScreenTakesOverARunningEngineAndTheTrayToggles) {
  ConnectionController* first = connectedController();
  ASSERT_EQ(home_->status(), VpnStatus::connected);

  // A second screen on the same engine (the first stays, so nothing stops it).
  auto firstHome = std::move(home_);
  ConnectionController* second = makeController();
  // This screen never pressed connect, so what it shows must come from the engine and the store,
  // which both outlive a screen.
  test::await(second->syncVpnState());
  EXPECT_EQ(home_->status(), VpnStatus::connected);
  EXPECT_EQ(home_->protocolLabel(), QStringLiteral("VLESS Reality"));
  EXPECT_EQ(home_->engineLabel(), QStringLiteral("Libbox"));
  EXPECT_TRUE(second->heartbeatActive());
  EXPECT_EQ(waitForReports("vpn_runtime_heartbeat", 1).size(), 1u);

  // The host's tray menu reaches the controller that registered last.
  second->open();
  ASSERT_TRUE(channel_.handler);
  // Calls the handler as the host would. A good reply means the toggle was accepted, not that the
  // tunnel is already down, hence the wait below.
  const MethodReply reply = test::await(channel_.handler(QStringLiteral("trayToggleVpn"), QVariant()));
  EXPECT_TRUE(reply.ok());
  ASSERT_TRUE(waitUntil([&] {
    return home_->status() == VpnStatus::disconnected && !engine_->holdsProcess() && !engine_->isStopping();
  }));
  const MethodReply other = test::await(channel_.handler(QStringLiteral("somethingElse"), QVariant()));
  // A method the controller does not know gets its own kind of reply, not an error and not a
  // silent success.
  EXPECT_EQ(other.kind, MethodReply::Kind::NotImplemented);

  // The first screen notices the stopped engine at its next synchronisation.
  home_ = std::move(firstHome);
  // Putting the first screen back destroyed the second one, so neither `second` nor the handler it
  // registered may be used from here on.
  test::await(first->syncVpnState());
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
}

TEST_F(ConnectionControllerTest, DevelopmentModeRegistersTheDeviceAndReplacesARefusedToken) {
  // Set before the controller is built. There is no signIn() here: the store holds no token, so
  // the first one can only come from the controller registering the device itself.
  env_.devAuthBypass = true;
  ConnectionController* c = makeController();
  const std::optional<QString> token = test::await(c->ensureSessionToken());
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(test::await(store_.getToken()), token);

  test::await(store_.setToken(QStringLiteral("refused-token")));
  // A new controller has no memory of the token handed out above, so it has to find the stored
  // one, have it refused and register again.
  ConnectionController* fresh = makeController();
  const std::optional<QString> replaced = test::await(fresh->ensureSessionToken());
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(*replaced, QStringLiteral("refused-token"));
  EXPECT_EQ(test::await(store_.getToken()), replaced);
}

TEST_F(ConnectionControllerTest, CachedBootstrapUsesTheBundledListWithoutCache) {
  ConnectionController* c = makeController();
  env_.apiBaseUrl.clear();
  test::await(c->init());
  EXPECT_GT(home_->servers()->count(), 0);
  // Neither an id nor a name was stored, so there is nothing to prefer, and no selection means
  // automatic choice.
  EXPECT_FALSE(home_->selectedServerId().has_value());
}

// --- pure rules ----------------------------------------------------------------

TEST(ConnectionTexts, LabelsAndNotices) {
  // Ids are trimmed and compared without regard to case. One that is not known, such as "trojan",
  // becomes plain "VPN" rather than showing up raw.
  EXPECT_EQ(protocolLabel(QStringLiteral(" VLESS-Reality ")), QStringLiteral("VLESS Reality"));
  EXPECT_EQ(protocolLabel(QStringLiteral("hysteria2")), QStringLiteral("Hysteria2"));
  EXPECT_EQ(protocolLabel(QStringLiteral("shadowsocks-2022")), QStringLiteral("Shadowsocks 2022"));
  EXPECT_EQ(protocolLabel(QStringLiteral("wireguard")), QStringLiteral("WireGuard"));
  EXPECT_EQ(protocolLabel(QStringLiteral("trojan")), QStringLiteral("VPN"));
  // The second argument adds " fallback" to the engine's name. With no engine there is no name to
  // add it to, so the dash stands alone even when the flag is true.
  EXPECT_EQ(engineLabel(VpnEngineKind::libbox, true), QStringLiteral("Libbox fallback"));
  EXPECT_EQ(engineLabel(VpnEngineKind::legacy, false), QStringLiteral("Legacy"));
  EXPECT_EQ(engineLabel(std::nullopt, true), QStringLiteral("—"));

  // The start's own message reaches the user just for "other_vpn_active", where it names the other
  // program. In the last row the code has no text of its own, so "details" is dropped and the
  // general notice is shown.
  const struct {
    const char* code;
    std::optional<QString> message;
    QString notice;
  } starts[] = {
      {"other_vpn_active", std::nullopt, home_text::kOtherVpnActive},
      {"other_vpn_active", QStringLiteral("Wintun активен"), QStringLiteral("Wintun активен")},
      {"vpn_permission_denied", std::nullopt, QStringLiteral("Разрешение VPN не выдано.")},
      {"mock_config", std::nullopt, QStringLiteral("Backend вернул mock-конфиг.")},
      {"unsupported_protocol", std::nullopt, QStringLiteral("Этот протокол пока не поддерживается в приложении.")},
      {"mode_preference_unavailable", std::nullopt,
       QStringLiteral("Для этого сервера сейчас недоступен выбранный режим подключения.")},
      {"protocol_override_unavailable", std::nullopt,
       QStringLiteral("Выбранный протокол сейчас не приходит с backend для этого сервера.")},
      {"engine_crashed", QStringLiteral("details"), home_text::kStartFailed},
  };
  for (const auto& s : starts) {
    VpnStartResult r;
    r.errorCode = QString::fromLatin1(s.code);
    r.errorMessage = s.message;
    EXPECT_EQ(startFailureNotice(r), s.notice) << s.code;
  }

  // The message is trimmed and the code follows in brackets: "  Boom  " with server_error gives
  // "Boom (server_error)". With an empty message the code stands alone, without brackets. An
  // exception of another type gives the general text, so "x" is not shown.
  EXPECT_EQ(connectFailureNotice(std::make_exception_ptr(
                VpnApiException(QStringLiteral("server_error"), QStringLiteral("  Boom  "), 500))),
            QStringLiteral("Не удалось подключиться: Boom (server_error)"));
  EXPECT_EQ(connectFailureNotice(std::make_exception_ptr(VpnApiException(QStringLiteral("network_error"), QString()))),
            QStringLiteral("Не удалось подключиться: network_error"));
  EXPECT_EQ(connectFailureNotice(std::make_exception_ptr(std::runtime_error("x"))), home_text::kConnectFailed);

  VpnStartResult context;
  context.protocolId = QStringLiteral("hysteria2");
  context.engineKind = VpnEngineKind::libbox;
  // Fields that were not set are written as "-", so the line always has the same four keys and
  // reports can be compared.
  EXPECT_EQ(startResultContext(context), QStringLiteral("protocol=hysteria2 adapter=- engine=libbox policy=-"));
}

TEST(ConnectionTexts, RuntimeSnapshots) {
  LastActiveRuntime bare;
  // The dash is what engineLabel() gives when there is no engine. The message has to treat it as
  // no label, otherwise it would read "VPN • —".
  bare.engineLabel = QStringLiteral("—");
  EXPECT_EQ(runtimeSnapshotMessage(bare), QStringLiteral("VPN"));
  EXPECT_EQ(runtimeSnapshotContext(bare),
            QStringLiteral("serverId=- protocolId=- engineId=- fallback=0 adapterId=- policy=-"));

  LastActiveRuntime full;
  full.adapterId = QStringLiteral("libbox-windows");
  full.engineId = QStringLiteral("libbox");
  full.engineLabel = QStringLiteral("Libbox fallback");
  full.fallbackUsed = true;
  full.policy = QStringLiteral("libbox-only");
  full.protocolId = QStringLiteral("hysteria2");
  full.protocolLabel = QStringLiteral("Hysteria2");
  full.serverId = QStringLiteral("nl-ams-1");
  EXPECT_EQ(runtimeSnapshotMessage(full), QStringLiteral("Hysteria2 • Libbox fallback"));
  // The fallback is written as 1 or 0, and the policy comes last although the struct is filled in
  // another order: the text follows a fixed order of keys.
  EXPECT_EQ(runtimeSnapshotContext(full), QStringLiteral("serverId=nl-ams-1 protocolId=hysteria2 engineId=libbox "
                                                         "fallback=1 adapterId=libbox-windows policy=libbox-only"));
}

TEST(ConnectionTexts, PreferredServerResolution) {
  // Leaving out the name keeps the field at its default, so such a server can be found by id or
  // country only.
  auto server = [](const char* id, const char* country, const char* name = nullptr) {
    ServerInfo s;
    s.id = QString::fromLatin1(id);
    s.country = QString::fromLatin1(country);
    if (name) s.name = QString::fromUtf8(name);
    return s;
  };
  // The order matters: two servers are in "de", and a match by country must take the first,
  // "de-1".
  const QList<ServerInfo> servers = {server("nl-1", "nl"), server("de-1", "de", "Frankfurt"), server("de-2", "de")};
  const struct {
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> expected;
  } cases[] = {
      {QStringLiteral("de-2"), QStringLiteral("nl"), QStringLiteral("de-2")},   // id wins
      {QStringLiteral("gone"), QStringLiteral("de"), QStringLiteral("de-1")},   // same country
      {QStringLiteral("gone"), QStringLiteral("Германия"), QStringLiteral("de-1")},
      {QStringLiteral("gone"), QStringLiteral("fr"), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {QStringLiteral("  "), QStringLiteral("  "), std::nullopt},
  };
  // In the third case "Германия" finds "de-1" although that server is called "Frankfurt", so the
  // country's displayed name counts as well as its code. Blank strings count as absent, and with
  // no match there is no server rather than an arbitrary one.
  for (const auto& c : cases) {
    const auto resolved = resolvePreferredServer(servers, c.id, c.name);
    EXPECT_EQ(resolved ? std::optional<QString>(resolved->id) : std::nullopt, c.expected)
        << c.id.value_or("-").toStdString() << " / " << c.name.value_or("-").toStdString();
  }
  // A list has to be a JSON array: a valid object and broken text both give no list at all, which
  // callers can tell from an empty one.
  EXPECT_FALSE(decodeServerList("{\"id\":1}").has_value());
  EXPECT_FALSE(decodeServerList("[{").has_value());
  // Inside an array, entries that are not objects are skipped one by one: the number and the
  // string go, the third entry stays, so one bad entry does not cost the user the whole list.
  const auto mixed = decodeServerList(R"([1, "x", {"id": "a", "country": "de"}])");
  ASSERT_TRUE(mixed.has_value());
  ASSERT_EQ(mixed->size(), 1);
  EXPECT_EQ(mixed->first().id, QStringLiteral("a"));
  // What the encoder writes, the decoder has to read back with the same order and fields, or a
  // cached list would differ from the one that was loaded.
  const auto round = decodeServerList(encodeServerList(servers).toUtf8());
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(*round, servers);
}

// "Подключить" with an expired subscription opens the tariff page; paying
// there (the service's development payment) closes it and connects without
// another press.
TEST_F(ConnectionControllerTest, PaymentOnTheTariffPageConnects) {
  const QString device = signIn();
  devPost("/dev/accounts/subscription", {{"device_id", device.toStdString()}, {"days", -1}});
  ConnectionController* c = makeController();
  test::await(c->init());
  test::await(c->onConnectPressed());
  // The payment has meaning only from the page that the refused press opened, so the test stops
  // here if it is not showing.
  ASSERT_EQ(home_->currentPage(), kTariffsPage);
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);

  // The page gets the same address and store as the controller, so the payment goes to the account
  // whose connection was refused.
  ScreenServices services;
  services.env = env_;
  services.store = store_;
  ScreenContext context(services);
  // Declared after the context it points to, so it is destroyed first. Both have to live through
  // the waits below, since the payment goes on after checkout() returns.
  TariffsController page;
  page.setEmbedded(false);
  // The host is the screen itself, which lets the page close itself there once it is paid. Host
  // and context are set before open(), which starts loading.
  page.setPageHost(home_.get());
  page.setContext(&context);
  page.open();
  ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
  QSignalSpy connected(c, &ConnectionController::connectFinished);
  page.checkout();
  ASSERT_TRUE(waitUntil([&] { return home_->currentPage().isEmpty(); }, 30s)) << notices_.join(" | ").toStdString();
  // Nothing here presses connect again, so this tunnel can only come from the payment. The page
  // has to close first, hence two waits in this order.
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connected; }, 30s))
      << notices_.join(" | ").toStdString();
}

}  // namespace
}  // namespace tarlix
