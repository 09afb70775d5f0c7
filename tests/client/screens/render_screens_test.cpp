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
#include "notice_center.h"
#include "tarlix_theme.h"
#include "vpn_app.h"

namespace tarlix {
namespace {

QString shotsDir() {
  const QString dir = qEnvironmentVariable("TARLIX_SHOTS_DIR", QStringLiteral("/tmp/tarlix-shots"));
  QDir().mkpath(dir);
  return dir;
}

QImage grab(QQuickView& view) {
  QTest::qWait(400);  // let cross-fades and loaders settle
  return view.grabWindow();
}

void fillHome(HomeController& home, bool connected) {
  home.setServers({{"fra", "Frankfurt 2", "", "DE", ""},
                   {"ams", "", "", "Netherlands", ""},
                   {"lon", "London", "", "UK", ""},
                   {"nyc", "New York Premium Node With A Long Name", "", "USA", ""},
                   {"xk", "", "", "XK", ""},
                   {"atl", "Atlantis", "", "Atlantis", ""}});
  if (connected) {
    home.setSelectedServerId(QStringLiteral("fra"));
    home.setStatus(VpnStatus::connected);
    home.setProtocolLabel(QStringLiteral("VLESS Reality"));
    home.setEngineLabel(QStringLiteral("Libbox"));
    home.setLatency(42);
    home.setConnectedAt(QDateTime::currentDateTime().addSecs(-3725));
  }
}

class RenderScreens : public ::testing::TestWithParam<const char*> {};

TEST_P(RenderScreens, EveryScreen) {
  const QString theme = QString::fromUtf8(GetParam());
  TarlixTheme::instance()->setModeName(theme);
  struct Shot {
    QString name;
    std::function<std::unique_ptr<QQuickView>()> make;
  };
  HomeController idle, busy;
  fillHome(idle, false);
  fillHome(busy, true);
  HomeController picker;
  fillHome(picker, true);
  picker.setSection(QStringLiteral("servers"));
  OnboardingController onboarding1, onboarding3;
  onboarding3.setPageIndex(2);
  // The root without a session: onboarding seen, no token.
  QTemporaryDir storeDir;
  LocalStoreBackends backends = LocalStore::makeBackends(storeDir.path());
  backends.secure = std::make_shared<MemorySecureStore>();
  LocalStore store(backends);
  QCoro::waitFor(store.setOnboardingSeen());
  QCoro::waitFor(store.setThemeMode(theme));  // the root applies the stored theme
  RootServices rootServices;
  rootServices.store = store;
  VpnAppController signIn(AppEnv{}, rootServices);
  signIn.start();
  QTest::qWaitFor([&] { return signIn.screen() == RootScreen::signIn; }, 5000);

  const std::vector<Shot> shots = {
      {"dashboard-disconnected", [&] { return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&idle)}}); }},
      {"dashboard-connected", [&] { return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&busy)}}); }},
      {"servers", [&] { return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(&picker)}}); }},
      {"onboarding-1", [&] { return testing::loadScreen("screens/onboarding/OnboardingScreen.qml", {{"controller", QVariant::fromValue(&onboarding1)}}); }},
      {"onboarding-3", [&] { return testing::loadScreen("screens/onboarding/OnboardingScreen.qml", {{"controller", QVariant::fromValue(&onboarding3)}}); }},
      {"root-signin", [&] { return testing::loadScreen("VpnApp.qml", {{"app", QVariant::fromValue(&signIn)}}); }},
  };
  for (const Shot& shot : shots) {
    auto view = shot.make();
    ASSERT_NE(view->rootObject(), nullptr) << shot.name.toStdString();
    if (shot.name == QLatin1String("dashboard-connected")) NoticeCenter::instance()->show(QStringLiteral("Не удалось подключиться. Попробуйте снова."));
    const QImage image = grab(*view);
    ASSERT_FALSE(image.isNull()) << shot.name.toStdString();
    EXPECT_EQ(image.size(), QSize(920, 620));
    image.save(shotsDir() + u'/' + shot.name + u'-' + theme + QStringLiteral(".png"));
    NoticeCenter::instance()->clear();
  }
  testing::SettingsShotHome settingsEmpty(false), settingsFull(true);
  for (const testing::SettingsShot& shot : testing::settingsShots(settingsEmpty, settingsFull)) {
    auto view = shot.make();
    ASSERT_NE(view->rootObject(), nullptr) << shot.name.toStdString();
    const QImage image = grab(*view);
    ASSERT_FALSE(image.isNull()) << shot.name.toStdString();
    image.save(shotsDir() + u'/' + shot.name + u'-' + theme + QStringLiteral(".png"));
  }
  TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
}

INSTANTIATE_TEST_SUITE_P(Themes, RenderScreens, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tarlix
