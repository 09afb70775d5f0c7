// The settings logic against the real local service (in this process, on a
// loopback port, with its own SQLite file), the engine stand-in as a real
// child process and the home's connection logic. The host side of
// "vpn/native" is a recording stand-in, except in the kill switch test on
// Linux, where it is the host's own nftables kill switch in a network
// namespace made for the test.
#include "screens/settings/settings_controller.h"
#include "connection/connection_controller.h"

#include "await_task.h"

#include "local_service.h"
#include "standin_pieces.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "services/method_channel.h"
#include "services/windows_autostart.h"
#include "services/windows_vpn_adapter.h"
#include "bootstrap_retry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>

#ifdef TARLIX_LINUX_HOST
#include "embedding/ui_messenger.h"
#include "linux_process_launcher.h"
#include "netns_support.h"
#include "nft_filter_engine.h"
#include "services/native_channel.h"
#include "tarlix/host/host_controller.h"
#include "tarlix/host/native_methods.h"
#endif

namespace tarlix {
namespace {

using namespace std::chrono_literals;
using RawJson = nlohmann::json;

// The host side of "vpn/native": answers every call with true and records it.
class RecordingChannel : public MethodChannel {
 public:
  QString name() const override { return QStringLiteral("vpn/native"); }
  // The name is recorded before the reply, and the arguments are dropped. Since the reply is
  // success for whatever method is called, a test proves that the kill switch was armed by looking
  // for the name in calls, not by the result.
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override {
    calls.append(method);
    co_return MethodReply::success(true);
  }
  void setMethodCallHandler(Handler) override {}
  QStringList calls;
};

// Waits by running the event loop, so timers, process signals and suspended coroutines move on
// meanwhile. The condition is tested before the clock, so one that already holds returns true at
// once, even with a zero limit. A timeout returns false, which the caller has to check.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A test calls startPieces() first, then signIn() if it needs a session, then openSettings(), and
// connect() last, because connect() uses the controller that openSettings() makes.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The environment is set before startPieces(), because a child process gets its copy at launch
    // and would not see a later change. Configuration that follows XDG_CONFIG_HOME lands in the
    // temporary directory and not in the user's own.
    qputenv("TARLIX_STANDIN_NO_TUN", "1");
    qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
    setBootstrapRetryUnit(20ms);
  }

  // Starts the service and the engine (inside the namespace the thread is
  // in, when there is one).
  void startPieces(MethodChannel* channel) {
    // This assigns into the existing pieces_ object, so the references the fixture keeps to its
    // members stay valid and see the new service, client, store and engine.
    pieces_ = test::startStandinPieces(dir_, QStringLiteral("test-machine-0002"));
    channel_ = channel;
  }

  // Goes from the users to what they use: settings before the home it was given, then the engine,
  // and the service last. Null pointers are skipped, so a test that has already cleaned up, or
  // that failed before startPieces(), passes through.
  void TearDown() override {
    settings_.reset();
    home_.reset();
    if (engine_) {
      // Waits until the engine has let go of its process and is no longer stopping. The result is
      // ignored because stop() follows in either case.
      waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); });
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      test::await(engine_->stop());
    }
    if (service_) service_->stop();
  }

  // Signs in without the interface: the device id from the store is registered over HTTP and the
  // token in the answer goes back into the store. A failed ASSERT leaves just this helper, not the
  // test that called it, and then no token is stored.
  void signIn() {
    const QString deviceId = test::await(store_.getOrCreateDeviceId());
    const RawJson body = {{"device_id", deviceId.toStdString()}};
    auto res = http_->Post("/register", body.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : std::string("no answer"));
    test::await(store_.setToken(QString::fromStdString(RawJson::parse(res->body).at("token").get<std::string>())));
  }

  // The signed-in home with its connection logic and the settings screen
  // (embedded unless said otherwise), opened and loaded.
  SettingsController* openSettings(bool embedded = true) {
    // A second call replaces home_ and settings_, so a controller pointer from an earlier call
    // must not be used afterwards. The store and the engine stay, so the new controller reads what
    // the earlier one saved.
    ScreenServices services;
    services.env = env_;
    services.store = store_;
    services.engine = engine_.get();
    services.channel = channel_;
    services.openLink = [this](const QUrl& url) {
      links_.append(url);
      return true;
    };
    // The context is created bare because the home needs it in its constructor. Setting the home
    // as its parent afterwards hands over ownership, so resetting home_ also deletes the context.
    auto* context = new ScreenContext(services);
    home_ = std::make_unique<HomeController>(context, nullptr);
    context->setParent(home_.get());

    ConnectionControllerDeps deps;
    deps.env = env_;
    deps.store = store_;
    deps.engine = engine_.get();
    deps.channel = channel_;
    // The context and target are taken by value because they must live in the coroutine's frame
    // while it is suspended in manager.start(). The lambda captures nothing, so a running attempt
    // does not depend on how long deps lives.
    deps.startConnection = [](VpnConnectionContext c, VpnConnectionTarget t) -> QCoro::Task<VpnStartResult> {
      auto adapter = std::make_shared<LibboxWindowsAdapter>(
          [](VpnConnectionContext, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
      const VpnConnectionManager manager({adapter});
      co_return co_await manager.start(c, t);
    };
    deps.showNotice = [this](const QString& text) { homeNotices_.append(text); };
    // Network changes on the test machine must not disturb a connection under test. The short
    // times below keep each connect and reconnect to fractions of a second.
    deps.monitorNetwork = false;
    deps.minimumConnecting = 50ms;
    deps.engineStopPoll = 20ms;
    deps.reconnectPause = 50ms;
    connection_ = new ConnectionController(deps, context);
    // The connection is attached and its init() awaited before the settings get the home, so the
    // page opens on a finished home.
    context->setConnection(connection_);
    test::await(connection_->init());

    settings_ = std::make_unique<SettingsController>();
    settings_->setEmbedded(embedded);
    settings_->setHome(home_.get());
    settings_->setNotice([this](const QString& text) { notices_.append(text); });
    // Nothing is awaited here, yet tests read the loaded values straight after the return, for
    // example modeLoading() being false. Loading therefore has to finish within open().
    settings_->open();
    return settings_.get();
  }

  // The press is awaited to its end, and the status is then read from the home, as a user would
  // see it. The home's notices are printed on failure because they tell why the connection did not
  // come up.
  void connect() {
    test::await(connection_->onConnectPressed());
    ASSERT_EQ(home_->status(), VpnStatus::connected) << homeNotices_.join(" | ").toStdString();
  }

  // Reads the file anew, so after a reconnection it shows the new configuration. A file that
  // cannot be opened gives an empty string, so call this after connect(), or a check that some
  // text is absent proves nothing.
  QString engineConfig() const {
    QFile file(QDir(engine_->temporaryDirectory()).filePath(QStringLiteral("config.json")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // Declared first and so destroyed last: the files in it outlast the service, store and engine
  // that use them.
  QTemporaryDir dir_;
  test::StandinPieces pieces_;
  // The references below are short names for members of pieces_, which must stay declared before
  // them.
  std::unique_ptr<local::LocalService>& service_ = pieces_.service;
  int& port_ = pieces_.port;
  std::unique_ptr<httplib::Client>& http_ = pieces_.http;
  LocalStore& store_ = pieces_.store;
  std::unique_ptr<WindowsVpnEngine>& engine_ = pieces_.engine;
  AppEnv& env_ = pieces_.env;
  // Not owned. Null until startPieces(), then either recording_ or a channel that lives in the
  // test's own body, which must outlive the home and the settings.
  MethodChannel* channel_ = nullptr;
  RecordingChannel recording_;
  std::unique_ptr<HomeController> home_;
  ConnectionController* connection_ = nullptr;
  std::unique_ptr<SettingsController> settings_;
  // Messages of the settings page. Those of the connection logic go to homeNotices_, so connecting
  // does not upset the exact counts that tests make here.
  QStringList notices_;
  QStringList homeNotices_;
  QList<QUrl> links_;
};

TEST_F(SettingsTest, KillSwitchWhileDisconnectedIsKeptForTheNextConnection) {
  startPieces(&recording_);
  signIn();
  SettingsController* s = openSettings();
  EXPECT_FALSE(s->killSwitchOn());
  EXPECT_EQ(s->killSwitchSubtitle(), settings_text::kKillSwitchOff);

  test::await(s->changeKillSwitch(true));
  EXPECT_EQ(notices_, QStringList{settings_text::kSavedForNextConnection});
  EXPECT_TRUE(store_.getWindowsKillSwitch());
  EXPECT_EQ(s->killSwitchSubtitle(), settings_text::kKillSwitchOn);
  EXPECT_EQ(home_->status(), VpnStatus::disconnected);

  // The same value again: stored, no message.
  test::await(s->changeKillSwitch(true));
  EXPECT_EQ(notices_.size(), 1);

  // The strict variant only while the kill switch is on.
  test::await(s->changeKillSwitchStrict(true));
  EXPECT_TRUE(store_.getWindowsKillSwitchStrict());
  // The raw key is checked beside the typed getter, because renaming it would lose the values
  // users have already stored.
  EXPECT_EQ(store_.backends().preferences->boolean(QStringLiteral("windows_kill_switch_strict")), true);
  EXPECT_EQ(notices_.size(), 2);
  test::await(s->changeKillSwitch(false));
  // With the kill switch off this is ignored: the store keeps true and no message comes. The three
  // notices are for switching on, for the strict variant and for switching off.
  test::await(s->changeKillSwitchStrict(false));
  EXPECT_TRUE(store_.getWindowsKillSwitchStrict());
  EXPECT_EQ(notices_.size(), 3);
}

TEST_F(SettingsTest, KillSwitchWhileConnectedReconnectsAndArmsIt) {
  startPieces(&recording_);
  signIn();
  SettingsController* s = openSettings();
  connect();
  EXPECT_FALSE(recording_.calls.contains(QStringLiteral("enableKillSwitch")));
  // The process id tells whether the engine was restarted: a new one means a reconnection, the
  // same one means the tunnel was left alone. Other tests here use it the same way.
  const qint64 pid = engine_->processId();

  test::await(s->changeKillSwitch(true));
  EXPECT_EQ(notices_, QStringList{settings_text::kReconnected});
  EXPECT_EQ(home_->status(), VpnStatus::connected);
  EXPECT_NE(engine_->processId(), pid);
  EXPECT_TRUE(recording_.calls.contains(QStringLiteral("enableKillSwitch")));
}

// A running tunnel keeps its protocol: the mode's notice says a reconnect is
// needed, as the kill switch row does; the tunnel is left alone.
TEST_F(SettingsTest, ModeChangeWhileConnectedSaysTheTunnelNeedsAReconnect) {
  startPieces(&recording_);
  signIn();
  SettingsController* s = openSettings();
  connect();
  const qint64 pid = engine_->processId();
  s->chooseMode(QStringLiteral("shadowsocks2022"));
  // chooseMode() returns nothing to await, so the notice serves as the sign that the change is
  // done.
  ASSERT_TRUE(waitUntil([&] { return !notices_.isEmpty(); }));
  EXPECT_EQ(notices_, QStringList{QStringLiteral("Режим: Надёжный. Для активного соединения нужно переподключение.")});
  EXPECT_EQ(home_->status(), VpnStatus::connected);
  EXPECT_EQ(engine_->processId(), pid);
}

TEST_F(SettingsTest, SplitChangesReachTheEngineConfiguration) {
  startPieces(&recording_);
  signIn();
  SettingsController* s = openSettings();
  connect();
  EXPECT_FALSE(engineConfig().contains(QStringLiteral("bypass.example")));

  // An empty optional leaves that part of the profile as it is. The domain is given with spaces
  // around it to show that they are trimmed while its capitals are kept.
  test::await(s->saveSplitProfile(s->splitProfile().copyWith(true, std::nullopt,
                                                             QList<QString>{QStringLiteral(" Bypass.Example ")},
                                                             QList<QString>{QStringLiteral("192.0.2.0/24")})));
  EXPECT_EQ(notices_, QStringList{settings_text::kReconnected});
  ASSERT_EQ(home_->status(), VpnStatus::connected);
  const QString config = engineConfig();
  // The quotes belong to the search text: \" Bypass.Example \" with its spaces still inside would
  // not match.
  EXPECT_TRUE(config.contains(QStringLiteral("\"Bypass.Example\""))) << config.toStdString();
  EXPECT_TRUE(config.contains(QStringLiteral("192.0.2.0/24"))) << config.toStdString();
  EXPECT_EQ(s->splitSummary(), QStringLiteral("Приложения: 0, домены: 1, CIDR: 1"));
  EXPECT_EQ(s->domainsCountText(), QStringLiteral("1 правил"));

  // A profile that normalises to the same JSON shows nothing and restarts
  // nothing.
  const qint64 pid = engine_->processId();
  // Both entries are one domain once spaces and letter case are ignored, and the first spelling
  // wins. The list shrinks to Bypass.Example, which is already stored, so the notice count stays
  // at 1 and the process is the same.
  test::await(s->saveSplitProfile(s->splitProfile().copyWith(
      std::nullopt, std::nullopt, QList<QString>{QStringLiteral("Bypass.Example"), QStringLiteral("bypass.example ")})));
  EXPECT_EQ(notices_.size(), 1);
  EXPECT_EQ(engine_->processId(), pid);
}

TEST_F(SettingsTest, StandAlonePageAsksForAManualReconnect) {
  startPieces(&recording_);
  signIn();
  SettingsController* s = openSettings(/*embedded=*/false);
  connect();
  const qint64 pid = engine_->processId();
  test::await(s->saveSplitProfile(s->splitProfile().copyWith(true)));
  test::await(s->changeKillSwitch(true));
  // One notice for each of the two changes. The unchanged process id below shows that a page
  // outside the home does not reconnect by itself.
  EXPECT_EQ(notices_, (QStringList{settings_text::kReconnectManually, settings_text::kReconnectManually}));
  EXPECT_EQ(engine_->processId(), pid);
}

TEST_F(SettingsTest, ModeIsReadResetAndChosen) {
  struct Case {
    const char* name;
    bool devBuild;
    const char* stored;
    const char* shownLabel;
    // Storage and display can differ. In a development build a stored \"wireguard\" is shown as
    // automatic but left in place, whereas a production build overwrites a stored \"hysteria2\"
    // with \"auto\".
    const char* storedAfter;
  } cases[] = {
      {"production resets a stored preference", false, "hysteria2", "Авто", "auto"},
      {"development keeps it", true, "hysteria2", "Быстрый", "hysteria2"},
      {"wireguard reads as automatic", true, "wireguard", "Авто", "wireguard"},
      {"development, vless", true, "vless-reality", "Стабильный", "vless-reality"},
  };
  startPieces(&recording_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The build kind and the stored values must be set before openSettings(), since opening is
    // what reads and resets them.
    env_.isDevBuild = c.devBuild;
    store_.backends().preferences->setText(QStringLiteral("vpn_protocol_preference"), QString::fromUtf8(c.stored));
    // This override and the engine preference below are written so that their removal can be seen.
    // Opening clears both in development builds too, unlike the protocol preference.
    store_.backends().preferences->setText(QStringLiteral("vpn_protocol_override_preference"), QStringLiteral("hysteria2"));
    store_.backends().preferences->setText(QStringLiteral("vpn_engine_preference"), QStringLiteral("legacy"));
    SettingsController* s = openSettings();
    EXPECT_FALSE(s->modeLoading());
    EXPECT_EQ(s->modeLabel(), QString::fromUtf8(c.shownLabel));
    EXPECT_EQ(store_.backends().preferences->text(QStringLiteral("vpn_protocol_preference")),
              QString::fromUtf8(c.storedAfter));
    EXPECT_FALSE(store_.backends().preferences->contains(QStringLiteral("vpn_protocol_override_preference")));
    EXPECT_EQ(store_.getVpnEnginePreference(), VpnEnginePreference::automatic);
  }
}

TEST_F(SettingsTest, ModePickerStoresThePreference) {
  startPieces(&recording_);
  SettingsController* s = openSettings();
  EXPECT_EQ(s->modeLabel(), QStringLiteral("Авто"));
  EXPECT_EQ(s->modeDescription(), QStringLiteral("Оптимальный баланс скорости и стабильности"));
  // Written after opening, because opening would already have removed it. Its absence further down
  // is therefore the work of chooseMode().
  store_.backends().preferences->setText(QStringLiteral("vpn_protocol_override_preference"), QStringLiteral("hysteria2"));

  // The picker uses its own names: \"vlessReality\" here, while the preference is stored as
  // \"vless-reality\".
  s->chooseMode(QStringLiteral("vlessReality"));
  ASSERT_TRUE(waitUntil([&] { return !notices_.isEmpty(); }));
  EXPECT_EQ(notices_, QStringList{QStringLiteral("Режим: Стабильный")});
  EXPECT_EQ(store_.getVpnProtocolPreference(), VpnProtocolPreference::vlessReality);
  EXPECT_FALSE(store_.backends().preferences->contains(QStringLiteral("vpn_protocol_override_preference")));
  EXPECT_EQ(s->modeDescription(), QStringLiteral("Надёжное TCP-соединение"));

  // The same mode again, or a name that is none: nothing.
  test::await(s->changeMode(VpnProtocolPreference::vlessReality));
  s->chooseMode(QStringLiteral("turbo"));
  EXPECT_EQ(notices_.size(), 1);
  // The options in the order offered.
  QStringList order;
  for (const QVariant& option : s->modeOptions()) order << option.toMap().value(QStringLiteral("value")).toString();
  EXPECT_EQ(order, (QStringList{"auto", "hysteria2", "vlessReality", "shadowsocks2022"}));
}

TEST_F(SettingsTest, PromoCodesAnswerWithTheirNotices) {
  // The order of the cases matters, as they share one account. The first code adds days and leaves
  // a 15% discount active; the second is the same code in capitals and counts as used; SALE20 is
  // then refused because of that active discount.
  struct Case {
    const char* code;
    const char* notice;
  } cases[] = {
      {"bonus7sale15", "+7 дн. начислено сразу, скидка 15% активна на ближайшую покупку"},
      {"BONUS7SALE15", "Этот промокод уже был использован."},
      {"SALE20", "У вас уже есть активный скидочный промокод."},
      {"SOLDOUT", "Лимит активаций у этого промокода уже исчерпан."},
      {"NO-SUCH-CODE", "Промокод не найден или уже недействителен."},
  };
  startPieces(&recording_);
  // Without a session the row asks for nothing.
  SettingsController* s = openSettings();
  QSignalSpy asked(s, &SettingsController::promoDialogRequested);
  s->requestPromoCode();
  // Nothing signals that a dialog will not come, so the event loop simply gets 50 ms in which a
  // wrong request would show up.
  QTest::qWait(50);
  EXPECT_EQ(asked.count(), 0);

  signIn();
  s->requestPromoCode();
  ASSERT_TRUE(waitUntil([&] { return asked.count() == 1; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    notices_.clear();
    // The code is sent with spaces around it, as \"  SALE20 \", so each case also checks that it
    // is trimmed. A code of spaces alone, tried after the loop, gives no notice.
    test::await(s->promoActivation(QStringLiteral("  %1 ").arg(QString::fromUtf8(c.code))));
    EXPECT_EQ(notices_, QStringList{QString::fromUtf8(c.notice)});
    EXPECT_FALSE(s->promoBusy());
  }
  notices_.clear();
  test::await(s->promoActivation(QStringLiteral("   ")));
  EXPECT_TRUE(notices_.isEmpty());
}

TEST_F(SettingsTest, AutostartSupportAndLogs) {
  startPieces(&recording_);
  SettingsController* s = openSettings();
  EXPECT_FALSE(s->autostartOn());
  s->setAutostart(true);
  EXPECT_TRUE(WindowsAutostart::isEnabled());
  // Read anew on the next opening.
  SettingsController* again = openSettings();
  // This controller is new and knows nothing of the switch made on the first one, so the value
  // must have been read from the system's autostart entry.
  EXPECT_TRUE(again->autostartOn());
  again->setAutostart(false);
  EXPECT_FALSE(WindowsAutostart::isEnabled());

  again->openSupport();
  ASSERT_EQ(links_.size(), 1);
  EXPECT_EQ(links_[0].scheme(), QStringLiteral("https"));
  again->openLogs();
  EXPECT_EQ(home_->currentSection(), QStringLiteral("logs"));
  // Embedded, the logs open as a section of the home; stand-alone, they open as a page on its
  // navigator.
  again->setEmbedded(false);
  again->openLogs();
  EXPECT_EQ(home_->navigator()->current(), Navigator::Page::Logs);
}

TEST_F(SettingsTest, EditorsStoreTheirListNormalisedOrNothing) {
  startPieces(&recording_);
  SettingsController* s = openSettings();

  // Back discards.
  s->editDomains();
  ASSERT_NE(s->activeEditor(), nullptr);
  EXPECT_EQ(home_->navigator()->current(), Navigator::Page::SplitRules);
  // An index of -1 adds a new entry.
  s->activeEditor()->submitRule(-1, QStringLiteral("dropped.example"));
  s->activeEditor()->discard();
  // Closing takes turns of the event loop, so the editor and the navigator's page are both awaited
  // before the store is checked.
  ASSERT_TRUE(waitUntil([&] { return s->activeEditor() == nullptr && home_->navigator()->current() == Navigator::Page::NoPage; }));
  EXPECT_TRUE(store_.getWindowsSplitTunnelingProfile().bypassDomains.isEmpty());
  EXPECT_TRUE(notices_.isEmpty());

  // Two spellings of one domain stay two in the editor; saving keeps the first.
  s->editDomains();
  SplitRulesEditor* domains = s->activeEditor();
  domains->submitRule(-1, QStringLiteral("Video.Example"));
  domains->submitRule(-1, QStringLiteral(" video.example "));
  EXPECT_EQ(domains->count(), 2);
  domains->save();
  // The notice alone is not enough: the editor must be gone too, or activeEditor() below could
  // still return this one instead of the next.
  ASSERT_TRUE(waitUntil([&] { return !notices_.isEmpty() && s->activeEditor() == nullptr; }));
  EXPECT_EQ(notices_, QStringList{settings_text::kSavedForNextConnection});
  EXPECT_EQ(store_.getWindowsSplitTunnelingProfile().bypassDomains, QList<QString>{"Video.Example"});

  // A folder with an ".exe" name becomes one path.
  s->editApps();
  EXPECT_EQ(home_->navigator()->current(), Navigator::Page::SplitApps);
  SplitRulesEditor* apps = s->activeEditor();
  // A blank folder is refused even with a program name, and no row is added, so the browser entry
  // that follows becomes row 0.
  EXPECT_FALSE(apps->submitApp(-1, QStringLiteral("   "), QStringLiteral("x.exe")));
  EXPECT_TRUE(apps->submitApp(-1, QStringLiteral("C:/Program Files/Browser"), QStringLiteral("browser.exe")));
  EXPECT_EQ(apps->data(apps->index(0), SplitRulesEditor::TitleRole).toString(), QStringLiteral("browser.exe"));
  // In the editor the folder and the name stay apart, as typed. They are joined into one path on
  // saving.
  EXPECT_EQ(apps->data(apps->index(0), SplitRulesEditor::PathRole).toString(), QStringLiteral("C:/Program Files/Browser"));
  apps->save();
  ASSERT_TRUE(waitUntil([&] { return notices_.size() == 2 && s->activeEditor() == nullptr; }));
  const auto stored = store_.getWindowsSplitTunnelingProfile().bypassApps;
  ASSERT_EQ(stored.size(), 1);
  // The separators depend on the platform: backslashes on Windows, unchanged elsewhere. The
  // expected path is built with the same rule so the test holds on both.
  EXPECT_EQ(stored[0].executablePath, QDir::toNativeSeparators(QStringLiteral("C:/Program Files/Browser/browser.exe")));
  EXPECT_EQ(s->appsCountText(), QStringLiteral("1 правил"));

  // Deleting every entry and saving stores an empty list.
  s->editDomains();
  s->activeEditor()->remove(0);
  s->activeEditor()->save();
  // The notices are not cleared in this test: the domains gave the first, the apps the second, and
  // this save gives the third.
  ASSERT_TRUE(waitUntil([&] { return notices_.size() == 3; }));
  EXPECT_TRUE(store_.getWindowsSplitTunnelingProfile().bypassDomains.isEmpty());
}

#ifdef TARLIX_LINUX_HOST

// The host's side of the channel in this process: each message goes to the
// host's own method handler, the reply comes back on the next turn of the
// event loop as it does from a real host.
class HostMessenger : public UiMessenger {
 public:
  explicit HostMessenger(host::HostController& host) : host_(host) {}
  void send(const QString&, const QByteArray& message, ReplyFn reply) override {
    // The view borrows the message's memory without copying it. That is enough because the host
    // handles the message before send() returns.
    const codec::ByteView bytes(reinterpret_cast<const std::uint8_t*>(message.constData()),
                                static_cast<std::size_t>(message.size()));
    const codec::Bytes answer = host::handleNativeMessage(host_, bytes);
    // The answer is copied because it is gone when send() returns, while the timer delivers the
    // reply later.
    const QByteArray replyBytes(reinterpret_cast<const char*>(answer.data()), static_cast<qsizetype>(answer.size()));
    // Passing this as the timer's context drops a pending reply if the messenger is destroyed
    // first.
    QTimer::singleShot(0, this, [reply, replyBytes] { reply(replyBytes); });
  }
  void setHandler(const QString&, Handler) override {}

 private:
  host::HostController& host_;
};

// The host controller needs a tray and a window to talk to. This and NoWindow meet those
// interfaces without showing anything.
struct QuietShell : host::ShellNotify {
  bool addIcon(const host::TrayAppearance&) override { return true; }
  void setVersion() override {}
  void modifyIcon(const host::TrayAppearance&) override {}
  void showBalloon(std::string_view, std::string_view) override {}
  void deleteIcon() override {}
};

struct NoWindow : host::HostWindow {
  void restoreWindow() override {}
  void hideWindow() override {}
  void postClose() override {}
  void sendTrayToggle() override {}
};

// Asks the nft program which tables exist and looks for the kill switch's name. Filters belong to
// a network namespace, so call this while the test is inside its own.
bool killSwitchTablePresent() {
  const auto listed = linuxhost::runProgram(test::nftProgram(), {"list", "tables"});
  return listed.output.find("tarlix_killswitch") != std::string::npos;
}

TEST_F(SettingsTest, KillSwitchTurnedOnWhileConnectedIsReallyArmed) {
  const std::string reason = test::namespaceUnavailableReason();
  // A machine that does not allow namespaces skips the test instead of failing it.
  if (!reason.empty()) GTEST_SKIP() << "network namespaces cannot be used here: " << reason;
  // The process id in the name keeps test runs at the same time apart.
  test::NetNamespace ns("tlxset" + std::to_string(::getpid()));
  ASSERT_TRUE(ns.ok()) << ns.error();
  // Loopback starts down in a new namespace, and the local service is reached over it.
  ASSERT_TRUE(ns.run({"link", "set", "lo", "up"}));
  // A veth pair supplies an interface with the tunnel's name. Such devices come in twos, hence the
  // peer.
  ASSERT_TRUE(ns.run({"link", "add", "TarlixTun", "type", "veth", "peer", "name", "tlxpeer"}));
  ASSERT_TRUE(ns.run({"link", "set", "TarlixTun", "up"}));
  // Everything of this test (service, engine, filters) lives in the namespace.
  test::EnterNamespace inside(ns.name());
  ASSERT_TRUE(inside.ok());

  // Each object here is used by a later one, up to the channel, so the order of declaration is
  // also what keeps them alive long enough.
  linuxhost::NftProgram nft;
  linuxhost::NftFilterEngine filters(nft);
  QuietShell shell;
  linuxhost::LinuxProcessLauncher launcher;
  NoWindow window;
  host::HostController host(filters, shell, launcher, window);
  HostMessenger messenger(host);
  NativeChannel channel(&messenger);

  startPieces(&channel);
  signIn();
  SettingsController* s = openSettings();
  connect();
  EXPECT_FALSE(killSwitchTablePresent());

  test::await(s->changeKillSwitch(true));
  EXPECT_EQ(notices_, QStringList{settings_text::kReconnected});
  ASSERT_EQ(home_->status(), VpnStatus::connected);
  // The host is asked through the same channel the app uses, and the nft listing below then
  // confirms it independently of what the host reports.
  const MethodReply armed = test::await(channel.invokeMethod(QStringLiteral("isKillSwitchEnabled"), QVariant()));
  EXPECT_TRUE(armed.ok());
  EXPECT_EQ(armed.value, QVariant(true));
  EXPECT_TRUE(killSwitchTablePresent());

  // Off again while connected: the reconnection leaves no filters behind.
  test::await(s->changeKillSwitch(false));
  EXPECT_EQ(notices_.last(), settings_text::kReconnected);
  EXPECT_FALSE(killSwitchTablePresent());

  // The clean-up is done here and not left to TearDown(), which runs after this body has ended. By
  // then the channel and the host are destroyed, and the thread has left the namespace, while the
  // home and settings would still point to them.
  settings_.reset();
  home_.reset();
  waitUntil([&] { return !engine_->holdsProcess() && !engine_->isStopping(); });
  test::await(engine_->stop());
  service_->stop();
  // With both pointers null, TearDown() skips the engine and the service.
  service_.reset();
  engine_.reset();
  // The filters go with the namespace; no engine clean-up here, which would
  // reach this user's other engines.
}

#endif

}  // namespace
}  // namespace tarlix
