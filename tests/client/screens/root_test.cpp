/*
 * Checks which root screen the app shows: first as a pure function of three inputs, then through a
 * controller, and last in a loaded view whose skip button is clicked. FakeStore hands its fields
 * to the controller as callbacks, so a test changes a field and the next read or session check
 * returns the new value. Without the development bypass the controller waits until start() has
 * read the onboarding flag; skipping, signing out and logging in then move it between screens. The
 * theme is one shared instance, so a test that changes it has to put it back.
 */
#include "vpn_app.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "quick_view_support.h"
#include "main.h"
#include "tarlix_theme.h"

namespace tarlix {
namespace {

TEST(RootScreen, FirstMatchWins) {
  struct Case {
    bool onboardingSeen;
    bool devBypass;
    // Empty means the session's answer is not known yet. That gives waiting unless an earlier rule
    // has decided: {true, false, nullopt} is waiting, but {true, true, nullopt} is home.
    std::optional<bool> loggedIn;
    RootScreen expected;
  } cases[] = {
      {false, true, true, RootScreen::onboarding}, {false, false, std::nullopt, RootScreen::onboarding},
      {true, true, std::nullopt, RootScreen::home}, {true, true, false, RootScreen::home},
      {true, false, std::nullopt, RootScreen::waiting}, {true, false, true, RootScreen::home},
      {true, false, false, RootScreen::signIn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseRootScreen(c.onboardingSeen, c.devBypass, c.loggedIn), c.expected)
        << c.onboardingSeen << c.devBypass << c.loggedIn.value_or(-1);
  }
}

struct FakeStore {
  bool onboardingSeen = false;
  bool sessionValid = false;
  QString theme = QStringLiteral("dark");
  int sessionChecks = 0;

  // The callbacks capture this store, so it must outlive the controller; the tests declare it
  // first. Their coroutines finish without suspending, which lets a test read the screen right
  // after start().
  RootServices services() {
    RootServices s;
    s.readOnboardingSeen = [this]() -> QCoro::Task<bool> { co_return onboardingSeen; };
    s.storeOnboardingSeen = [this] { onboardingSeen = true; };
    s.readThemeMode = [this]() -> QCoro::Task<QString> { co_return theme; };
    s.checkSession = [this]() -> QCoro::Task<bool> {
      ++sessionChecks;
      co_return sessionValid;
    };
    return s;
  }
};

TEST(RootController, FirstStartShowsOnboardingThenSignIn) {
  FakeStore store;
  VpnAppController root(AppEnv{}, store.services());
  EXPECT_EQ(root.screen(), RootScreen::waiting);  // the flag is not read yet
  root.start();
  ASSERT_EQ(root.screen(), RootScreen::onboarding);
  ASSERT_NE(root.onboarding(), nullptr);
  root.onboarding()->skipPressed();
  EXPECT_TRUE(store.onboardingSeen);
  EXPECT_EQ(root.screen(), RootScreen::signIn);
}

TEST(RootController, SessionLifecycle) {
  FakeStore store;
  store.onboardingSeen = true;
  store.sessionValid = true;
  VpnAppController root(AppEnv{}, store.services());
  root.start();
  ASSERT_EQ(root.screen(), RootScreen::home);
  ASSERT_NE(root.home(), nullptr);

  store.sessionValid = false;
  root.home()->signOut();  // no connection logic attached: the session ends at once
  EXPECT_EQ(root.screen(), RootScreen::signIn);
  // One check came from start(), the second from signing out.
  EXPECT_EQ(store.sessionChecks, 2);

  root.busyStart();
  EXPECT_TRUE(root.isBusy());
  root.loggedIn();
  EXPECT_EQ(root.screen(), RootScreen::home);
  EXPECT_TRUE(root.skipTransition());
  root.transitionSettled();
  EXPECT_FALSE(root.skipTransition());
  EXPECT_FALSE(root.isBusy());
}

TEST(RootController, DevelopmentModeShowsHomeAtOnce) {
  FakeStore store;
  store.onboardingSeen = true;
  AppEnv env;
  env.devAuthBypass = true;
  VpnAppController root(env, store.services());
  // The bypass comes with the environment, so home is shown even before start() has read the flag.
  EXPECT_EQ(root.screen(), RootScreen::home);
  root.start();
  EXPECT_EQ(root.screen(), RootScreen::home);
  EXPECT_EQ(store.sessionChecks, 0);
}

TEST(RootController, ThemeModeFromStore) {
  struct Case {
    const char* stored;
    TarlixTheme::Mode mode;
  } cases[] = {{"light", TarlixTheme::Mode::Light}, {"dark", TarlixTheme::Mode::Dark},
               {"", TarlixTheme::Mode::System}, {"Dark", TarlixTheme::Mode::System}};
  for (const auto& c : cases) {
    FakeStore store;
    store.theme = QString::fromUtf8(c.stored);
    VpnAppController root(AppEnv{}, store.services());
    root.start();
    EXPECT_EQ(TarlixTheme::instance()->mode(), c.mode) << c.stored;
  }
  // The last case leaves the shared theme on System, so Dark is restored for whatever runs next.
  TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
}

TEST(RootView, LoadsAndFollowsTheController) {
  FakeStore store;
  VpnAppController root(AppEnv{}, store.services());
  root.start();
  QQuickView view;
  view.resize(920, 620);
  ASSERT_TRUE(showRootView(view, &root));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(testing::clickItem(view, testing::findItem(view, "onboardingSkip")));
  EXPECT_EQ(root.screen(), RootScreen::signIn);
  QQuickItem* overlay = testing::findItem(view, "busyOverlay");
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(overlay->isVisible());
  root.busyStart();
  EXPECT_TRUE(overlay->isVisible());
}

}  // namespace
}  // namespace tarlix
