// The root application against the local service on 127.0.0.1, with a local
// store in a temporary folder.
#include "vpn_app.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>
#include <vector>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "await_task.h"
#include "local_service.h"
#include "main.h"
#include "quick_view_support.h"
#include "services/vpn_api.h"
#include "bootstrap_retry.h"
#include "services/profile_cache.h"
#include "tarlix_theme.h"

namespace tarlix {
namespace {

using test::await;

// Unseen onboarding comes before everything, even a signed-in session. After it the development
// bypass leads home whatever the session state, and only then does the session decide: unknown
// waits, true gives home, false gives sign-in.
TEST(RootScreen, FirstMatchWins) {
  struct Case {
    bool onboardingSeen;
    bool devBypass;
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

// A port on 127.0.0.1 that nobody listens on.
quint16 closedPort() {
  QTcpServer probe;
  // Port 0 lets the system pick a free port; once the probe is closed, connections to that port
  // are refused.
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// Each test gets its own service with an empty database, a client store and a profile cache. Tests
// prepare the store or inject faults first, then build a VpnAppController from env and services(),
// start it and wait with settled() for the session check. The service's log serves to count the
// requests made.
class Root : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    local::ServiceOptions options;
    options.dbPath = QDir(dir.path()).filePath(QStringLiteral("service.db")).toStdString();
    options.log = [this](const std::string& line) {
      // The lock lets the service write its log from another thread while the test reads it in
      // requestsTo().
      std::lock_guard lock(logMutex);
      serviceLog.push_back(line);
    };
    service = std::make_unique<local::LocalService>(options);
    port = service->start(0);
    env.apiBaseUrl = QString::fromStdString(service->baseUrl());
    store = newStore(QStringLiteral("client"));
    // Most tests begin at the session check; those about onboarding replace this store with a new
    // one.
    store->setOnboardingSeen();
    profileCache.clear();
    // The retry unit is global, so it is shortened here to keep retries quick and put back in
    // TearDown.
    setBootstrapRetryUnit(std::chrono::milliseconds(10));
  }
  void TearDown() override {
    setBootstrapRetryUnit(std::chrono::milliseconds(400));
    profileCache.clear();
    // Clients deleted later still hold kept-alive connections, which the
    // service would wait out on stop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Stopped here and not left to the destructor: the log callback uses logMutex and serviceLog,
    // which are declared after service and so are destroyed before it.
    service->stop();
  }

  // Another folder name gives an independent store, as on a fresh installation. The secure part,
  // held by a shared pointer, lives in memory.
  std::optional<LocalStore> newStore(const QString& folder) {
    LocalStoreBackends b = LocalStore::makeBackends(QDir(dir.path()).filePath(folder));
    b.secure = std::make_shared<MemorySecureStore>();
    b.stableDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    return LocalStore(std::move(b));
  }

  // The controller gets a copy of the store, and the tests rely on both copies seeing the same
  // data: they set a token before the start and read afterwards what the controller did with it.
  // The clipboard is read when asked, so a test may set it after this call.
  RootServices services() {
    RootServices s;
    s.store = store;
    s.profile = &profileCache;
    s.clipboard = [this]() -> std::optional<QString> { return clipboard; };
    return s;
  }

  // A session of a new device on the service.
  QString registeredToken(const QString& deviceId = QStringLiteral("test-device-1")) {
    // Registers through the API directly and leaves the client store alone; a test that wants to
    // start signed in has to store the token itself.
    RealVpnApi api(env);
    return await(api.registerDevice(deviceId)).token;
  }

  // The next `count` requests to `path` answer this error.
  void injectFault(const std::string& path, int status, const std::string& code, int count = 1) {
    httplib::Client client("127.0.0.1", port);
    // For "/profile", 404, "user_not_found" and 3 this sends
    // {"faults":{"/profile":{"status":404,"error":"user_not_found","count":3}}}. A count of 0
    // lifts what is left of an earlier fault.
    const nlohmann::json body = {{"faults", {{path, {{"status", status}, {"error", code}, {"count", count}}}}}};
    const auto res = client.Post("/dev/settings", body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Requests the service answered for `path` so far.
  int requestsTo(const std::string& path) {
    std::lock_guard lock(logMutex);
    return int(std::count_if(serviceLog.begin(), serviceLog.end(), [&](const std::string& line) {
      // The spaces make the whole path match, so "/profile" does not count a longer path that
      // begins with it.
      return line.find(" " + path + " ") != std::string::npos;
    }));
  }

  // The login state is empty while the session is being checked, so a value means the check has
  // ended, whichever way. Returns false after 10 seconds without one.
  static bool settled(const VpnAppController& root) {
    return QTest::qWaitFor([&] { return root.isLoggedIn().has_value(); }, 10000);
  }

  QTemporaryDir dir;
  std::unique_ptr<local::LocalService> service;
  int port = 0;
  AppEnv env;
  std::optional<LocalStore> store;
  std::optional<QString> clipboard;
  // The account's last-known profile the roots of a test share.
  ProfileCache profileCache;
  std::mutex logMutex;
  std::vector<std::string> serviceLog;
};

TEST_F(Root, FirstStartShowsOnboardingThenSignIn) {
  store = newStore(QStringLiteral("fresh"));
  {
    // The first controller lives in its own block, so it is gone before the second one starts on
    // the same store.
    VpnAppController root(env, services());
    EXPECT_EQ(root.screen(), RootScreen::waiting);  // onboarding never flashes before the flag is read
    root.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.screen() == RootScreen::onboarding; }, 5000));
    ASSERT_NE(root.onboarding(), nullptr);
    root.onboarding()->skipPressed();
    EXPECT_EQ(root.screen(), RootScreen::signIn);
    EXPECT_EQ(root.onboarding(), nullptr);
    // The screen changes at once but the flag is saved later; the second start below needs it
    // written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->hasSeenOnboarding(); }, 5000));
  }
  // The next start goes straight to the session check.
  VpnAppController again(env, services());
  QSignalSpy screens(&again, &VpnAppController::screenChanged);
  again.start();
  ASSERT_TRUE(settled(again));
  EXPECT_EQ(again.screen(), RootScreen::signIn);
  EXPECT_EQ(again.onboarding(), nullptr);
}

// Only answers that say the session or its account is gone remove the token and lead to sign-in: a
// 401, or the codes user_not_found, account_not_found and invalid_token. Other failures, including
// an unreachable service and a 403 with "unauthorized", keep the token and show home, but without
// a cached profile.
TEST_F(Root, StoredSessionIsCheckedOnceAtStart) {
  const QString valid = registeredToken();
  struct Case {
    const char* name;
    QString token;
    // Injected answer of "/profile": status and code (0: none).
    int status;
    const char* code;
    bool serviceDown;
    RootScreen screen;
    bool tokenKept;
    bool profileCached;
  } cases[] = {
      {"valid", valid, 0, "", false, RootScreen::home, true, true},
      {"refused with 401", QStringLiteral("not-a-session"), 0, "", false, RootScreen::signIn, false, false},
      {"user_not_found", valid, 404, "user_not_found", false, RootScreen::signIn, false, false},
      {"account_not_found", valid, 404, "account_not_found", false, RootScreen::signIn, false, false},
      {"invalid_token without 401", valid, 403, "invalid_token", false, RootScreen::signIn, false, false},
      {"unauthorized", valid, 403, "unauthorized", false, RootScreen::home, true, false},
      {"server error", valid, 500, "internal_error", false, RootScreen::home, true, false},
      {"blocked account", valid, 403, "account_blocked", false, RootScreen::home, true, false},
      {"service down", valid, 0, "", true, RootScreen::home, true, false},
      {"no token", QString(), 0, "", false, RootScreen::signIn, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profileCache.clear();
    // The token is set anew for each case because the store is shared and a refused session has
    // removed it.
    await(store->setToken(c.token.isEmpty() ? std::nullopt : std::optional<QString>(c.token)));
    // Three faults where one request is expected: a retry would meet the same error and show up in
    // the count instead of succeeding.
    if (c.status) injectFault("/profile", c.status, c.code, 3);
    AppEnv caseEnv = env;
    if (c.serviceDown) caseEnv.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    // The log grows over all cases, so only the difference from this count belongs to the current
    // one.
    const int profileRequests = requestsTo("/profile");
    VpnAppController root(caseEnv, services());
    root.start();
    ASSERT_TRUE(settled(root));
    // Asked once, never retried (the service logs a request after its answer).
    const int expected = c.token.isEmpty() || c.serviceDown ? 0 : 1;
    EXPECT_TRUE(QTest::qWaitFor([&] { return requestsTo("/profile") - profileRequests >= expected; }, 5000));
    EXPECT_EQ(requestsTo("/profile") - profileRequests, expected);
    // Lifts the faults not used up, two of three after a single request, so that the next case
    // starts without them.
    if (c.status) injectFault("/profile", c.status, c.code, 0);
    EXPECT_EQ(root.screen(), c.screen);
    EXPECT_EQ(await(store->getToken()), c.tokenKept ? std::optional<QString>(c.token) : std::nullopt);
    EXPECT_EQ(profileCache.get().has_value(), c.profileCached);
    if (c.profileCached) EXPECT_EQ(profileCache.get()->deviceId, QStringLiteral("test-device-1"));
    // The home controller exists exactly when the home screen is chosen.
    EXPECT_EQ(root.home() != nullptr, c.screen == RootScreen::home);
  }
}

TEST_F(Root, ServiceClientsComeFromTheFactory) {
  await(store->setToken(registeredToken()));
  // The configured address leads nowhere, so reaching home with a cached profile proves that the
  // client from makeApi was used. The factory is called once for the session check.
  env.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
  const QString serviceUrl = QString::fromStdString(service->baseUrl());
  int made = 0;
  RootServices s = services();
  // The lambda holds references to made and serviceUrl; both are declared before root and so
  // outlive it.
  s.makeApi = [&] {
    ++made;
    return std::make_shared<RealVpnApi>(serviceUrl, QString());
  };
  VpnAppController root(env, std::move(s));
  root.start();
  ASSERT_TRUE(settled(root));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(root.screen(), RootScreen::home);
  EXPECT_TRUE(profileCache.get().has_value());
}

TEST_F(Root, DeadSessionClearsTheCachedProfile) {
  await(store->setToken(QStringLiteral("not-a-session")));
  ProfileResponse stale;
  stale.id = QStringLiteral("old");
  // A profile left from an earlier session must not survive its end, or the next account could be
  // shown with it.
  profileCache.set(stale);
  VpnAppController root(env, services());
  root.start();
  ASSERT_TRUE(settled(root));
  EXPECT_EQ(root.screen(), RootScreen::signIn);
  EXPECT_FALSE(profileCache.get().has_value());
}

TEST_F(Root, SessionChangedChecksTheSessionAgain) {
  await(store->setToken(registeredToken()));
  VpnAppController root(env, services());
  root.start();
  ASSERT_TRUE(settled(root));
  ASSERT_EQ(root.screen(), RootScreen::home);

  // A sign-out elsewhere: the token is gone, then the hook is called.
  await(store->setToken(std::nullopt));
  root.busyStart();
  // The change ends the busy state at once and makes the login state unknown again, which is why
  // settled() can wait for the new answer.
  root.sessionChanged();
  EXPECT_FALSE(root.isBusy());
  ASSERT_TRUE(settled(root));
  EXPECT_EQ(root.screen(), RootScreen::signIn);
  EXPECT_EQ(root.home(), nullptr);

  // Signing in again.
  root.busyStart();
  // The store holds no token at this point, so home comes from loggedIn() itself and not from
  // another session check. The transition is skipped until the view reports with
  // transitionSettled().
  root.loggedIn();
  EXPECT_EQ(root.screen(), RootScreen::home);
  EXPECT_TRUE(root.skipTransition());
  root.transitionSettled();
  EXPECT_FALSE(root.skipTransition());
  EXPECT_FALSE(root.isBusy());
}

TEST_F(Root, HomeSignOutWithoutConnectionLogicEndsTheSession) {
  await(store->setToken(registeredToken()));
  VpnAppController root(env, services());
  root.start();
  ASSERT_TRUE(settled(root));
  ASSERT_NE(root.home(), nullptr);
  // There is no connection logic here to end the session, so the test removes the token itself;
  // signOut() then has to make the root look at the session again.
  await(store->setToken(std::nullopt));
  root.home()->signOut();
  ASSERT_TRUE(settled(root));
  EXPECT_EQ(root.screen(), RootScreen::signIn);
}

TEST_F(Root, HomeCreatedHookSeesEveryHome) {
  await(store->setToken(registeredToken()));
  RootServices s = services();
  // Declared before root because the hook appends to it by reference.
  QList<HomeController*> homes;
  s.homeCreated = [&](HomeController* home) { homes.append(home); };
  VpnAppController root(env, std::move(s));
  // The services supply neither an engine nor a native channel, so both stay null.
  EXPECT_EQ(root.engine(), nullptr);
  EXPECT_EQ(root.nativeChannel(), nullptr);
  root.start();
  ASSERT_TRUE(settled(root));
  ASSERT_EQ(homes.size(), 1);
  EXPECT_EQ(homes[0], root.home());
}

TEST_F(Root, DevelopmentModeRegistersTheDevice) {
  // A referral code copied before installing is sent with the registration.
  const QString inviterToken = registeredToken(QStringLiteral("inviter-device"));
  RealVpnApi api(env);
  const ReferralInfo referral = await(api.referral(inviterToken));
  // The clipboard holds the whole link, not the bare code, so the code has to be extracted on the
  // way to the registration.
  clipboard = referral.referralUrl;

  env.devAuthBypass = true;
  VpnAppController root(env, services());
  root.start();
  EXPECT_EQ(root.screen(), RootScreen::home);  // at once, while the registration runs
  // The cached profile marks the end of the registration; the login state cannot, since
  // development mode counts as signed in from the start.
  ASSERT_TRUE(QTest::qWaitFor([&] { return profileCache.get().has_value(); }, 10000));
  EXPECT_EQ(root.isLoggedIn(), std::optional<bool>(true));
  const std::optional<QString> token = await(store->getToken());
  ASSERT_TRUE(token.has_value());
  const QString deviceId = await(store->getOrCreateDeviceId());
  // The same device id has to appear in the client store, the cached profile and the service's own
  // answer.
  EXPECT_EQ(profileCache.get()->deviceId, deviceId);
  EXPECT_EQ(await(api.profile(*token)).deviceId, deviceId);
  // The code is used up by the registration and must not stay pending for another one.
  EXPECT_EQ(store->getPendingReferralCode(), std::nullopt);

  httplib::Client client("127.0.0.1", port);
  const auto accounts = client.Get("/dev/accounts");
  ASSERT_TRUE(accounts);
  EXPECT_NE(accounts->body.find(deviceId.toStdString()), std::string::npos);

  // With a stored token nothing is registered again.
  profileCache.clear();
  VpnAppController again(env, services());
  again.start();
  EXPECT_EQ(again.screen(), RootScreen::home);
  // Nothing is expected to happen, so there is no event to wait for; the pause gives an unwanted
  // registration time to replace the token or fill the cache.
  QTest::qWait(100);
  EXPECT_EQ(await(store->getToken()), token);
  EXPECT_FALSE(profileCache.get().has_value());
}

TEST_F(Root, DevelopmentModeWithoutServiceStaysHome) {
  env.devAuthBypass = true;
  env.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
  VpnAppController root(env, services());
  root.start();
  EXPECT_EQ(root.screen(), RootScreen::home);
  // The failed registration turns the login state to false, yet the bypass keeps the home screen,
  // as chooseRootScreen() puts it before the session.
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.isLoggedIn() == std::optional<bool>(false); }, 10000));
  EXPECT_EQ(root.screen(), RootScreen::home);
  EXPECT_EQ(await(store->getToken()), std::nullopt);
  EXPECT_FALSE(profileCache.get().has_value());
}

// At most three attempts are made. Three failures use them all up, two failures leave the third to
// succeed, and a session error ends it after one request because repeating it would not help.
TEST_F(Root, DevelopmentRegistrationIsRetried) {
  env.devAuthBypass = true;
  struct Case {
    const char* name;
    int status;
    const char* code;
    int failures;
    int requests;
    bool signedIn;
  } cases[] = {
      {"fails three times", 503, "service_unavailable", 3, 3, false},
      {"fails twice", 500, "internal_error", 2, 3, true},
      {"session error", 401, "unauthorized", 3, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a token left from the case before, no registration would start at all.
    await(store->setToken(std::nullopt));
    profileCache.clear();
    injectFault("/register", c.status, c.code, c.failures);
    const int before = requestsTo("/register");
    VpnAppController root(env, services());
    root.start();
    // Development mode counts as signed in from the start; the registration
    // ends with a profile or with "not signed in".
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return c.signedIn ? profileCache.get().has_value()
                            : root.isLoggedIn() == std::optional<bool>(false);
        },
        10000));
    // A request is logged only after its answer, so the last one may be missing for a moment after
    // the state has changed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return requestsTo("/register") - before >= c.requests; }, 5000));
    EXPECT_EQ(requestsTo("/register") - before, c.requests);
    EXPECT_EQ(await(store->getToken()).has_value(), c.signedIn);
    EXPECT_EQ(profileCache.get().has_value(), c.signedIn);
    // The session error uses one of its three faults; the rest are lifted here.
    injectFault("/register", c.status, c.code, 0);
  }
}

// A session change while the automatic registration is still retrying starts
// no second registration: the running one brings the session.
TEST_F(Root, SessionChangeDuringDevelopmentRegistrationRegistersOnce) {
  env.devAuthBypass = true;
  // A longer unit than in SetUp keeps the registration between two attempts when sessionChanged()
  // is called.
  setBootstrapRetryUnit(std::chrono::milliseconds(200));
  await(store->setToken(std::nullopt));
  injectFault("/register", 503, "service_unavailable", 2);
  const int before = requestsTo("/register");
  VpnAppController root(env, services());
  root.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo("/register") - before >= 1; }, 5000));
  root.sessionChanged();
  ASSERT_TRUE(QTest::qWaitFor([&] { return profileCache.get().has_value(); }, 10000));
  // Leaves time for a second registration to reach the service, so that the exact count below
  // would reveal it.
  QTest::qWait(500);
  EXPECT_EQ(requestsTo("/register") - before, 3);  // two refused, one accepted
  EXPECT_TRUE(await(store->getToken()).has_value());
  setBootstrapRetryUnit(std::chrono::milliseconds(10));
}

// A missing setting means dark, while a stored text that is not recognised means system. The
// comparison is case-sensitive: "Dark" counts as unknown.
TEST_F(Root, ThemeModeFromStore) {
  struct Case {
    const char* stored;
    TarlixTheme::Mode mode;
  } cases[] = {{"light", TarlixTheme::Mode::Light}, {"dark", TarlixTheme::Mode::Dark},
               {nullptr, TarlixTheme::Mode::Dark}, {"system", TarlixTheme::Mode::System},
               {"Dark", TarlixTheme::Mode::System}, {"", TarlixTheme::Mode::System}};
  for (const auto& c : cases) {
    // A folder for each case keeps a mode stored earlier from being read; the case without a
    // stored value uses "theme-none".
    store = newStore(QStringLiteral("theme-%1").arg(QString::fromUtf8(c.stored ? c.stored : "none")));
    if (c.stored) store->setThemeMode(QString::fromUtf8(c.stored));
    // Starts from a mode other than the expected one, so the wait below cannot succeed before the
    // stored mode has been applied.
    TarlixTheme::instance()->setMode(c.mode == TarlixTheme::Mode::Dark ? TarlixTheme::Mode::Light
                                                                     : TarlixTheme::Mode::Dark);
    VpnAppController root(env, services());
    root.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return TarlixTheme::instance()->mode() == c.mode; }, 5000))
        << (c.stored ? c.stored : "<missing>");
  }
  // The theme is shared by the whole program, so the change is undone for later tests.
  TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
}

// A Qt message handler is a plain function without captures, so what it collects has to live
// outside the test.
QStringList warningsSeen;
void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) warningsSeen.append(message);
}

TEST_F(Root, ViewFollowsTheController) {
  store = newStore(QStringLiteral("view"));
  VpnAppController root(env, services());
  root.start();
  // Declared after root, so the view with its bindings to the controller is destroyed first.
  QQuickView view;
  view.resize(920, 620);
  ASSERT_TRUE(showRootView(view, &root));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(QTest::qWaitFor([&] { return root.screen() == RootScreen::onboarding; }, 5000));
  ASSERT_TRUE(testing::waitUntil([&] { return testing::findItem(view, "onboardingSkip") != nullptr; }));
  // The onboarding fades out after its controller is gone, quietly.
  warningsSeen.clear();
  const QtMessageHandler previous = qInstallMessageHandler(recordWarnings);
  const bool clicked = testing::clickItem(view, testing::findItem(view, "onboardingSkip"));
  // The handler stays in place during the fade-out, when bindings to the onboarding controller
  // that is gone would print their warnings.
  QTest::qWait(400);
  // Restored before the assertions, since a failed ASSERT leaves the test at once and would keep
  // the recorder installed.
  qInstallMessageHandler(previous);
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(warningsSeen.isEmpty()) << warningsSeen.join(u'\n').toStdString();
  ASSERT_TRUE(settled(root));
  EXPECT_EQ(root.screen(), RootScreen::signIn);
  QQuickItem* overlay = testing::findItem(view, "busyOverlay");
  ASSERT_NE(overlay, nullptr);
  EXPECT_FALSE(overlay->isVisible());
  root.busyStart();
  // Checked without waiting: the overlay has to follow the busy state directly.
  EXPECT_TRUE(overlay->isVisible());
}

}  // namespace
}  // namespace tarlix
