// The sign-in screen's messenger-bot login against the local service running
// as a child process: stored challenges, polling, back-off, final errors and
// the display-name dialog.
#include "screens/signin/auth_controller.h"
#include "bootstrap_retry.h"
#include "services/profile_cache.h"
#include "signin_support.h"

#include <QCoro/QCoroTask>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

using namespace tarlix;
using namespace tarlix::testing;
using namespace std::chrono_literals;

namespace {

// Most cases follow one path: a challenge is put into a temporary store, the button or the
// screen's start sets the controller going, and the service's log, the stored challenge, the token
// and the callbacks show what it did. Calls on the controller return before the login ends, so the
// tests wait with eventually(). The service keeps its log and accounts between steps, so log
// counts are compared with one taken earlier and each messenger user gets a new id. The cases at
// the end check error texts, links and names without the service.
std::atomic<int> nextTelegramId{700100000};

// The post-increment hands out each id once, the first being 700100000. A test that needs the same
// user twice keeps the string, as the blocked-account case does.
std::string newTelegramId() { return std::to_string(nextTelegramId++); }

class TelegramLogin : public LocalServiceSuite {
 protected:

  void SetUp() override {
    // A fatal failure in SetUp() makes the test framework skip the test body, so no case runs with
    // a null service.
    ASSERT_NE(service, nullptr);
    makeController();
  }

  // The short default delays let a poll come round several times within a test. Calling this again
  // replaces the controller together with its callbacks, while the store, the counters and the
  // recorded lists stay as they are.
  void makeController(std::chrono::milliseconds notConfirmed = 20ms, std::chrono::milliseconds rateLimited = 20ms) {
    AuthControllerDeps deps;
    deps.store = temp.store;
    const QString base = service->baseUrl();
    // base is copied into the lambda, which is called long after this function has returned.
    deps.makeApi = [base] { return std::make_shared<RealVpnApi>(base, QString()); };
    deps.launch = [this](const QUrl& url, LaunchMode mode) {
      // Recorded before the answer is given, so refused attempts are in the list too. A
      // non-browser launch is refused whatever acceptLaunch says; with acceptLaunch false the
      // browser refuses as well, and the controller has to fall back to the clipboard.
      launched.append({url, mode});
      return acceptLaunch && mode == LaunchMode::externalApplication;
    };
    deps.copyToClipboard = [this](const QString& text) { clipboard = text; };
    deps.now = [this] { return QDateTime::currentDateTime().addMSecs(clockShiftMs); };
    deps.notConfirmedDelay = notConfirmed;
    deps.rateLimitedDelay = rateLimited;
    deps.profileLoaded = [this](const ProfileResponse& profile) { profileCache.set(profile); };
    controller = std::make_unique<AuthController>(AppEnv{base}, deps);
    controller->onLoggedIn = [this] { ++loggedIn; };
    controller->onBusyStart = [this] { ++busyStarts; };
    controller->onBusyEnd = [this] { ++busyEnds; };
    QObject::connect(controller.get(), &AuthController::notice, [this](const QString& text) { notices.append(text); });
  }

  // A challenge made by the service for this store's device, as the button
  // would have stored it.
  TelegramStartResponse startChallenge() {
    const QString deviceId = QCoro::waitFor(temp.store.getOrCreateDeviceId());
    RealVpnApi api(service->baseUrl(), QString());
    return QCoro::waitFor(api.telegramStart(deviceId));
  }

  // A failed ASSERT here ends only this helper, and the calling test goes on to its own wait.
  // Passing an empty name is how two cases bring up the display-name dialog.
  static void confirmInBot(const QString& code, const std::string& telegramId, const QString& name = "Tester") {
    QJsonObject body{{"code", code}, {"telegram_id", QString::fromStdString(telegramId)}, {"alias", "tester"},
                     {"display_name", name}};
    auto result = service->post("/dev/telegram/confirm", jsonText(body));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
  }

  std::optional<PendingTelegramLogin> pending() { return temp.store.getPendingTelegramLogin(); }
  // waitFor() runs a nested event loop until the task is done, so the controller may move on
  // during this call.
  std::optional<QString> token() { return QCoro::waitFor(temp.store.getToken()); }
  bool idle() { return !controller->loading() && !controller->polling(); }

  TempStore temp;
  ProfileCache profileCache;  // the root's, as the sign-in context fills it
  // Held by pointer so that a test can put a controller with other delays in its place.
  std::unique_ptr<AuthController> controller;
  QList<QPair<QUrl, LaunchMode>> launched;
  bool acceptLaunch = true;
  QString clipboard;
  qint64 clockShiftMs = 0;
  QStringList notices;
  int loggedIn = 0, busyStarts = 0, busyEnds = 0;
};

}  // namespace

TEST_F(TelegramLogin, ButtonPollsUntilTheBotConfirmsThenSignsIn) {
  const std::string telegramId = newTelegramId();
  // The service's log only grows in the course of a test, so each expectation is a difference from
  // a count taken just before the action.
  const int startsBefore = service->countLog("/auth/telegram/start");
  // Emptied first, so that a profile found there later must come from this login.
  profileCache.clear();
  controller->loginWithTelegram();
  ASSERT_TRUE(eventually([&] { return !launched.isEmpty() && controller->polling(); }));
  EXPECT_EQ(service->countLog("/auth/telegram/start"), startsBefore + 1);
  EXPECT_TRUE(controller->loading());
  EXPECT_EQ(busyStarts, 1);
  // Two launches were tried, yet the user is told once.
  EXPECT_EQ(notices, QStringList{signin_text::kTelegramOpened});

  // The bot link of the local service is a web link: no deep link; the
  // non-browser launch is refused, the default browser takes it.
  ASSERT_EQ(launched.size(), 2);
  EXPECT_EQ(launched[0].second, LaunchMode::externalNonBrowserApplication);
  EXPECT_EQ(launched[1].second, LaunchMode::externalApplication);
  const QUrl botLink = launched[1].first;
  // The code travels in the link's start parameter and has to be the one stored, since the poll
  // asks about the stored one.
  const QString code = QUrlQuery(botLink).queryItemValue("start");
  ASSERT_FALSE(code.isEmpty());
  ASSERT_TRUE(pending().has_value());
  EXPECT_EQ(pending()->code, code);

  // A few unconfirmed polls first, then the user presses Start in the bot.
  const int unconfirmedBefore = service->countLog("/auth/telegram/confirm 409");
  // Three more refusals show that an unconfirmed answer is followed by another poll and does not
  // end the login.
  ASSERT_TRUE(eventually([&] { return service->countLog("/auth/telegram/confirm 409") >= unconfirmedBefore + 3; }));
  // The last path segment names the bot: a link path of /tg/tarlix_local_bot gives the page
  // /tg/tarlix_local_bot/start.
  const std::string page = "/tg/" + botLink.path().section('/', -1).toStdString() + "/start";
  // The code is percent-encoded because this is a form body, where a plain "+" or "&" would be
  // read as a space or a separator.
  auto pressed = service->post(page, "code=" + QUrl::toPercentEncoding(code).toStdString() + "&telegram_id=" + telegramId +
                                         "&alias=tester&display_name=Tester",
                               "application/x-www-form-urlencoded");
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->status, 200);

  ASSERT_TRUE(eventually([&] { return loggedIn == 1; }));
  EXPECT_TRUE(idle());
  EXPECT_FALSE(pending().has_value());
  ASSERT_TRUE(token().has_value());
  EXPECT_FALSE(token()->isEmpty());
  // Still the single notice: neither the unconfirmed polls nor the success adds one.
  EXPECT_EQ(notices, QStringList{signin_text::kTelegramOpened});
  // The profile fetched after the sign-in is the process-wide one now.
  ASSERT_TRUE(profileCache.get().has_value());
  RealVpnApi api(service->baseUrl(), QString());
  // The profile is fetched again with the stored token, which ties the cache and the token to the
  // same account.
  EXPECT_EQ(profileCache.get()->accountId, QCoro::waitFor(api.profile(*token())).accountId);
  EXPECT_EQ(profileCache.get()->lastAuthProvider, std::optional<QString>(QStringLiteral("telegram")));
}

TEST_F(TelegramLogin, StoredChallengeIsReusedByTheButton) {
  const TelegramStartResponse started = startChallenge();
  temp.store.setPendingTelegramLogin(started.botLink, started.code, started.expiresAt);
  // Taken after startChallenge(), which makes a start request of its own.
  const int startsBefore = service->countLog("/auth/telegram/start");

  controller->loginWithTelegram();
  ASSERT_TRUE(eventually([&] { return controller->polling(); }));
  ASSERT_FALSE(launched.isEmpty());
  // The last entry is the browser attempt; the refused non-browser one comes before it.
  EXPECT_EQ(launched.last().first, QUrl(started.botLink));
  EXPECT_EQ(service->countLog("/auth/telegram/start"), startsBefore);

  confirmInBot(started.code, newTelegramId());
  ASSERT_TRUE(eventually([&] { return loggedIn == 1; }));
  EXPECT_FALSE(pending().has_value());
}

TEST_F(TelegramLogin, LinkNobodyOpensIsCopiedAndThePollEndsAtTheExpiry) {
  acceptLaunch = false;
  const TelegramStartResponse started = startChallenge();
  // The challenge runs out locally a moment after the press.
  temp.store.setPendingTelegramLogin(started.botLink, started.code,
                                                    QDateTime::currentDateTime().addMSecs(300));
  controller->loginWithTelegram();
  // The copied-link notice comes first, so the wait looks at the last notice rather than at
  // whether there is one. With 300 ms to live and 20 ms between polls, several polls fit in before
  // the end.
  ASSERT_TRUE(eventually([&] { return idle() && !notices.isEmpty() && notices.last() == signin_text::kConfirmationTimedOut; }));
  EXPECT_EQ(clipboard, started.botLink);
  EXPECT_EQ(notices, (QStringList{signin_text::kTelegramLinkCopied, signin_text::kConfirmationTimedOut}));
  EXPECT_FALSE(pending().has_value());
  EXPECT_EQ(loggedIn, 0);
  EXPECT_EQ(busyStarts, 1);
  // A timeout must close the busy state just as a success does, or whoever listens would stay
  // busy.
  EXPECT_EQ(busyEnds, 1);
}

TEST_F(TelegramLogin, ExpiredStoredChallengeIsRemovedAtStartWithoutPolling) {
  const TelegramStartResponse started = startChallenge();
  temp.store.setPendingTelegramLogin(started.botLink, started.code,
                                                    QDateTime::currentDateTime().addSecs(-5));
  // Counted without a status, so a confirm request would show up whatever its answer was.
  const int confirmsBefore = service->countLog("/auth/telegram/confirm");
  controller->screenStarted();
  ASSERT_TRUE(eventually([&] { return !pending().has_value(); }));
  // An expired challenge is dropped before the busy state begins, so the user sees neither a
  // spinner nor a notice.
  EXPECT_EQ(busyStarts, 0);
  EXPECT_TRUE(idle());
  EXPECT_EQ(service->countLog("/auth/telegram/confirm"), confirmsBefore);
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(TelegramLogin, ValidStoredChallengePollsAtStartAndResumeAddsNoSecondPoll) {
  const TelegramStartResponse started = startChallenge();
  temp.store.setPendingTelegramLogin(started.botLink, started.code, started.expiresAt);
  controller->screenStarted();
  ASSERT_TRUE(eventually([&] { return controller->polling(); }));
  EXPECT_TRUE(controller->loading());
  EXPECT_EQ(busyStarts, 1);

  // Back from the messenger while the poll runs.
  controller->applicationResumed();
  controller->applicationResumed();
  // That nothing happens cannot be waited for as a condition; 50 ms is more than two poll delays,
  // time enough for a second poll to announce itself.
  QTest::qWait(50);
  EXPECT_EQ(busyStarts, 1);

  confirmInBot(started.code, newTelegramId());
  ASSERT_TRUE(eventually([&] { return loggedIn == 1; }));
  EXPECT_EQ(busyStarts, 1);
  // Going on with a stored challenge only polls; the link is opened again only by the button.
  EXPECT_TRUE(launched.isEmpty());
}

TEST_F(TelegramLogin, RateLimitedPollsBackOffAndGoOn) {
  // Unconfirmed answers would wait for ever here: only the back-off of a
  // refused request may come round again.
  makeController(24h, 30ms);
  const TelegramStartResponse started = startChallenge();
  // Confirmed before the poll starts, so the first request that is not refused signs in. A single
  // unconfirmed answer would put the next poll off by 24 hours and the wait would fail.
  confirmInBot(started.code, newTelegramId());
  temp.store.setPendingTelegramLogin(started.botLink, started.code, started.expiresAt);
  // The next two confirm requests are refused with 429 and the third goes through, which is why
  // exactly two more refusals are expected below.
  auto throttled = service->post("/dev/settings", R"({"throttle": {"/auth/telegram/confirm": 2}})");
  ASSERT_TRUE(throttled);
  ASSERT_EQ(throttled->status, 200) << throttled->body;
  const int refusedBefore = service->countLog("/auth/telegram/confirm 429");

  controller->screenStarted();
  ASSERT_TRUE(eventually([&] { return loggedIn == 1; }));
  EXPECT_EQ(service->countLog("/auth/telegram/confirm 429"), refusedBefore + 2);
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(TelegramLogin, ResetChallengeEndsWithItsNotice) {
  // The service never issued this code, while the local expiry lies ten minutes ahead. The
  // controller therefore has to ask and learn from the answer that the challenge is gone, instead
  // of dropping it as expired.
  temp.store.setPendingTelegramLogin(service->baseUrl() + "/tg/tarlix_local_bot?start=gone",
                                                    QStringLiteral("gone"), QDateTime::currentDateTime().addSecs(600));
  controller->screenStarted();
  ASSERT_TRUE(eventually([&] { return idle() && !notices.isEmpty(); }));
  EXPECT_EQ(notices, QStringList{signin_text::kChallengeNotFound});
  EXPECT_FALSE(pending().has_value());
  EXPECT_EQ(busyStarts, 1);
  EXPECT_EQ(busyEnds, 1);
}

TEST_F(TelegramLogin, BlockedAccountIsToldInTheServiceWords) {
  // The messenger user's account exists (signed in elsewhere) and is blocked.
  const std::string telegramId = newTelegramId();
  {
    // A second store stands for another device with an id of its own. Confirming there creates the
    // account, and the block then finds it by that device id.
    TempStore other;
    const QString otherDevice = QCoro::waitFor(other.store.getOrCreateDeviceId());
    RealVpnApi api(service->baseUrl(), QString());
    const TelegramStartResponse first = QCoro::waitFor(api.telegramStart(otherDevice));
    confirmInBot(first.code, telegramId);
    QCoro::waitFor(api.telegramConfirm(first.code, otherDevice));
    auto blocked = service->post("/dev/accounts/block", jsonText(QJsonObject{{"device_id", otherDevice},
                                                                              {"message", "Аккаунт заблокирован: проверка"}}));
    ASSERT_TRUE(blocked);
    ASSERT_EQ(blocked->status, 200) << blocked->body;
  }
  const TelegramStartResponse started = startChallenge();
  confirmInBot(started.code, telegramId);
  temp.store.setPendingTelegramLogin(started.botLink, started.code, started.expiresAt);
  controller->screenStarted();
  ASSERT_TRUE(eventually([&] { return idle() && !notices.isEmpty(); }));
  // The service's own message is shown unchanged, with no prefix and no error code.
  EXPECT_EQ(notices, QStringList{"Аккаунт заблокирован: проверка"});
  EXPECT_FALSE(pending().has_value());
  EXPECT_FALSE(token().has_value());
}

TEST_F(TelegramLogin, UnavailableMessengerSignInAtTheButton) {
  auto off = service->post("/dev/settings", R"({"telegram_enabled": false})");
  ASSERT_TRUE(off);
  ASSERT_EQ(off->status, 200) << off->body;
  controller->loginWithTelegram();
  ASSERT_TRUE(eventually([&] { return idle() && !notices.isEmpty(); }));
  // Switched on again before the results are checked, because other cases use the same service and
  // need the messenger sign-in.
  service->post("/dev/settings", R"({"telegram_enabled": true})");
  EXPECT_EQ(notices, QStringList{signin_text::kTelegramNotConfigured});
  EXPECT_TRUE(launched.isEmpty());
  EXPECT_EQ(busyEnds, 1);
}

TEST_F(TelegramLogin, UnreachableServiceAtTheButton) {
  // Built by hand instead of through makeController(): the address is a loopback port where no
  // service is expected to answer, and the busy and login callbacks stay unset, so the controller
  // has to manage without them.
  AuthControllerDeps deps;
  deps.store = temp.store;
  deps.makeApi = [] { return std::make_shared<RealVpnApi>(QStringLiteral("http://127.0.0.1:9"), QString()); };
  deps.launch = [](const QUrl&, LaunchMode) { return true; };
  AuthController offline(AppEnv{}, deps);
  QStringList shown;
  QObject::connect(&offline, &AuthController::notice, [&](const QString& text) { shown.append(text); });
  offline.loginWithTelegram();
  // Waiting for loading() to fall relies on the press having raised it before loginWithTelegram()
  // returned.
  ASSERT_TRUE(eventually([&] { return !offline.loading(); }));
  EXPECT_EQ(shown, QStringList{signin_text::kTelegramStartFailed});
}

TEST_F(TelegramLogin, DisplayNameIsAskedOnceAndShortNamesAreRefused) {
  const TelegramStartResponse started = startChallenge();
  confirmInBot(started.code, newTelegramId(), QString());
  temp.store.setPendingTelegramLogin(started.botLink, started.code, started.expiresAt);
  QStringList refusals;
  QObject::connect(controller.get(), &AuthController::displayNameDialogChanged, controller.get(), [&] {
    // The signal also comes when the error text changes and when the dialog closes. Without this
    // guard every refused name would queue another round of submissions.
    if (!controller->displayNameDialogOpen() || !controller->displayNameError().isEmpty()) return;
    // Queued so that the names are submitted after the controller has finished emitting, not from
    // inside its own signal.
    QMetaObject::invokeMethod(controller.get(), [&] {
      // The first name has no characters and the second only one once trimmed; both are below the
      // minimum of two.
      for (const QString& name : {QStringLiteral(""), QStringLiteral("  A  ")}) {
        EXPECT_FALSE(controller->submitDisplayName(name));
        refusals.append(controller->displayNameError());
      }
      EXPECT_TRUE(controller->submitDisplayName(QStringLiteral("  Иван  ")));
    }, Qt::QueuedConnection);
  });
  controller->screenStarted();
  ASSERT_TRUE(eventually([&] { return loggedIn == 1; }));
  // Exactly two refusals also show that the queued block ran once, so the dialog was opened once.
  EXPECT_EQ(refusals, (QStringList{signin_text::kDisplayNameTooShort, signin_text::kDisplayNameTooShort}));
  RealVpnApi api(service->baseUrl(), QString());
  const ProfileResponse profile = QCoro::waitFor(api.profile(*token()));
  // The name reached the service without the spaces typed around it.
  EXPECT_EQ(profile.displayName, QStringLiteral("Иван"));
}

TEST_F(TelegramLogin, DismissedDisplayNameKeepsTheTokenAndTheScreen) {
  const TelegramStartResponse started = startChallenge();
  confirmInBot(started.code, newTelegramId(), QString());
  temp.store.setPendingTelegramLogin(started.botLink, started.code, started.expiresAt);
  QObject::connect(controller.get(), &AuthController::displayNameDialogChanged, controller.get(), [&] {
    if (controller->displayNameDialogOpen()) {
      QMetaObject::invokeMethod(controller.get(), [&] { controller->dismissDisplayName(); }, Qt::QueuedConnection);
    }
  });
  controller->screenStarted();
  // loggedIn stays at zero on this path, so the end of the busy state is the event to wait for.
  ASSERT_TRUE(eventually([&] { return busyEnds == 1; }));
  EXPECT_EQ(loggedIn, 0);
  EXPECT_FALSE(controller->loading());
  // The token is stored before the name is asked for, and dismissing the dialog does not take it
  // back.
  EXPECT_TRUE(token().has_value());
}

TEST(TelegramNotices, ErrorTables) {
  struct Case {
    QString code;
    std::optional<int> status;
    QString start;    // at the button
    QString confirm;  // while polling
  };
  // A code without a text of its own ends differently on the two sides: at the button http_500
  // gives the general start failure, while polling puts the code itself into the notice. The
  // timeout row has no status because no HTTP answer arrived.
  const Case cases[] = {
      {"telegram_auth_not_configured", 503, signin_text::kTelegramNotConfigured, "Ошибка Telegram входа: telegram_auth_not_configured"},
      {"device_limit_reached", 403, signin_text::kDeviceLimit, signin_text::kDeviceLimit},
      {"client_key_required", 401, signin_text::kApiAccess, "Ошибка Telegram входа: client_key_required"},
      {"forbidden", 403, signin_text::kApiAccess, "Ошибка Telegram входа: forbidden"},
      {"timeout", std::nullopt, signin_text::kServerTimeout, "Ошибка Telegram входа: timeout"},
      {"account_blocked", 403, signin_text::kTelegramStartFailed, "blocked by the service"},
      {"active_account_switch_forbidden", 409, signin_text::kTelegramStartFailed, signin_text::kAccountExists},
      {"challenge_expired", 410, signin_text::kTelegramStartFailed, signin_text::kChallengeExpired},
      {"challenge_not_found", 404, signin_text::kTelegramStartFailed, signin_text::kChallengeNotFound},
      {"http_500", 500, signin_text::kTelegramStartFailed, "Ошибка Telegram входа: http_500"},
  };
  for (const Case& c : cases) {
    // Every row carries the same service message, so its appearing only for account_blocked shows
    // that other codes ignore it.
    const VpnApiException error(c.code, QStringLiteral("blocked by the service"), c.status);
    EXPECT_EQ(telegramStartErrorNotice(&error), c.start) << c.code.toStdString();
    EXPECT_EQ(telegramConfirmErrorNotice(error), c.confirm) << c.code.toStdString();
  }
  // Null stands for a failure that brought no service error with it.
  EXPECT_EQ(telegramStartErrorNotice(nullptr), signin_text::kTelegramStartFailed);
}

TEST(TelegramLinks, LaunchAttempts) {
  struct Case {
    QString link;
    QStringList urls;  // in order; the modes follow the fixed pattern
  };
  // A messenger host puts a tg: link first, then the web link twice, for a non-browser app and for
  // the browser. The deep link takes just the first path segment and leaves out an empty start,
  // while the web link keeps both. A link with no bot name, or with t.me only in its path, gets
  // the two web attempts; text that is no web link gets none.
  const Case cases[] = {
      {"https://t.me/tarlix_bot?start=abc123",
       {"tg://resolve?domain=tarlix_bot&start=abc123", "https://t.me/tarlix_bot?start=abc123",
        "https://t.me/tarlix_bot?start=abc123"}},
      {"https://TELEGRAM.me/tarlix_bot/extra",
       {"tg://resolve?domain=tarlix_bot", "https://telegram.me/tarlix_bot/extra", "https://telegram.me/tarlix_bot/extra"}},
      {"https://t.me/tarlix_bot?start=", {"tg://resolve?domain=tarlix_bot", "https://t.me/tarlix_bot?start=", "https://t.me/tarlix_bot?start="}},
      {"https://t.me/", {"https://t.me/", "https://t.me/"}},
      {"http://127.0.0.1:8787/tg/bot?start=x", {"http://127.0.0.1:8787/tg/bot?start=x", "http://127.0.0.1:8787/tg/bot?start=x"}},
      {"https://example.com/t.me/bot", {"https://example.com/t.me/bot", "https://example.com/t.me/bot"}},
      {"", {}},
      {"no link at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    const auto attempts = telegramLaunchAttempts(c.link);
    QStringList urls;
    // QUrl writes the host in lower case, which is why TELEGRAM.me is expected as telegram.me.
    for (const auto& attempt : attempts) urls.append(QUrl(attempt.first).toString());
    EXPECT_EQ(urls, c.urls);
    if (attempts.size() >= 2) {
      EXPECT_EQ(attempts.last().second, LaunchMode::externalApplication);
      for (qsizetype i = 0; i + 1 < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i].second, LaunchMode::externalNonBrowserApplication);
      }
    }
  }
}

TEST(TelegramLinks, FirstAcceptingAttemptWinsAndThrowingOnesAreSkipped) {
  AuthControllerDeps deps;
  QList<QUrl> tried;
  deps.launch = [&](const QUrl& url, LaunchMode) {
    tried.append(url);
    // The throw counts as a refusal. The next attempt, the web link for a non-browser app, is
    // accepted, so the browser is never tried and two URLs are recorded.
    if (url.scheme() == "tg") throw std::runtime_error("no handler");
    return true;
  };
  AuthController controller(AppEnv{}, deps);
  EXPECT_TRUE(controller.openTelegramBotLink("https://t.me/tarlix_bot?start=1"));
  EXPECT_EQ(tried.size(), 2);
  // The launcher accepts anything but a tg: link, so false here means that no attempt was accepted
  // for this text.
  EXPECT_FALSE(controller.openTelegramBotLink("::::"));
}

TEST(DisplayName, Check) {
  struct Case {
    QString name;
    bool refused;
  };
  // The length is taken after trimming and counted in characters, not bytes: "Я " leaves one
  // letter and is refused although it takes two bytes in UTF-8, while "ab" just reaches the
  // minimum.
  const Case cases[] = {{"", true}, {"   ", true}, {" a ", true}, {"ab", false}, {"  Иван ", false}, {"Я ", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(displayNameProblem(c.name), c.refused ? signin_text::kDisplayNameTooShort : QString()) << c.name.toStdString();
  }
}
