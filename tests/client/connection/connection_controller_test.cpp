// The connection controller against the real local service (in this process,
// on a loopback port, with its own SQLite file) and the engine stand-in as a
// real child process. The host side of "vpn/native" is the host's own kill
// switch logic over an in-memory filtering engine (the filters themselves
// cannot be set up here), with a record of every call.
#include "connection/connection_controller.h"
#include "screens/home/home_controller.h"

#include "await_task.h"
#include "quick_view_support.h"

#include "local_service.h"
#include "standin_pieces.h"
#include "services/method_channel.h"
#include "services/vpn_protocol_registry.h"
#include "services/windows_killswitch.h"
#include "services/windows_vpn_adapter.h"
#include "bootstrap_retry.h"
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

#include <iostream>
#include <memory>

#include <signal.h>

#include "host_fakes.h"
#include "tarlix/host/kill_switch.h"

namespace tarlix {
namespace {

using namespace std::chrono_literals;
using RawJson = nlohmann::json;

// The host side of "vpn/native": the kill switch calls reach the host's kill
// switch over an in-memory filtering engine; `replies` replaces the answer of
// a method (a failing host). Every call is recorded.
class RecordingChannel : public MethodChannel {
 public:
  QString name() const override { return QStringLiteral("vpn/native"); }
  // The call is recorded before any canned reply is looked up, so tests see a call even when its
  // answer is replaced. A canned reply bypasses answer() altogether: with `replies` holding
  // success(false) for "disableKillSwitch", the filters stay exactly as they were.
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override {
    calls.append({method, arguments});
    if (const auto it = replies.constFind(method); it != replies.constEnd()) co_return *it;
    co_return MethodReply::success(answer(method, arguments.toMap()));
  }

  // What the host's kill switch says (the "isKillSwitchEnabled" answer).
  bool hostKillSwitchEnabled() { return killSwitch.isEnabled(); }

  // Translates a channel call into one on the real kill switch logic and returns its bool result,
  // which invokeMethod wraps as a success. Even a refusal from the kill switch therefore reaches
  // the client as a successful reply carrying false; error replies come only from `replies`.
  bool answer(const QString& method, const QVariantMap& arguments) {
    if (method == QLatin1String("enableKillSwitch")) {
      std::vector<host::KillSwitchEndpoint> endpoints;
      // Each endpoint arrives as a map with "ip", "port" and "protocol" and is converted to the
      // host's numeric form. A missing "endpoints" argument gives an empty list, so enable() is
      // still called, with no endpoints.
      for (const QVariant& item : arguments.value(QStringLiteral("endpoints")).toList()) {
        const QVariantMap e = item.toMap();
        endpoints.push_back({host::parseIpv4Address(e.value(QStringLiteral("ip")).toString().toStdString()),
                             quint16(e.value(QStringLiteral("port")).toInt()),
                             host::protocolNumber(e.value(QStringLiteral("protocol")).toString().toStdString())});
      }
      // Both options count as true when the caller leaves them out.
      return killSwitch.enable(endpoints, arguments.value(QStringLiteral("allowLan"), true).toBool(),
                               arguments.value(QStringLiteral("blockIpv6OutsideVpn"), true).toBool());
    }
    if (method == QLatin1String("disableKillSwitch")) return killSwitch.remove();
    if (method == QLatin1String("isKillSwitchEnabled")) return killSwitch.isEnabled();
    if (method == QLatin1String("permitTunInterface")) return killSwitch.permitTunInterface(u"TarlixTun");
    if (method == QLatin1String("revokeTunPermit")) return killSwitch.revokeTunPermit();
    // Methods with no effect on the filters, such as "setTrayConnectionState", just succeed;
    // `calls` still holds them with their arguments.
    return true;
  }

  // The names in call order, repeats included, so tests can check both presence and sequence.
  QStringList methods() const {
    QStringList names;
    for (const auto& call : calls) names << call.first;
    return names;
  }
  // Keeps one handler only: a later registration replaces the earlier one, which is why the tray
  // call in a test reaches the last controller that registered.
  void setMethodCallHandler(Handler h) override { handler = std::move(h); }

  // The arguments of the tray updates, oldest first. last() on the result needs at least one
  // update to have been sent.
  QList<QVariantMap> trayStates() const {
    QList<QVariantMap> states;
    for (const auto& [method, arguments] : calls) {
      if (method == QLatin1String("setTrayConnectionState")) states.append(arguments.toMap());
    }
    return states;
  }

  // Method name and raw arguments of each call since the fixture was built or the list was last
  // cleared.
  QList<std::pair<QString, QVariant>> calls;
  // Answers keyed by method name. An entry stays in force for later calls until it is removed, so
  // tests that connect several times set it after the connect and clear it before the next one.
  QHash<QString, MethodReply> replies;
  Handler handler;
  host::testing::FakeFilterEngine filters;
  // Built from `filters`, so it must stay declared after it: members are constructed in
  // declaration order and destroyed in reverse.
  host::KillSwitch killSwitch{filters};
};

// Spins the event loop until `done` holds or the limit passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // The condition is tested before the time limit on each round, so one that already holds returns
  // true without processing an event, and one that becomes true during the last round still
  // counts. Callers must check the result, since a timeout only returns false.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Fixture that gives each test a fresh service, store and engine, plus one connection and one home
// screen made on demand by makeController(). The usual order is signIn(), makeController(),
// init(), then a press; connectedController() does all of it. Settings that the controller takes
// at construction must be changed before makeController() is called.
class ConnectionControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    qputenv("TARLIX_STANDIN_NO_TUN", "1");
    // Set before a controller exists, with a 20 ms unit so that bootstrap retries do not stretch
    // the tests.
    setBootstrapRetryUnit(20ms);

    pieces_ = test::startStandinPieces(dir_, QStringLiteral("test-machine-0001"));
  }

  void TearDown() override {
    // Ending the session stops the tunnel without waiting; let that finish
    // while the channel and the engine still exist.
    home_.reset();
    connection_.reset();
    // Bounded by the default 10 seconds. Both conditions are needed because the engine can have a
    // stop under way apart from holding a process.
    waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); });
    // A few more rounds let work queued by the ending session run before the engine and the
    // service go away.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Stops an engine that is still there after the wait above, for instance when a test failed
    // half way. The service is stopped last, after everything that may still talk to it.
    test::await(engine_->stop());
    service_->stop();
  }

  // A signed-in device: registered with the service, its token stored.
  QString signIn() {
    // The id comes from the store and is created only when there is none, so a repeated signIn()
    // in one test registers the same device again and meets the same account, including a
    // subscription changed earlier.
    const QString deviceId = test::await(store_.getOrCreateDeviceId());
    const RawJson body = {{"device_id", deviceId.toStdString()}};
    auto res = http_->Post("/register", body.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : std::string("no answer"));
    const QString token = QString::fromStdString(RawJson::parse(res->body).at("token").get<std::string>());
    test::await(store_.setToken(token));
    return deviceId;
  }

  // A new session's connection and the home that shows it (the earlier ones
  // end, stopping what they ran).
  ConnectionController* makeController() {
    // The home goes first because it shows the connection. When a test has moved both pointers
    // aside, these resets do nothing and the moved pair lives on.
    home_.reset();
    connection_.reset();
    ConnectionControllerDeps deps;
    deps.env = env_;
    deps.store = store_;
    deps.engine = engine_.get();
    // A null channel stands for a client without a host side; the "no channel" case of
    // DisconnectRunsEveryStopStep uses it.
    deps.channel = withChannel_ ? &channel_ : nullptr;
    // beforeStart_ is read when a start begins, not when the controller is built, so a test may
    // set it after makeController().
    deps.startConnection = [this](VpnConnectionContext context, VpnConnectionTarget target) {
      return startTunnel(std::move(context), std::move(target), beforeStart_);
    };
    deps.sessionEnded = [this] { ++sessionsEnded_; };
    deps.showNotice = [this](const QString& text) { notices_.append(text); };
    // The tests call onNetworkChanged() themselves, so changes on the machine running them must
    // not trigger reconnects.
    deps.monitorNetwork = false;
    // This and the two waits below are shortened for the tests; only the reconnect pause can be
    // chosen per test.
    deps.minimumConnecting = 50ms;
    deps.engineStopPoll = 20ms;
    deps.reconnectPause = reconnectPause_;
    connection_ = std::make_unique<ConnectionController>(deps);
    context_ = new ScreenContext(ScreenServices{env_, store_});
    // The connection is set before HomeController is created, so the home finds it in its context
    // from the start.
    context_->setConnection(connection_.get());
    home_ = std::make_unique<HomeController>(context_, nullptr);
    return connection_.get();
  }

  // The real connection manager; `before` runs when the start begins (the
  // other-VPN probe's moment). No other VPN on a test machine: the probe sees none.
  static QCoro::Task<VpnStartResult> startTunnel(VpnConnectionContext context, VpnConnectionTarget target,
                                                 std::function<void()> before) {
    // Being static and taking its arguments by value, this coroutine keeps what it needs in its
    // own frame. That matters because the hook may destroy the controller, and with it the lambda
    // that called this function, while the start goes on.
    if (before) before();
    auto adapter = std::make_shared<LibboxWindowsAdapter>(
        [](VpnConnectionContext, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    const VpnConnectionManager manager({adapter});
    // The result has to be awaited here. Returning the manager's task directly would destroy
    // `manager`, `context` and `target` while the start still refers to them.
    co_return co_await manager.start(context, target);
  }

  // A signed-in screen with a running tunnel.
  ConnectionController* connectedController() {
    // Signs in anew each time and replaces the earlier controller, so loops over cases can call it
    // repeatedly. A failed connect is only recorded as a test failure here, because ASSERT cannot
    // be used in a function that returns a value; callers therefore assert the status again before
    // relying on it.
    signIn();
    ConnectionController* c = makeController();
    test::await(c->init());
    test::await(c->onConnectPressed());
    EXPECT_EQ(home_->status(), VpnStatus::connected) << notices_.join(" | ").toStdString();
    return c;
  }

  // Reads back the client reports the service has stored, limited to one code unless it is empty.
  // A request without an answer fails the test and yields an empty array. The service keeps
  // reports for the whole test, so counts run on across several connects.
  RawJson reports(const std::string& code = {}) {
    auto res = http_->Get(("/dev/client-errors" + (code.empty() ? std::string() : "?code=" + code)).c_str());
    EXPECT_TRUE(res && res->status == 200);
    return res ? RawJson::parse(res->body) : RawJson::array();
  }

  // Client reports are sent without waiting for them.
  RawJson waitForReports(const std::string& code, size_t count) {
    // Polls for up to 5 seconds and returns the last list read, even when it is too short, so the
    // caller has to check the size. It stops at `count` or more, which lets an exact comparison
    // afterwards catch a surplus report that has already arrived.
    RawJson list;
    waitUntil([&] {
      list = reports(code);
      return list.size() >= count;
    }, 5s);
    return list;
  }

  // Every offer of the next configurations runs an engine that ends on its
  // own right after it started (inside the survival wait).
  void makeEnginesExitEarly() {
    // Covers each protocol the service offers, so that falling back from one to another cannot
    // rescue the start. An engine that already runs keeps its own configuration and is not
    // affected.
    devPost("/dev/settings", {{"config", {{"early_exit", {{"vless-reality", {{"exit_after_ms", 50}}},
                                                          {"hysteria2", {{"exit_after_ms", 50}}},
                                                          {"shadowsocks-2022", {{"exit_after_ms", 50}}}}}}}});
  }

  // Ends the running engine from outside, as a crash would.
  void killEngineFromOutside() {
    const qint64 pid = engine_->processId();
    // The check guards the kill below: a pid of 0 would signal the whole process group of the
    // test, and a negative one other processes.
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the engine gets no chance to shut down in order, and
    // engine_->stop() is not involved: the client has to notice the exit by itself.
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  }

public:
  // Public because the case table in FailedConfigurationRequestsShowTheirNotice calls it through a
  // reference to this class. The test body belongs to a derived class, where protected members are
  // not reachable through a base reference.
  void devPost(const std::string& path, const RawJson& body) {
    auto res = http_->Post(path.c_str(), body.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : std::string("no answer"));
  }

 protected:
  QTemporaryDir dir_;
  test::StandinPieces pieces_;
  // This and the other references name members of pieces_. They stay valid when SetUp assigns to
  // pieces_, since the object itself stays in place and only its contents change.
  std::unique_ptr<local::LocalService>& service_ = pieces_.service;
  int& port_ = pieces_.port;
  std::unique_ptr<httplib::Client>& http_ = pieces_.http;
  LocalStore& store_ = pieces_.store;
  std::unique_ptr<WindowsVpnEngine>& engine_ = pieces_.engine;
  AppEnv& env_ = pieces_.env;
  // Declared before connection_ and home_, and so destroyed after them: the controller holds a
  // plain pointer to it.
  RecordingChannel channel_;
  std::unique_ptr<ConnectionController> connection_;
  ScreenContext* context_ = nullptr;  // owned by home_
  std::unique_ptr<HomeController> home_;
  // Counts calls of the sessionEnded callback, so a test can tell one end of the session from two.
  int sessionsEnded_ = 0;
  QStringList notices_;
  // Empty by default, in which case startTunnel skips it.
  std::function<void()> beforeStart_;
  // This and reconnectPause_ are read in makeController(), so a change affects only the next
  // controller.
  bool withChannel_ = true;
  std::chrono::milliseconds reconnectPause_ = 50ms;
};

// Follows one whole cycle and checks each place that must agree about it: home screen, engine,
// stored runtime, service reports and tray.
TEST_F(ConnectionControllerTest, ConnectsStoresTheRuntimeAndDisconnects) {
  signIn();
  ConnectionController* c = makeController();
  test::await(c->init());
  EXPECT_TRUE(c->initialised());

  test::await(c->onConnectPressed());
  // Asserted, since the remaining checks need a running tunnel; the notices collected so far are
  // printed as the likely reason for a failure.
  ASSERT_EQ(home_->status(), VpnStatus::connected) << notices_.join(" | ").toStdString();
  EXPECT_TRUE(engine_->isRunning());
  EXPECT_EQ(home_->protocolLabel(), QStringLiteral("VLESS Reality"));
  EXPECT_EQ(home_->engineLabel(), QStringLiteral("Libbox"));
  EXPECT_TRUE(home_->connectedAt().has_value());
  EXPECT_TRUE(c->heartbeatActive());
  EXPECT_GT(home_->servers()->count(), 0);

  // Automatic choice: stored empty, the runtime names the server that answered.
  EXPECT_EQ(store_.getLastServerId().value_or(QString()), QString());
  EXPECT_EQ(store_.getLastServerName().value_or(QString()), QString());
  const LastActiveRuntime runtime = store_.getLastActiveRuntime();
  ASSERT_TRUE(runtime.serverId.has_value());
  EXPECT_EQ(runtime.adapterId, QStringLiteral("libbox-windows"));
  EXPECT_EQ(runtime.engineId, QStringLiteral("libbox"));
  EXPECT_EQ(runtime.protocolLabel, QStringLiteral("VLESS Reality"));

  // Reports are sent in the background, so they are waited for rather than read once right after
  // the connect.
  const RawJson started = waitForReports("vpn_runtime_started", 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["source"], "vpn_runtime_state");
  EXPECT_EQ(started[0]["message"], "VLESS Reality • Libbox");
  EXPECT_NE(started[0]["context"].get<std::string>().find("serverId=" + runtime.serverId->toStdString()),
            std::string::npos);
  ASSERT_FALSE(channel_.trayStates().isEmpty());
  EXPECT_EQ(channel_.trayStates().last().value(QStringLiteral("connected")), QVariant(true));

  // The button toggles: the second press disconnects.
  test::await(c->onConnectPressed());
  // The awaited press does not promise that the process is gone, so the test waits for the
  // controller's own flag and for the engine.
  ASSERT_TRUE(waitUntil([&] { return !c->disconnecting() && !engine_->holdsProcess() && !engine_->isStopping(); }));
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  EXPECT_EQ(home_->protocolLabel(), QStringLiteral("—"));
  EXPECT_FALSE(c->heartbeatActive());
  EXPECT_FALSE(store_.getLastActiveRuntime().serverId.has_value());
  EXPECT_EQ(waitForReports("vpn_runtime_stopped", 1).size(), 1u);
  EXPECT_EQ(channel_.trayStates().last().value(QStringLiteral("connected")), QVariant(false));
  // The tunnel was taken down in order: permit revoked before the filters.
  QStringList methods;
  for (const auto& call : channel_.calls) methods << call.first;
  // The last occurrence of each method is compared because the connect phase uses the same channel
  // and may have called them before; the final ones belong to the disconnect.
  EXPECT_LT(methods.lastIndexOf(QStringLiteral("revokeTunPermit")), methods.lastIndexOf(QStringLiteral("disableKillSwitch")));
}

TEST_F(ConnectionControllerTest, ServerChangeWhileConnectedReconnectsOnceToTheNewServer) {
  ConnectionController* c = connectedController();
  ASSERT_EQ(home_->status(), VpnStatus::connected);
  // A restarted engine is a new child process, so a changed pid proves a reconnect and an
  // unchanged one proves that the tunnel was left alone.
  const qint64 firstPid = engine_->processId();

  // The blanks around the id are deliberate: the selection and the stored id checked below must
  // both come out as "de-fra-1".
  test::await(c->handleServerSelected(QStringLiteral(" de-fra-1 ")));
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connected && !c->connectInProgress(); }));
  EXPECT_NE(engine_->processId(), firstPid);
  EXPECT_EQ(home_->selectedServerId(), QStringLiteral("de-fra-1"));
  EXPECT_EQ(store_.getLastServerId(), QStringLiteral("de-fra-1"));
  EXPECT_EQ(store_.getLastServerName(), QStringLiteral("de"));
  EXPECT_EQ(store_.getLastActiveRuntime().serverId, QStringLiteral("de-fra-1"));
  // One start from the first connect and one from the server change.
  EXPECT_EQ(waitForReports("vpn_runtime_started", 2).size(), 2u);

  // The same choice again changes nothing.
  const qint64 secondPid = engine_->processId();
  test::await(c->handleServerSelected(QStringLiteral("de-fra-1")));
  EXPECT_EQ(engine_->processId(), secondPid);
  // Still the single stop caused by the server change; a needless reconnect for the same server
  // would have added another.
  EXPECT_EQ(reports("vpn_runtime_stopped").size(), 1u);
}

// The connection belongs to the session, not to a screen: the home screen
// closing leaves the tunnel up, a new home shows it, and the session's end
// takes it down.
TEST_F(ConnectionControllerTest, TheTunnelOutlivesTheHomeScreenAndEndsWithTheSession) {
  ConnectionController* c = connectedController();
  ASSERT_EQ(home_->status(), VpnStatus::connected);
  home_.reset();
  // Gives a wrongly triggered stop time to take effect before the engine is checked.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(engine_->isRunning()) << "closing a screen stopped the tunnel";
  EXPECT_EQ(c->status()->state(), ConnectionState::Connected);

  // The new home takes ownership of this context. Nothing is connected or synchronised here: the
  // status must come from the connection that is already running.
  auto* context = new ScreenContext(ScreenServices{env_, store_});
  context->setConnection(c);
  home_ = std::make_unique<HomeController>(context, nullptr);
  EXPECT_EQ(home_->status(), VpnStatus::connected);
  EXPECT_EQ(home_->protocolLabel(), QStringLiteral("VLESS Reality"));

  home_.reset();
  connection_.reset();
  EXPECT_TRUE(waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); }, 5s))
      << "the tunnel outlived its session";
}

// One state at a time, in order, for a reconnect to another server; the
// window shows the reconnect as a connect.
TEST_F(ConnectionControllerTest, ServerChangePassesThroughReconnecting) {
  ConnectionController* c = connectedController();
  QList<ConnectionState> states;
  QList<VpnStatus> shown;
  QObject::connect(c->status(), &ConnectionStatus::stateChanged, [&] {
    // The signal may come more than once for the same state, so only changes are noted. Both lists
    // grow together, which lets `shown` be read entry by entry against `states`.
    if (states.isEmpty() || states.last() != c->status()->state()) {
      states.append(c->status()->state());
      shown.append(home_->status());
    }
  });
  test::await(c->handleServerSelected(QStringLiteral("de-fra-1")));
  ASSERT_TRUE(waitUntil([&] { return c->status()->isConnected() && !c->connectInProgress(); }));
  const QList<ConnectionState> expected = {ConnectionState::Disconnecting, ConnectionState::Disconnected,
                                           ConnectionState::Reconnecting, ConnectionState::Connected};
  EXPECT_EQ(states, expected);
  // Read against the states above: Disconnecting and Disconnected both show as disconnected,
  // Reconnecting shows as connecting, and Connected as connected.
  EXPECT_EQ(shown, (QList<VpnStatus>{VpnStatus::disconnected, VpnStatus::disconnected, VpnStatus::connecting,
                                     VpnStatus::connected}));
  EXPECT_EQ(c->status()->reason(), ConnectionReason::None);
}

// "Выйти" while the tunnel is still coming up: the sign-out lets the start
// finish and stops what it started, then the session ends.
TEST_F(ConnectionControllerTest, SignOutWhileConnectingLeavesNoTunnel) {
  // The press is started but not awaited, so signOut() runs while the start is still in progress.
  // Its task is awaited only afterwards, so that the checks see the result of both.
  signIn();
  ConnectionController* c = makeController();
  test::await(c->init());
  QCoro::Task<void> connecting = c->onConnectPressed();
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connecting; }));

  test::await(c->signOut());
  test::await(std::move(connecting));
  EXPECT_EQ(sessionsEnded_, 1);
  EXPECT_EQ(test::await(store_.getToken()), std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); }, 5s))
      << "the tunnel outlived the sign-out";
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  ASSERT_FALSE(channel_.calls.isEmpty());
  QString lastKillSwitchCall;
  // Tray updates are skipped because they say nothing about the filters. The last remaining call
  // must be the removal; an enable or a permit after it would mean that the start went on arming
  // the host after the sign-out.
  for (const auto& [method, arguments] : channel_.calls) {
    if (method != QLatin1String("setTrayConnectionState")) lastKillSwitchCall = method;
  }
  EXPECT_EQ(lastKillSwitchCall, QStringLiteral("disableKillSwitch"));
}

// The session ends (signed out elsewhere) after the start began but before
// the engine ran: the tunnel that comes up afterwards is ended again.
TEST_F(ConnectionControllerTest, TunnelThatComesUpAfterTheSessionEndedIsEnded) {
  signIn();
  ConnectionController* c = makeController();
  test::await(c->init());
  // Runs inside the start, in place of a session that ends elsewhere. From then on `c` points to a
  // destroyed controller, so the checks after the press use only home_ and engine_.
  beforeStart_ = [this] {
    home_.reset();
    connection_.reset();
  };
  test::await(c->onConnectPressed());
  // Shows that the hook really ran; otherwise the test would not have covered the late start.
  EXPECT_EQ(home_, nullptr);
  EXPECT_TRUE(waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); }, 5s))
      << "a tunnel nobody owns kept running";
}

// A first start has no stored server: a pick made while the list still loads
// from the service survives the load.
TEST_F(ConnectionControllerTest, PickWhileTheServerListLoadsIsKept) {
  signIn();
  ConnectionController* c = makeController();
  // Attached before init() so that a list arriving during init() is counted too. The assertion
  // below makes sure the pick really comes first.
  QSignalSpy loaded(c, &ConnectionController::serversLoaded);
  test::await(c->init());
  ASSERT_EQ(loaded.count(), 0) << "the list came before the pick could be made";
  test::await(c->handleServerSelected(QStringLiteral("de-fra-1")));
  ASSERT_TRUE(waitUntil([&] { return loaded.count() > 0; }));
  EXPECT_EQ(home_->selectedServerId(), QStringLiteral("de-fra-1"));
}

// Two refusals by the service, each with its notice, page and report. Neither may start an engine
// or end the session.
TEST_F(ConnectionControllerTest, FailedConfigurationRequestsShowTheirNotice) {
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
         // Minus one day leaves the device's subscription already expired.
         t.devPost("/dev/accounts/subscription", {{"device_id", device.toStdString()}, {"days", -1}});
       },
       QString(), connection_text::kSubscriptionInactive, "subscription_inactive", QStringLiteral("dashboard")},
      {"selected server gone",
       [](ConnectionControllerTest&, const QString&) {},
       QStringLiteral("zz-gone-1"),
       QStringLiteral("Не удалось подключиться: Selected server is unavailable (server_unavailable)"),
       "server_unavailable", QStringLiteral("dashboard")},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    notices_.clear();
    // A stored name is a second way to find a server when the id is unknown, as
    // PreferredServerResolution shows, so nothing from an earlier run may remain here.
    store_.setLastServerName(QString());
    const QString device = signIn();
    tc.arrange(*this, device);
    ConnectionController* c = makeController();
    test::await(c->init());
    // Written straight to the status after init(), bypassing handleServerSelected(), so that the
    // press asks the service for an id that is not in its list.
    if (!tc.selected.isEmpty()) c->mutableStatus()->setSelectedServerId(tc.selected);
    test::await(c->onConnectPressed());
    EXPECT_EQ(home_->status(), VpnStatus::disconnected);
    EXPECT_FALSE(engine_->holdsProcess());
    // Only the presence of the notice is required, since other notices may have been collected as
    // well.
    EXPECT_TRUE(notices_.contains(tc.notice)) << notices_.join(" | ").toStdString();
    EXPECT_EQ(home_->currentSection(), tc.section);
    // An inactive subscription opens the tariff page over the shell.
    EXPECT_EQ(home_->navigator()->current(),
              tc.reportedCode == "subscription_inactive" ? Navigator::Page::Tariffs : Navigator::Page::NoPage);
    home_->navigator()->close(false);
    // The two cases report different codes, so a report left by the first cannot satisfy the
    // second.
    const RawJson reported = waitForReports(tc.reportedCode, 1);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back()["source"], "connect_get_config");
    EXPECT_EQ(sessionsEnded_, 0);
    // Both cases use the same device, because its id is kept in the store; without this the second
    // case would meet the expired subscription instead of the missing server.
    devPost("/dev/accounts/subscription", {{"device_id", device.toStdString()}, {"days", 30}});
  }
}

TEST_F(ConnectionControllerTest, ExpiredSessionSendsTheUserToSignIn) {
  signIn();
  // The device stays registered, but the valid token from signIn() is replaced by one the service
  // refuses.
  test::await(store_.setToken(QStringLiteral("not-a-session-token")));
  ConnectionController* c = makeController();
  test::await(c->init());
  test::await(c->onConnectPressed());
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  // The background refresh (which finds no session once the profile was
  // refused) and the press both meet the dead session; the screen ends it once.
  EXPECT_EQ(sessionsEnded_, 1);
  // Exactly one notice, although two paths find the session dead. Which text it is depends on
  // which of them comes first, so the next check accepts either.
  ASSERT_EQ(notices_.size(), 1) << notices_.join(" | ").toStdString();
  EXPECT_TRUE(notices_[0] == connection_text::kSessionExpired || notices_[0] == connection_text::kSessionMissing);
  EXPECT_FALSE(test::await(store_.getToken()).has_value());
}

TEST_F(ConnectionControllerTest, EmptyApiBaseUrlOnlyShowsTheNotice) {
  signIn();
  // Cleared before the controller is built. signIn() is unaffected because it talks to the service
  // through http_.
  env_.apiBaseUrl.clear();
  ConnectionController* c = makeController();
  test::await(c->onConnectPressed());
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  // The whole list is compared, so a second notice would fail the test too.
  EXPECT_EQ(notices_, QStringList{connection_text::kNoApiBaseUrl});
  EXPECT_FALSE(engine_->holdsProcess());
}

TEST_F(ConnectionControllerTest, TwoNetworkChangesReconnectOnce) {
  ConnectionController* c = connectedController();
  ASSERT_EQ(home_->status(), VpnStatus::connected);
  const qint64 firstPid = engine_->processId();

  // Both tasks are started before either is awaited, so the second change arrives while the first
  // is still being handled.
  auto first = c->onNetworkChanged();
  auto second = c->onNetworkChanged();
  test::await(std::move(second));
  test::await(std::move(first));
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connected && !c->connectInProgress(); }));
  EXPECT_NE(engine_->processId(), firstPid);
  EXPECT_EQ(notices_.count(connection_text::kNetworkChanged), 1);
  EXPECT_EQ(waitForReports("vpn_runtime_network_change", 1).size(), 1u);
  // The first connect plus one reconnect; a reconnect for each change would give three.
  EXPECT_EQ(waitForReports("vpn_runtime_started", 2).size(), 2u);
}

TEST_F(ConnectionControllerTest, SettingsChangeAnswersByState) {
  signIn();
  ConnectionController* c = makeController();
  test::await(c->init());
  // Without a tunnel there is nothing to restart, so the change is only saved.
  EXPECT_EQ(test::await(c->applyWindowsRuntimeSettingsChange()), WindowsSettingsApplyResult::savedOnly);

  // While connecting: busy, and nothing is restarted.
  auto connecting = c->onConnectPressed();
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connecting; }));
  EXPECT_EQ(test::await(c->applyWindowsRuntimeSettingsChange()), WindowsSettingsApplyResult::busy);
  test::await(std::move(connecting));
  ASSERT_EQ(home_->status(), VpnStatus::connected) << notices_.join(" | ").toStdString();
  const qint64 pid = engine_->processId();

  // The status is checked right after this without a wait: "reconnected" is the answer only once
  // the new tunnel is up.
  EXPECT_EQ(test::await(c->applyWindowsRuntimeSettingsChange()), WindowsSettingsApplyResult::reconnected);
  EXPECT_EQ(home_->status(), VpnStatus::connected);
  EXPECT_NE(engine_->processId(), pid);
  EXPECT_EQ(waitForReports("vpn_runtime_policy_reconnect", 1).size(), 1u);
}

TEST_F(ConnectionControllerTest, NewScreenTakesOverARunningEngineAndTheTrayToggles) {
  ConnectionController* first = connectedController();
  ASSERT_EQ(home_->status(), VpnStatus::connected);

  // A second session on the same engine (the first stays, so nothing stops it).
  auto firstHome = std::move(home_);
  // With both pointers moved out, makeController() finds nothing to reset, and the first
  // connection is not destroyed, which would have stopped the engine.
  auto firstConnection = std::move(connection_);
  ConnectionController* second = makeController();
  // The second controller has started nothing itself. It learns of the tunnel from the running
  // engine and must show the labels of the connect made by the first.
  test::await(second->syncVpnState());
  EXPECT_EQ(home_->status(), VpnStatus::connected);
  EXPECT_EQ(home_->protocolLabel(), QStringLiteral("VLESS Reality"));
  EXPECT_EQ(home_->engineLabel(), QStringLiteral("Libbox"));
  EXPECT_TRUE(second->heartbeatActive());
  EXPECT_EQ(waitForReports("vpn_runtime_heartbeat", 1).size(), 1u);

  // The host's tray menu reaches the controller that registered last.
  second->open();
  ASSERT_TRUE(channel_.handler);
  // Calls the stored handler the way the host would when the menu entry is chosen. The reply only
  // confirms the method, so the disconnect itself is waited for below.
  const MethodReply reply = test::await(channel_.handler(QStringLiteral("trayToggleVpn"), QVariant()));
  EXPECT_TRUE(reply.ok());
  ASSERT_TRUE(waitUntil([&] {
    return home_->status() == VpnStatus::disconnected && !engine_->holdsProcess() && !engine_->isStopping();
  }));
  // An unknown method is answered as not implemented, not as an error or a silent success.
  const MethodReply other = test::await(channel_.handler(QStringLiteral("somethingElse"), QVariant()));
  EXPECT_EQ(other.kind, MethodReply::Kind::NotImplemented);

  // The first session notices the stopped engine at its next synchronisation.
  home_.reset();
  connection_.reset();
  // The second pair has been destroyed by now, so the first becomes the fixture's own again and
  // TearDown takes it down in the usual order.
  home_ = std::move(firstHome);
  connection_ = std::move(firstConnection);
  test::await(first->syncVpnState());
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
}

TEST_F(ConnectionControllerTest, DevelopmentModeRegistersTheDeviceAndReplacesARefusedToken) {
  env_.devAuthBypass = true;
  ConnectionController* c = makeController();
  // No signIn() was called, so the token can only come from the registration that development mode
  // performs by itself.
  const std::optional<QString> token = test::await(c->ensureSessionToken());
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(test::await(store_.getToken()), token);

  test::await(store_.setToken(QStringLiteral("refused-token")));
  // A new controller has to start from the stored token, which the service refuses; the
  // replacement must be both returned and stored.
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
  // There has been no sign-in and the API address is empty, so the service cannot have supplied
  // this list.
  EXPECT_GT(home_->servers()->count(), 0);
  EXPECT_FALSE(home_->selectedServerId().has_value());
}

// --- the tunnel and the kill switch ---------------------------------------------

// The kill switch guards a running tunnel: a start that armed it and then
// failed leaves the host's filters removed, not the machine offline.
TEST_F(ConnectionControllerTest, FailedStartLeavesTheHostKillSwitchOff) {
  signIn();
  store_.setWindowsKillSwitch(true);
  makeEnginesExitEarly();
  ConnectionController* c = makeController();
  test::await(c->init());
  test::await(c->onConnectPressed());
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  EXPECT_TRUE(notices_.contains(connection_text::kStartFailed)) << notices_.join(" | ").toStdString();
  // Proves that the start got as far as arming. Without it the next check would also pass if the
  // kill switch had never been touched.
  EXPECT_TRUE(channel_.methods().contains(QStringLiteral("enableKillSwitch")));
  EXPECT_FALSE(channel_.hostKillSwitchEnabled()) << "the failed start left the machine blocked";
  EXPECT_FALSE(home_->trafficBlocked());
}

// An engine that dies while connected (killed from outside) is noticed at
// once through the exit watch: dashboard, tray and stored record follow, the
// host's kill switch keeps blocking and the dashboard says so; one automatic
// reconnect brings the tunnel back.
TEST_F(ConnectionControllerTest, KilledEngineIsNoticedAndReconnectedOnce) {
  const struct {
    const char* name;
    bool killSwitch;
    QString notice;
  } cases[] = {
      {"kill switch on", true, connection_text::kConnectionLostBlocked + connection_text::kReconnecting},
      {"kill switch off", false, connection_text::kConnectionLost + connection_text::kReconnecting},
  };
  // Longer than the default 50 ms, so that the lost state lasts long enough to be examined before
  // the automatic reconnect. It must be set before connectedController() builds the controller.
  reconnectPause_ = 400ms;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    notices_.clear();
    store_.setWindowsKillSwitch(tc.killSwitch);
    ConnectionController* c = connectedController();
    ASSERT_EQ(home_->status(), VpnStatus::connected);
    ASSERT_EQ(channel_.hostKillSwitchEnabled(), tc.killSwitch);
    // Cleared again after the connect, so that the first notice found below is the one about the
    // loss.
    notices_.clear();
    const qint64 firstPid = engine_->processId();
    // The service keeps the reports of earlier cases, so each case compares with its own starting
    // count and expects exactly one more.
    const qsizetype lostBefore = reports("vpn_runtime_lost").size();

    // What the user sees while the tunnel is lost, before the reconnect.
    bool sawLost = false;
    bool sawBlocked = false;
    bool sawTrayOff = false;
    bool recordCleared = false;
    // Listens to the signal instead of polling, so the short lost state cannot be missed. The
    // lambda writes to locals of this loop round, and the connection is therefore cut before they
    // go out of scope.
    QMetaObject::Connection watch = QObject::connect(home_.get(), &HomeController::statusChanged, [&] {
      if (home_->status() == VpnStatus::disconnected && home_->connectionLost()) {
        sawLost = true;
        sawBlocked = home_->trafficBlocked();
      }
    });
    QElapsedTimer clock;
    clock.start();
    killEngineFromOutside();
    ASSERT_TRUE(waitUntil([&] { return sawLost; })) << "the lost tunnel went unnoticed";
    const qint64 noticedAfter = clock.elapsed();
    std::cout << "[ figure ] lost tunnel shown " << noticedAfter << " ms after the kill" << std::endl;
    QObject::disconnect(watch);
    EXPECT_EQ(sawBlocked, tc.killSwitch);
    EXPECT_EQ(home_->statusTitle(), QStringLiteral("Соединение потеряно"));
    EXPECT_FALSE(c->heartbeatActive());
    sawTrayOff = channel_.trayStates().last().value(QStringLiteral("connected")) == QVariant(false);
    EXPECT_TRUE(sawTrayOff);
    ASSERT_TRUE(waitUntil([&] { return !notices_.isEmpty(); }));
    EXPECT_EQ(notices_.first(), tc.notice);
    // Ends when the stored record is cleared or when the reconnect has already moved on. The flag
    // is refreshed on each poll, so the check after the wait tells the two apart.
    ASSERT_TRUE(waitUntil([&] {
      recordCleared = !store_.getLastActiveRuntime().serverId.has_value();
      return recordCleared || home_->status() != VpnStatus::disconnected;
    }));
    EXPECT_TRUE(recordCleared);
    // The kill switch stays armed through the loss (that is its purpose).
    if (home_->status() == VpnStatus::disconnected) EXPECT_EQ(channel_.hostKillSwitchEnabled(), tc.killSwitch);

    // One automatic reconnect.
    ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connected && !c->reconnectingAfterLoss(); }))
        << notices_.join(" | ").toStdString();
    EXPECT_NE(engine_->processId(), firstPid);
    EXPECT_FALSE(home_->connectionLost());
    EXPECT_FALSE(home_->trafficBlocked());
    EXPECT_EQ(channel_.hostKillSwitchEnabled(), tc.killSwitch);
    EXPECT_EQ(waitForReports("vpn_runtime_lost", size_t(lostBefore) + 1).size(), size_t(lostBefore) + 1);

    // Ends the tunnel and the blocking, so the next case starts with no engine and an unarmed
    // host.
    test::await(c->disconnect());
    ASSERT_TRUE(waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); }));
  }
}

// The automatic reconnect fails: the dashboard keeps saying that traffic is
// blocked, and "Отключить" ends the blocking.
TEST_F(ConnectionControllerTest, LostTunnelWhoseReconnectFailsKeepsBlockingUntilEnded) {
  store_.setWindowsKillSwitch(true);
  ConnectionController* c = connectedController();
  ASSERT_EQ(home_->status(), VpnStatus::connected);
  // Comes after the connect on purpose: the running tunnel keeps its good configuration, and only
  // the reconnect gets engines that exit early.
  makeEnginesExitEarly();
  killEngineFromOutside();
  ASSERT_TRUE(waitUntil([&] { return home_->connectionLost(); }));
  // More than the default limit, because the reconnect may go through several offers and wait for
  // each engine to survive before it gives up.
  ASSERT_TRUE(waitUntil([&] { return !c->reconnectingAfterLoss() && !c->connectInProgress(); }, 20s));
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);
  EXPECT_TRUE(home_->connectionLost());
  EXPECT_TRUE(home_->trafficBlocked());
  EXPECT_TRUE(home_->endBlockingVisible());
  EXPECT_TRUE(channel_.hostKillSwitchEnabled()) << "the failed reconnect dropped the blocking";
  EXPECT_EQ(home_->statusSubtitle(), QStringLiteral("Трафик вне VPN заблокирован."));
  EXPECT_TRUE(notices_.contains(connection_text::kStartFailed)) << notices_.join(" | ").toStdString();

  // The dashboard as the user sees it now, for a look by eye.
  {
    auto view = testing::loadScreen(QStringLiteral("screens/home/HomeShell.qml"),
                                    {{"home", QVariant::fromValue(home_.get())}});
    ASSERT_NE(view->rootObject(), nullptr);
    QQuickItem* endBlocking = testing::findItem(*view, "endBlockingControl");
    ASSERT_NE(endBlocking, nullptr);
    EXPECT_TRUE(endBlocking->isVisible());
    // Lets the view finish drawing before it is captured. The picture is not checked by the test;
    // its folder can be set through the environment variable.
    QTest::qWait(300);
    const QString shots = qEnvironmentVariable("TARLIX_SHOTS_DIR", QStringLiteral("/tmp/tarlix-shots"));
    QDir().mkpath(shots);
    view->grabWindow().save(shots + QStringLiteral("/dashboard-after-engine-killed.png"));
  }

  // endBlocking() gives no task to await, so its end is seen through this signal, and the spy has
  // to exist before the call.
  QSignalSpy ended(c, &ConnectionController::disconnectFinished);
  home_->endBlocking();
  ASSERT_TRUE(waitUntil([&] { return ended.count() > 0; }));
  EXPECT_FALSE(channel_.hostKillSwitchEnabled());
  EXPECT_FALSE(home_->trafficBlocked());
  EXPECT_FALSE(home_->connectionLost());
  EXPECT_FALSE(home_->endBlockingVisible());
  EXPECT_EQ(home_->statusTitle(), QStringLiteral("Отключено"));
}

// Every step of the stop chain runs on its own: a failing host call never
// leaves the engine running, and the window says what the host kept.
TEST_F(ConnectionControllerTest, DisconnectRunsEveryStopStep) {
  // `replies` makes one host call fail during the disconnect. A failed permit revocation must not
  // keep the filter removal from running, so the host ends unarmed. A canned "disableKillSwitch"
  // answer never reaches the real kill switch, so there the host stays armed and the window must
  // say so.
  const struct {
    const char* name;
    bool channel;
    QHash<QString, MethodReply> replies;
    bool hostArmedAfter;
    bool blockedShown;
  } cases[] = {
      {"TUN permit not revoked", true, {{"revokeTunPermit", MethodReply::error("wfp_error", "busy")}}, false, false},
      {"filters not removed", true, {{"disableKillSwitch", MethodReply::error("wfp_error", "busy")}}, true, true},
      {"host refuses to remove", true, {{"disableKillSwitch", MethodReply::success(false)}}, true, true},
      {"no channel", false, {}, false, false},
  };
  store_.setWindowsKillSwitch(true);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    notices_.clear();
    channel_.replies.clear();
    withChannel_ = tc.channel;
    ConnectionController* c = connectedController();
    ASSERT_EQ(home_->status(), VpnStatus::connected);
    // Forgets the calls of the connect, so that the check for "disableKillSwitch" sees only those
    // of the disconnect.
    channel_.calls.clear();
    // Set only now, so that the connect itself meets a working host.
    channel_.replies = tc.replies;
    test::await(c->disconnect());
    EXPECT_EQ(home_->status(), VpnStatus::disconnected);
    EXPECT_TRUE(waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); }))
        << "the engine outlived the disconnect";
    if (tc.channel) {
      EXPECT_TRUE(channel_.methods().contains(QStringLiteral("disableKillSwitch")));
    }
    EXPECT_EQ(channel_.hostKillSwitchEnabled(), tc.hostArmedAfter);
    EXPECT_EQ(home_->trafficBlocked(), tc.blockedShown);
    EXPECT_EQ(notices_.contains(connection_text::kKillSwitchStillArmed), tc.blockedShown);
    channel_.replies.clear();
    // Really disarms the host, which is possible only once the canned replies are gone. The
    // channel is shared by all cases: without this, "no channel" would inherit the filters left
    // armed by the case before it and fail its check.
    test::await(WindowsKillSwitch(channel_).disable());
  }
}

// A client hidden in the tray is the normal state of a connected VPN: the
// heartbeat goes on; only a paused application stops it.
TEST_F(ConnectionControllerTest, HeartbeatRunsInTheTrayAndStopsWhenPaused) {
  ConnectionController* c = connectedController();
  ASSERT_TRUE(c->heartbeatActive());
  const struct {
    Qt::ApplicationState state;
    bool heartbeat;
  } steps[] = {
      {Qt::ApplicationHidden, true},
      {Qt::ApplicationInactive, true},
      {Qt::ApplicationSuspended, false},
  };
  for (const auto& step : steps) {
    // Called directly, as the test cannot hide or suspend a real application. The suspended state
    // comes last, so the two before it are checked with the heartbeat still running.
    c->onApplicationStateChanged(step.state);
    EXPECT_EQ(c->heartbeatActive(), step.heartbeat) << int(step.state);
  }
}

// --- pure rules ----------------------------------------------------------------

TEST(ConnectionTexts, LabelsAndNotices) {
  // Surrounding blanks and letter case do not matter to the lookup. An id without a label of its
  // own, such as "trojan" below, becomes the general "VPN".
  EXPECT_EQ(protocolLabel(QStringLiteral(" VLESS-Reality ")), QStringLiteral("VLESS Reality"));
  EXPECT_EQ(protocolLabel(QStringLiteral("hysteria2")), QStringLiteral("Hysteria2"));
  EXPECT_EQ(protocolLabel(QStringLiteral("shadowsocks-2022")), QStringLiteral("Shadowsocks 2022"));
  EXPECT_EQ(protocolLabel(QStringLiteral("wireguard")), QStringLiteral("WireGuard"));
  EXPECT_EQ(protocolLabel(QStringLiteral("trojan")), QStringLiteral("VPN"));
  EXPECT_EQ(engineLabel(VpnEngineKind::libbox, true), QStringLiteral("Libbox fallback"));
  EXPECT_EQ(engineLabel(VpnEngineKind::legacy, false), QStringLiteral("Legacy"));
  // Without an engine the dash is used, even when the fallback flag is set.
  EXPECT_EQ(engineLabel(std::nullopt, true), QStringLiteral("—"));

  // The code decides the text. For "other_vpn_active" a supplied message replaces the standard
  // one, while for "engine_crashed" the message "details" is dropped and the general start failure
  // is shown.
  const struct {
    const char* code;
    std::optional<QString> message;
    QString notice;
  } starts[] = {
      {"other_vpn_active", std::nullopt, connection_text::kOtherVpnActive},
      {"other_vpn_active", QStringLiteral("Wintun активен"), QStringLiteral("Wintun активен")},
      {"vpn_permission_denied", std::nullopt, QStringLiteral("Разрешение VPN не выдано.")},
      {"mock_config", std::nullopt, QStringLiteral("Backend вернул mock-конфиг.")},
      {"unsupported_protocol", std::nullopt, QStringLiteral("Этот протокол пока не поддерживается в приложении.")},
      {"mode_preference_unavailable", std::nullopt,
       QStringLiteral("Для этого сервера сейчас недоступен выбранный режим подключения.")},
      {"protocol_override_unavailable", std::nullopt,
       QStringLiteral("Выбранный протокол сейчас не приходит с backend для этого сервера.")},
      {"engine_crashed", QStringLiteral("details"), connection_text::kStartFailed},
  };
  for (const auto& s : starts) {
    VpnStartResult r;
    r.errorCode = QString::fromLatin1(s.code);
    r.errorMessage = s.message;
    EXPECT_EQ(startFailureNotice(r), s.notice) << s.code;
  }

  // The message is trimmed and the code follows in brackets. With an empty message, as in the next
  // check, the code takes its place and the brackets go; an exception of another type gets the
  // general text.
  EXPECT_EQ(connectFailureNotice(std::make_exception_ptr(
                VpnApiException(QStringLiteral("server_error"), QStringLiteral("  Boom  "), 500))),
            QStringLiteral("Не удалось подключиться: Boom (server_error)"));
  EXPECT_EQ(connectFailureNotice(std::make_exception_ptr(VpnApiException(QStringLiteral("network_error"), QString()))),
            QStringLiteral("Не удалось подключиться: network_error"));
  EXPECT_EQ(connectFailureNotice(std::make_exception_ptr(std::runtime_error("x"))), connection_text::kConnectFailed);

  VpnStartResult context;
  context.protocolId = QStringLiteral("hysteria2");
  context.engineKind = VpnEngineKind::libbox;
  // Fields that are not set appear as a dash, so the report line has the same four keys for each
  // result.
  EXPECT_EQ(startResultContext(context), QStringLiteral("protocol=hysteria2 adapter=- engine=libbox policy=-"));
}

TEST(ConnectionTexts, LatencyIsMeasuredOnTheRunningOffersTransport) {
  // Builds an offer whose libbox configuration holds just one outbound with an address and a port,
  // which is where latencyTargetFor() must find its target.
  auto offer = [](VpnConnectionProtocolType type, const char* server, int port) {
    VpnProtocolOffer o;
    o.descriptor = VpnProtocolRegistry::descriptorForType(type);
    const QString config = QStringLiteral(R"({"outbounds":[{"type":"x","tag":"proxy","server":"%1","server_port":%2}]})")
                               .arg(QString::fromLatin1(server))
                               .arg(port);
    o.runtimeConfigs[VpnEngineKind::libbox] = VpnProtocolRuntimeConfig{VpnEngineKind::libbox, "sing-box", config};
    return o;
  };
  GetConfigResponse config;
  config.protocolOffers << offer(VpnConnectionProtocolType::vlessReality, "198.51.100.1", 443)
                        << offer(VpnConnectionProtocolType::hysteria2, "198.51.100.2", 8443);
  using K = LatencyProbeKind;
  const auto hy = latencyTargetFor(config, QStringLiteral("hysteria2"), {});
  ASSERT_TRUE(hy.has_value());
  EXPECT_EQ(*hy, (LatencyTarget{QStringLiteral("198.51.100.2"), 8443, {K::udp, K::tcp}}));
  const auto vless = latencyTargetFor(config, QStringLiteral("vless-reality"), {});
  ASSERT_TRUE(vless.has_value());
  EXPECT_EQ(*vless, (LatencyTarget{QStringLiteral("198.51.100.1"), 443, {K::tcp, K::udp}}));
  EXPECT_FALSE(latencyTargetFor(std::nullopt, std::nullopt, {}).has_value());
}

TEST(ConnectionTexts, RuntimeSnapshots) {
  LastActiveRuntime bare;
  bare.engineLabel = QStringLiteral("—");
  // A dash as the engine label counts as no label, and with no protocol label either only "VPN"
  // remains, without a separator.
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
  EXPECT_EQ(runtimeSnapshotContext(full), QStringLiteral("serverId=nl-ams-1 protocolId=hysteria2 engineId=libbox "
                                                         "fallback=1 adapterId=libbox-windows policy=libbox-only"));
}

TEST(ConnectionTexts, PreferredServerResolution) {
  auto server = [](const char* id, const char* country, const char* name = nullptr) {
    ServerInfo s;
    s.id = QString::fromLatin1(id);
    s.country = QString::fromLatin1(country);
    if (name) s.name = QString::fromUtf8(name);
    return s;
  };
  // Two servers share the country "de", so the cases also settle which of them a country match
  // returns: de-1, the earlier in the list.
  const QList<ServerInfo> servers = {server("nl-1", "nl"), server("de-1", "de", "Frankfurt"), server("de-2", "de")};
  // The id is tried first, then the stored name. "gone" with "Германия" still gives de-1, although
  // that server is named Frankfurt, because the name is also matched as a country. Blank strings
  // count as not set.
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
  for (const auto& c : cases) {
    const auto resolved = resolvePreferredServer(servers, c.id, c.name);
    EXPECT_EQ(resolved ? std::optional<QString>(resolved->id) : std::nullopt, c.expected)
        << c.id.value_or("-").toStdString() << " / " << c.name.value_or("-").toStdString();
  }
  // A JSON object instead of an array, and the broken text below, give no list at all rather than
  // an empty one, so a caller can tell an unreadable list from one without servers.
  EXPECT_FALSE(decodeServerList("{\"id\":1}").has_value());
  EXPECT_FALSE(decodeServerList("[{").has_value());
  // Entries that are not objects are skipped one by one: of the three here, the number and the
  // string are dropped and only "a" is kept.
  const auto mixed = decodeServerList(R"([1, "x", {"id": "a", "country": "de"}])");
  ASSERT_TRUE(mixed.has_value());
  ASSERT_EQ(mixed->size(), 1);
  EXPECT_EQ(mixed->first().id, QStringLiteral("a"));
  // What the encoder writes must decode to equal servers in the same order, including the one with
  // a name.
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
  ASSERT_EQ(home_->navigator()->current(), Navigator::Page::Tariffs);
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);

  ScreenServices services;
  services.env = env_;
  services.store = store_;
  // Declared before the page, so it outlives the page that uses it. It is given no connection of
  // its own.
  ScreenContext context(services);
  TariffsController page;
  page.setEmbedded(false);
  // The page shares the home's navigator: closing itself there after the payment is what the home
  // can react to by connecting.
  page.setNavigator(home_->navigator());
  page.setContext(&context);
  page.open();
  ASSERT_TRUE(waitUntil([&] { return !page.loading(); }));
  QSignalSpy connected(c, &ConnectionController::connectFinished);
  page.checkout();
  // The payment runs in the background after checkout(), so the closed page is waited for first
  // and the connection after it, each with a longer limit than usual.
  ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::NoPage; }, 30s)) << notices_.join(" | ").toStdString();
  ASSERT_TRUE(waitUntil([&] { return home_->status() == VpnStatus::connected; }, 30s))
      << notices_.join(" | ").toStdString();
}

}  // namespace
}  // namespace tarlix
