// Deleting the account through Telegram while the tunnel runs: the whole
// root with the home screen's connection logic and the engine stand-in as a
// real child process. Only the host side of "vpn/native" is a recording
// stand-in: kill switch filters cannot be set up here.
#include "screens/account/account_security_controller.h"
#include "connection/connection_controller.h"
#include "services/method_channel.h"
#include "services/vpn_connection_manager.h"
#include "services/windows_vpn_adapter.h"
#include "vpn_app.h"

#include "account_support.h"

#include <QDir>

namespace tarlix {
namespace {
using namespace testing;

// Signs in, starts the whole application with an engine child process and a channel that records
// each call and reports success, then links Telegram and deletes the account by confirming there.
// The fixture owns the engine, the channel, the root and the security controller; startApp() gives
// the same engine and channel to the root and to the connection logic. The end of a session
// travels from the connection controller through the screen context. By the time sign-in shows,
// the engine process, the stored token and the cached profile must be gone, and the service must
// refuse the old token.
class RecordingChannel : public MethodChannel {
 public:
  QString name() const override { return QStringLiteral("vpn/native"); }
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override {
    calls.append(method);
    co_return MethodReply::success(true);
  }
  void setMethodCallHandler(Handler) override {}
  QStringList calls;
};

// Awaits start() instead of returning its task, so the adapter and the manager stay alive in this
// coroutine until the tunnel has started or failed. The arguments are taken by value for the same
// reason.
QCoro::Task<VpnStartResult> startTunnel(VpnConnectionContext context, VpnConnectionTarget target) {
  auto adapter = std::make_shared<LibboxWindowsAdapter>(
      [](VpnConnectionContext, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  const VpnConnectionManager manager({adapter});
  co_return co_await manager.start(context, target);
}

class AccountDeletionTest : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    // A child process receives its environment when it starts, so this has to be set before the
    // engine launches one.
    qputenv("TARLIX_STANDIN_NO_TUN", "1");
    WindowsVpnEngine::Options options;
    options.programCandidates = {QStringLiteral(TARLIX_ENGINE_STANDIN_PATH)};
    options.temporaryRoot = dir.filePath(QStringLiteral("engine"));
    QDir().mkpath(options.temporaryRoot);
    options.survivalWait = 300ms;
    engine = std::make_unique<WindowsVpnEngine>(options);
  }

  void TearDown() override {
    // The security controller was built on the root's home, so it goes before the root. The engine
    // goes last because the root and the connection logic hold plain pointers to it.
    controller.reset();
    root.reset();
    // Gives a stop already under way up to 10 seconds. The result is not checked, since the stop()
    // that follows deals with a process still held.
    eventually([&] { return !engine->holdsProcess() && !engine->isStopping(); }, 10s);
    await(engine->stop());
    AccountFixture::TearDown();
  }

  // The running application: root, home and its connection logic.
  void startApp() {
    RootServices services;
    services.store = store;
    const QString base = baseUrl();
    services.makeApi = [base] { return std::make_shared<RealVpnApi>(base, QString()); };
    services.engine = engine.get();
    services.nativeChannel = &channel;
    services.profile = &profileCache;
    services.makeConnection = [this](ScreenContext* context) {
      ConnectionControllerDeps deps;
      deps.env = env;
      deps.store = store;
      deps.engine = engine.get();
      deps.channel = &channel;
      deps.startConnection = startTunnel;
      deps.profile = context->profile();
      // The callback may run after the context is gone; the QPointer is null by then and the call
      // does nothing.
      QPointer<ScreenContext> session(context);
      deps.sessionEnded = [session] {
        if (session) session->sessionEnded();
      };
      deps.monitorNetwork = false;
      deps.minimumConnecting = 50ms;
      deps.engineStopPoll = 20ms;
      // The context is the parent and deletes the controller, so the fixture keeps only a QPointer
      // to it.
      connection = new ConnectionController(deps, context);
      return connection.data();
    };
    root = std::make_unique<VpnAppController>(env, services);
    // Without this the root would open onboarding. Together with the token from signIn() it leads
    // to home, so both have to come before start().
    store.setOnboardingSeen();
    root->start();
    ASSERT_TRUE(eventually([&] { return root->screen() == RootScreen::home; }));
    ASSERT_NE(connection, nullptr);
  }

  std::unique_ptr<WindowsVpnEngine> engine;
  RecordingChannel channel;
  std::unique_ptr<VpnAppController> root;
  QPointer<ConnectionController> connection;
  std::unique_ptr<AccountSecurityController> controller;
  int telegramId = nextTelegramId++;
};

TEST_F(AccountDeletionTest, ConfirmedDeletionStopsTheTunnelAndShowsSignIn) {
  signIn();
  startApp();
  await(connection->init());
  await(connection->onConnectPressed());
  // Makes sure a tunnel really runs; otherwise the later check that no process is held would pass
  // without proving anything.
  ASSERT_EQ(root->home()->status(), VpnStatus::connected);
  ASSERT_TRUE(engine->holdsProcess());

  AccountSecurityDeps deps;
  // Plays the user who follows the link into Telegram. Any mode but externalApplication returns
  // false without reaching the bot. Linking and deletion both come through here with the same
  // telegramId, so the account that confirms the deletion is the linked one.
  deps.launch = [this](const QUrl& url, LaunchMode mode) {
    return mode == LaunchMode::externalApplication && pressStartInBot(url, std::to_string(telegramId));
  };
  controller = std::make_unique<AccountSecurityController>(root->home(), deps);
  QObject::connect(controller.get(), &AccountSecurityController::notice, [this](const QString& t) { notices.append(t); });
  ASSERT_TRUE(eventually([&] { return !controller->loading(); }));
  // A Telegram to confirm the deletion with.
  controller->linkTelegram();
  ASSERT_TRUE(eventually([&] { return controller->confirmation()->isOpen(); }));
  controller->confirmation()->answer(true);
  ASSERT_TRUE(eventually([&] { return controller->telegramLinked() && !controller->busy(); }));

  root->home()->navigator()->open(Navigator::Page::AccountSecurity);
  controller->deleteAccount();
  // Deletion asks twice: once before the sheet with the methods opens, and again after Telegram is
  // chosen.
  ASSERT_TRUE(eventually([&] { return controller->confirmation()->isOpen(); }));
  controller->confirmation()->answer(true);
  ASSERT_TRUE(eventually([&] { return controller->deleteSheetOpen(); }));
  controller->chooseDeleteMethod(QStringLiteral("telegram"));
  ASSERT_TRUE(eventually([&] { return controller->confirmation()->isOpen(); }));
  // Connecting may already have switched the kill switch off, so only calls after the last
  // confirmation count.
  const int killSwitchOffBefore = channel.calls.count(QStringLiteral("disableKillSwitch"));
  controller->confirmation()->answer(true);

  ASSERT_TRUE(eventually([&] { return root->screen() == RootScreen::signIn; })) << notices.join(" | ").toStdString();
  EXPECT_FALSE(engine->holdsProcess()) << "the tunnel outlived the deletion";
  EXPECT_GT(channel.calls.count(QStringLiteral("disableKillSwitch")), killSwitchOffBefore);
  EXPECT_FALSE(await(store.getToken()).has_value());
  EXPECT_FALSE(profileCache.get().has_value());
  EXPECT_EQ(root->home(), nullptr);
  try {
    await(RealVpnApi(baseUrl(), QString()).profile(token));
    ADD_FAILURE() << "the account is still there";
  } catch (const VpnApiException& e) {
    // A profile that still loads is a failure, and so is any status but 401, such as a server
    // error.
    EXPECT_EQ(e.status(), std::optional<int>(401)) << e.error().toStdString();
  }
}

}  // namespace
}  // namespace tarlix
