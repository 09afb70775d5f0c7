// Renders every screen offscreen in both themes into PNG files for a look by
// eye: $TARLIX_SHOTS_DIR, else /tmp/tarlix-shots. Only checks that each
// screen renders.
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "quick_view_support.h"
#include "settings/settings_shots.h"
#include "screens/home/home_controller.h"
#include "screens/onboarding/onboarding_controller.h"
#include "services/windows_vpn_adapter.h"
#include "screens/updates/update_bar_controller.h"
#include "screens/updates/windows_update_notifier.h"
#include "notice_center.h"
#include "tarlix_theme.h"
#include "vpn_app.h"

namespace tarlix {
namespace {

// The default applies only when the variable is not set. mkpath also creates missing parents and
// accepts a directory that already exists.
QString shotsDir() {
  const QString dir = qEnvironmentVariable("TARLIX_SHOTS_DIR", QStringLiteral("/tmp/tarlix-shots"));
  QDir().mkpath(dir);
  return dir;
}

QImage grab(QQuickView& view) {
  QTest::qWait(400);  // let cross-fades and loaders settle
  return view.grabWindow();
}

// Fills the status that a HomeController reads. The countries come as codes, as names, as short
// forms and as one that does not exist, and one server name is very long, to show how the list
// copes. Without connected, no server is selected and the state stays as it was.
void fillHome(ConnectionStatus& home, bool connected) {
  home.setServers({{"fra", "Frankfurt 2", "", "DE", ""},
                   {"ams", "", "", "Netherlands", ""},
                   {"lon", "London", "", "UK", ""},
                   {"nyc", "New York Premium Node With A Long Name", "", "USA", ""},
                   {"xk", "", "", "XK", ""},
                   {"atl", "Atlantis", "", "Atlantis", ""}});
  if (connected) {
    home.setSelectedServerId(QStringLiteral("fra"));
    home.setState(ConnectionState::Connected);
    home.setProtocolLabel(QStringLiteral("VLESS Reality"));
    home.setEngineLabel(QStringLiteral("Libbox"));
    home.setLatency(42);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so hours, minutes and seconds all have
    // something to show.
    home.setConnectedAt(QDateTime::currentDateTime().addSecs(-3725));
  }
  home.setKillSwitchText(connected ? QStringLiteral("Kill Switch: включён (строгий режим)")
                                   : QStringLiteral("Kill Switch: выключен"));
}

// Engine lines of every colour: errors, warnings and plain lines, and the
// words that look like them but are not (capital first letter only).
void publishEngineLines() {
  const char* lines[] = {
      "INFO[0000] sing-box stand-in, configuration /tmp/tarlix-vpn-Xa81/config.json",
      "WARN[0000] inbound/tun[tun-in]: device creation skipped, continuing without TarlixTun",
      "INFO[0000] outbound/vless[proxy]: server 203.0.113.7:443",
      "INFO[0000] outbound/direct[direct]: ready",
      "INFO[0000] dns: 2 servers, route: 4 rules",
      "INFO[0000] sing-box started",
      "INFO[0002] [3141592 38ms] outbound/vless[proxy]: outbound connection to example.com:443",
      "INFO[0003] [2718281 12ms] outbound/direct[direct]: outbound connection to 192.168.1.10:445",
      "ERROR[0004] [1618033 0ms] outbound/vless[proxy]: read tcp 172.19.0.1:53122: connection reset by peer",
      "INFO[0005] Error words with a capital first letter stay plain",
      "INFO[0006] dns: exchange took longer than usual, a warning in small letters",
      "INFO[0007] traffic: uplink 13800 B, downlink 96400 B, connections 1",
      "INFO[0009] [1414213 204ms] outbound/vless[proxy]: outbound packet connection to 1.1.1.1:53 — "
      "a long line that wraps at the edge of the card so that nothing of it is hidden from view",
      "router: error while matching rule 3: no such outbound",
      "INFO[0010] traffic: uplink 27600 B, downlink 192800 B, connections 2",
  };
  // The stream is shared by the whole process, so each line reaches every receiver connected at
  // that moment, whichever view it belongs to.
  for (const char* line : lines) emit WindowsVpnEngine::globalLogStream()->line(QString::fromUtf8(line));
}

// The lines go out after the load because a signal reaches only receivers that are already
// connected.
std::unique_ptr<QQuickView> loadShellWithLines(HomeController& home, bool lines) {
  auto view = testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&home)}});
  if (lines) publishEngineLines();
  return view;
}

// The parameter is the theme's name. It sets the theme, goes into the store that the root reads,
// and ends the name of each PNG.
class RenderScreens : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderScreens, EveryScreen) {
  const QString theme = QString::fromUtf8(GetParam());
  TarlixTheme::instance()->setModeName(theme);
  // make builds the view only when its turn comes, so a single view of the list exists at a time.
  // prepare is optional and changes the loaded view before the picture is taken.
  struct Shot {
    QString name;
    std::function<std::unique_ptr<QQuickView>()> make;
    std::function<void(QQuickView&)> prepare;
  };
  // The lambdas in the shot lists capture these statuses and the controllers below by reference,
  // so they all have to live until the last shot is taken.
  ConnectionStatus idleStatus, busyStatus, lostStatus, pickerStatus, logsStatus;
  HomeController idle(&idleStatus), busy(&busyStatus);
  fillHome(idleStatus, false);
  fillHome(busyStatus, true);
  // The engine died with the kill switch armed and the reconnect failed.
  HomeController lost(&lostStatus);
  fillHome(lostStatus, false);
  // fillHome() selects a server only when connected, so the lost connection needs its own.
  lostStatus.setSelectedServerId(QStringLiteral("fra"));
  lostStatus.setTrafficBlocked(true);
  lostStatus.setState(ConnectionState::Lost, ConnectionReason::TunnelLost);
  HomeController picker(&pickerStatus);
  fillHome(pickerStatus, true);
  picker.setSection(QStringLiteral("servers"));
  fillHome(logsStatus, true);
  // Three controllers share one status but keep their own section and navigator, so the log view
  // with lines, the empty one and the separate page do not disturb each other.
  HomeController logs(&logsStatus), logsEmpty(&logsStatus), logsPage(&logsStatus);
  for (HomeController* h : {&logs, &logsEmpty, &logsPage}) {
    h->setSection(QStringLiteral("logs"));
  }
  // This one has the log page opened through the navigator on top of the logs section that the
  // other two show.
  logsPage.navigator()->open(Navigator::Page::Logs);
  OnboardingController onboarding1, onboarding3;
  onboarding3.setPageIndex(2);
  // The root without a session: onboarding seen, no token.
  QTemporaryDir storeDir;
  LocalStoreBackends backends = LocalStore::makeBackends(storeDir.path());
  // Only the secure backend is replaced, so no token can come from the machine's own secure
  // storage and the root has no session to resume.
  backends.secure = std::make_shared<MemorySecureStore>();
  LocalStore store(backends);
  store.setOnboardingSeen();
  store.setThemeMode(theme);  // the root applies the stored theme
  RootServices rootServices;
  rootServices.store = store;
  VpnAppController signIn(AppEnv{}, rootServices);
  signIn.start();
  // start() need not reach the sign-in screen before it returns. Without this wait the picture
  // could show an earlier stage.
  ASSERT_TRUE(QTest::qWaitFor([&] { return signIn.screen() == RootScreen::signIn; }, 5000));

  // These entries leave prepare empty, which the loop checks before calling it.
  std::vector<Shot> shots = {
      {"dashboard-disconnected", [&] { return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&idle)}}); }},
      {"dashboard-connected", [&] { return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&busy)}}); }},
      {"dashboard-lost-blocked", [&] { return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&lost)}}); }},
      {"servers", [&] { return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&picker)}}); }},
      {"logs", [&] { return loadShellWithLines(logs, true); }},
      {"logs-empty", [&] { return loadShellWithLines(logsEmpty, false); }},
      {"logs-page", [&] { return loadShellWithLines(logsPage, true); }},
      {"onboarding-1", [&] { return testing::loadScreen("screens/onboarding/OnboardingScreen.qml", {{"controller", QVariant::fromValue(&onboarding1)}}); }},
      {"onboarding-3", [&] { return testing::loadScreen("screens/onboarding/OnboardingScreen.qml", {{"controller", QVariant::fromValue(&onboarding3)}}); }},
      {"root-signin", [&] { return testing::loadScreen("VpnApp.qml", {{"app", QVariant::fromValue(&signIn)}}); }},
  };
  // The update bar in each stage, and the installation overlay.
  const auto home = [&] { return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&idle)}}); };
  // Builds the prepare step of an update shot. mandatory and stage are captured by value because
  // the step runs in the loop below, long after this call has returned. The banner state is set
  // first, then the bar and its controller are looked up, and only then is the stage applied.
  const auto bar = [](bool mandatory, std::function<void(UpdateBarController&)> stage) {
    return [mandatory, stage](QQuickView& view) {
      AppUpdateInfo info;
      info.latestVersion = QStringLiteral("2.1.0");
      info.latestBuild = 260500001;
      info.downloadUrl = QStringLiteral("https://updates.tarlix.app/TarlixVPN-Setup.exe");
      WindowsUpdateNotifier::instance()->set(WindowsUpdateBannerState{info, mandatory});
      QQuickItem* item = testing::findItem(view, QStringLiteral("updateBar"));
      auto* controller = item ? item->property("controller").value<UpdateBarController*>() : nullptr;
      // Leaves only this step, not the test: the picture is still taken and the test goes on,
      // marked as failed.
      ASSERT_NE(controller, nullptr);
      stage(*controller);
    };
  };
  // The two downloading shots differ only in progress: 0.42 is a known share, while 0.0 is the
  // case of an unknown size. The error shot goes back to idle with no progress and a message, and
  // the last three also open the overlay.
  const std::vector<Shot> updateShots = {
      {"update-optional", home, bar(false, [](UpdateBarController&) {})},
      {"update-mandatory", home, bar(true, [](UpdateBarController&) {})},
      {"update-downloading", home, bar(false, [](UpdateBarController& c) { c.setStage(WinUpdateStage::downloading, 0.42); })},
      {"update-downloading-unknown-size", home, bar(false, [](UpdateBarController& c) { c.setStage(WinUpdateStage::downloading, 0.0); })},
      {"update-error", home, bar(false, [](UpdateBarController& c) { c.setStage(WinUpdateStage::idle, std::nullopt, QStringLiteral("Ошибка: Exception: HTTP 404")); })},
      {"update-launching-overlay", home, bar(false, [](UpdateBarController& c) { c.setStage(WinUpdateStage::launchingInstaller, 1.0); c.showInstallOverlay(); })},
      {"update-installing-overlay", home, bar(false, [](UpdateBarController& c) { c.setStage(WinUpdateStage::installing); c.showInstallOverlay(); })},
      {"update-closing-overlay", home, bar(true, [](UpdateBarController& c) { c.setStage(WinUpdateStage::closing); c.showInstallOverlay(); })},
  };
  shots.insert(shots.end(), updateShots.begin(), updateShots.end());
  for (const Shot& shot : shots) {
    auto view = shot.make();
    ASSERT_NE(view->rootObject(), nullptr) << shot.name.toStdString();
    if (shot.prepare) shot.prepare(*view);
    // Notices are shown after the view is loaded and before grab(), so they are in this picture;
    // the clear() at the end of the round keeps them out of the next.
    if (shot.name == QLatin1String("dashboard-connected")) NoticeCenter::instance()->show(QStringLiteral("Не удалось подключиться. Попробуйте снова."));
    if (shot.name == QLatin1String("dashboard-lost-blocked")) {
      NoticeCenter::instance()->show(QStringLiteral("Соединение VPN потеряно. Трафик вне VPN заблокирован."));
    }
    const QImage image = grab(*view);
    ASSERT_FALSE(image.isNull()) << shot.name.toStdString();
    // grabWindow() counts device pixels, so this size expects a scale of 1.
    EXPECT_EQ(image.size(), QSize(920, 620));
    // The name joins shot and theme, as in servers-dark.png, so the two themes do not overwrite
    // each other but a new run replaces the old pictures.
    image.save(shotsDir() + u'/' + shot.name + u'-' + theme + QStringLiteral(".png"));
    NoticeCenter::instance()->clear();
    // The notifier is one instance for the process; without this the banner of one update shot
    // would still be set in the next.
    WindowsUpdateNotifier::instance()->clear();
  }
  // Both homes are declared outside the loop because the settings shots are built from them as the
  // loop goes. These shots have no prepare step, and their size is not checked.
  testing::SettingsShotHome settingsEmpty(false), settingsFull(true);
  for (const testing::SettingsShot& shot : testing::settingsShots(settingsEmpty, settingsFull)) {
    auto view = shot.make();
    ASSERT_NE(view->rootObject(), nullptr) << shot.name.toStdString();
    const QImage image = grab(*view);
    ASSERT_FALSE(image.isNull()) << shot.name.toStdString();
    image.save(shotsDir() + u'/' + shot.name + u'-' + theme + QStringLiteral(".png"));
  }
  // The theme is one instance for the process, so the light run must not leave it light for tests
  // that follow.
  TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
}

INSTANTIATE_TEST_SUITE_P(Themes, RenderScreens, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tarlix
