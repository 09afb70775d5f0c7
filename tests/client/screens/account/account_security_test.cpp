// "Способы входа" against the local service: linking Telegram through the
// bot page and Google in a headless browser, unlinking, and deleting the
// account through Telegram (cancelled, or confirmed).
#include "screens/account/account_security_controller.h"

#include "account_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

namespace tarlix {
namespace {
using namespace testing;

// Runs the real controller against the in-process service while the test plays everything outside
// it: browser, bot user, clipboard and the person who answers questions. A test calls signIn()
// first so that a token is stored, then open(), which builds the controller and waits out its
// loading, then one action. Actions finish later on the event loop, so each step waits with
// eventually() for an open question, a notice or the end of busy(). Notices pile up in one list
// for the whole test, which is why tests clear it or count it. The last test needs none of this
// and checks the text functions alone.
quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

class AccountSecurityTest : public AccountFixture {
 protected:
  // The controller goes first: it was built on the home screen, and its callbacks capture this
  // fixture, while the base TearDown() destroys that home screen and stops the service. The
  // browsers are ended before that too, as their pages and profiles lie in the temporary folder;
  // the wait of up to 5 seconds lets each process exit before its object is deleted.
  void TearDown() override {
    controller.reset();
    for (QProcess* browser : browsers) {
      browser->kill();
      browser->waitForFinished(5000);
      delete browser;
    }
    AccountFixture::TearDown();
  }

  // The page's controller; `browser` stands in for the system browser.
  AccountSecurityController* open(UrlLauncher browser = {}) {
    AccountSecurityDeps deps;
    // The probe socket closes when freePort() returns, so the port is free again for whoever
    // listens on the redirect address. The address must be in env before makeHome() below hands
    // env to the screen.
    env.googleDesktopRedirectUri = QStringLiteral("http://127.0.0.1:%1/google-auth-callback").arg(freePort());
    // Without a `browser` argument the launcher reports failure, so a test that links Google has
    // to pass its own.
    deps.google = GoogleAuthTokenProvider::Options{baseUrl() + "/oauth/google/authorize", 60s,
                                                   browser ? browser : UrlLauncher([](const QUrl&) { return false; })};
    // The bot link is opened "in the browser" by a user who presses Start.
    deps.launch = [this](const QUrl& url, LaunchMode mode) {
      // Recorded before any check, so refused attempts count as well: one successful link leaves
      // two entries.
      launches.append({url, mode});
      // Returning false makes the controller try its next way out: another launch mode first, then
      // the clipboard.
      if (!botReachable || mode != LaunchMode::externalApplication || url.scheme() != QLatin1String("http")) return false;
      // Both requests to the bot page block, so Start has already been pressed when the launch
      // reports success, and the question can be answered right away.
      return pressStartInBot(url, std::to_string(telegramId));
    };
    // Nothing is processed between construction and the two connections, so a notice delivered
    // later by the event loop is not lost. Both signals fill one list in order of arrival.
    controller = std::make_unique<AccountSecurityController>(makeHome(), deps);
    QObject::connect(controller.get(), &AccountSecurityController::notice,
                     [this](const QString& text) { notices.append(text); });
    QObject::connect(controller.get(), &AccountSecurityController::queuedNotice,
                     [this](const QString& text) { notices.append(text); });
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a pointer.
    EXPECT_TRUE(eventually([&] { return !controller->loading(); }));
    return controller.get();
  }

  // Answers the next question once it is asked.
  void answer(bool yes) {
    // A failed ASSERT leaves only this helper. The question then stays unanswered and the calling
    // test runs on to its own next check.
    ASSERT_TRUE(eventually([&] { return controller->confirmation()->isOpen(); }));
    controller->confirmation()->answer(yes);
  }

  // Needs botReachable to be true, as the yes is accepted only after Start was pressed. It leaves
  // the notice "Telegram привязан" behind, so callers that compare notices clear the list
  // afterwards.
  void linkTelegram() {
    controller->linkTelegram();
    answer(true);
    ASSERT_TRUE(eventually([&] { return !controller->busy() && controller->telegramLinked(); }))
        << notices.join(" | ").toStdString();
  }

  // Plays the user on the Google consent page. The page is fetched here, given a script that fills
  // in the email and presses "allow", saved to disk and opened in a headless Chromium, which then
  // submits the form to the service by itself. True means only that the process started; whether
  // linking worked shows in the controller.
  bool openInChromium(const QUrl& url, const QString& email) {
    const QString chromium =
        QStandardPaths::findExecutable(qEnvironmentVariable("TARLIX_CHROMIUM", QStringLiteral("chromium")));
    if (chromium.isEmpty()) return false;
    // The client is already bound to the service's host, so only path and query are passed. The
    // query stays percent-encoded, or an address inside a parameter could break it apart.
    auto page = http->Get((url.path() + "?" + url.query(QUrl::FullyEncoded)).toStdString().c_str());
    if (!page || page->status != 200) return false;
    QString html = QString::fromStdString(page->body);
    // The page is opened from a file, where a relative form address would resolve to the local
    // disk; the base element points it back at the service.
    html.replace("<head>", "<head><base href=\"" + baseUrl() + "/\">");
    // Appended at the end so that the form exists when the script runs. The email lands inside a
    // single-quoted script string and must not contain a quote.
    html += QStringLiteral("<script>document.querySelector('input[name=email]').value='%1';"
                           "document.querySelector('button[value=allow]').click();</script>")
                .arg(email);
    // browsers.size() numbers the files: the first call uses google-0.html and chromium-0, the
    // second google-1.html and chromium-1. The browser may be appended only after both names are
    // made.
    const QString path = dir.filePath(QStringLiteral("google-%1.html").arg(browsers.size()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0) return false;
    file.close();
    auto* browser = new QProcess;
    browser->setProgram(chromium);
    // A profile folder of its own keeps the process independent; with a shared one Chromium would
    // pass the address to an instance already running and exit.
    browser->setArguments({"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--disable-quic", "--user-data-dir=" + dir.filePath(QStringLiteral("chromium-%1").arg(browsers.size())),
                           QUrl::fromLocalFile(path).toString()});
    browser->setProcessChannelMode(QProcess::MergedChannels);
    browser->start();
    // Stored before the start is confirmed, so TearDown() also deletes a browser that failed to
    // start.
    browsers.append(browser);
    return browser->waitForStarted(10000);
  }

  std::unique_ptr<AccountSecurityController> controller;
  QList<QPair<QUrl, LaunchMode>> launches;
  QList<QProcess*> browsers;
  int telegramId = nextTelegramId++;
  // Read at each launch, so a test can change it after open().
  bool botReachable = true;
};

TEST_F(AccountSecurityTest, LinksTelegramThroughTheBotPage) {
  signIn();
  open();
  ASSERT_TRUE(controller->hasMethods());
  EXPECT_EQ(controller->telegramTitle(), QStringLiteral("Привязать Telegram"));
  EXPECT_EQ(controller->telegramSubtitle(), QStringLiteral("Не привязан"));
  EXPECT_EQ(controller->deletionMethodsText(), QStringLiteral("Нет привязанного способа: привяжите Google или Telegram"));

  controller->linkTelegram();
  ASSERT_TRUE(eventually([&] { return controller->confirmation()->isOpen(); }));
  EXPECT_TRUE(controller->busy());
  EXPECT_EQ(controller->confirmation()->title(), QStringLiteral("Привязать Telegram"));
  EXPECT_EQ(controller->confirmation()->confirmText(), QStringLiteral("Подтвердить"));
  EXPECT_FALSE(controller->confirmation()->dangerous());
  // The service's bot page is no public messenger host: the link itself,
  // first past the browser (refused), then in it.
  ASSERT_EQ(launches.size(), 2);
  EXPECT_EQ(launches[0].second, LaunchMode::externalNonBrowserApplication);
  EXPECT_EQ(launches[1].second, LaunchMode::externalApplication);
  controller->confirmation()->answer(true);
  ASSERT_TRUE(eventually([&] { return !controller->busy(); }));
  EXPECT_EQ(notices, QStringList{QStringLiteral("Telegram привязан")});
  EXPECT_EQ(controller->telegramTitle(), QStringLiteral("Telegram"));
  // "tester" is the default alias of pressStartInBot(), which sends an empty display name.
  EXPECT_EQ(controller->telegramSubtitle(), QStringLiteral("tester"));
  EXPECT_EQ(controller->deletionMethodsText(), QStringLiteral("Telegram"));

  // A tap on the linked tile makes no request.
  const int starts = countLog("/account/auth-methods/telegram/start");
  // The log already holds the start request of the first link, hence the comparison with a count
  // taken just before. The notice is the second one, after "Telegram привязан".
  controller->linkTelegram();
  ASSERT_TRUE(eventually([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices.last(), QStringLiteral("Сначала отвяжите текущий Telegram"));
  EXPECT_EQ(countLog("/account/auth-methods/telegram/start"), starts);
}

TEST_F(AccountSecurityTest, BotLinkThatOpensNowhereIsCopied) {
  signIn();
  open();
  botReachable = false;  // no application takes the link
  controller->linkTelegram();
  // The question comes up even though no application took the link. Nobody pressed Start, so the
  // answer is no, and the copied link is the only notice.
  answer(false);
  ASSERT_TRUE(eventually([&] { return !controller->busy(); }));
  ASSERT_EQ(copied.size(), 1);
  EXPECT_TRUE(copied[0].contains(QStringLiteral("/tg/tarlix_local_bot?start=")));
  EXPECT_EQ(notices, QStringList{QStringLiteral("Ссылка на Telegram скопирована в буфер.")});
  EXPECT_FALSE(controller->telegramLinked());
}

TEST_F(AccountSecurityTest, UnlinkOfTheLastMethodIsRefused) {
  signIn();
  open();
  linkTelegram();
  EXPECT_FALSE(controller->telegramUnlinkShown()) << "the only method cannot be unlinked";
  notices.clear();
  // Called directly, past the hidden button. The question is still asked, and the refusal comes
  // only after a yes.
  controller->unlinkTelegram();
  ASSERT_TRUE(eventually([&] { return controller->confirmation()->isOpen(); }));
  EXPECT_EQ(controller->confirmation()->title(), QStringLiteral("Отвязать Telegram?"));
  EXPECT_TRUE(controller->confirmation()->dangerous());
  controller->confirmation()->answer(true);
  ASSERT_TRUE(eventually([&] { return !notices.isEmpty() && !controller->busy(); }));
  EXPECT_EQ(notices, QStringList{QStringLiteral("Нельзя отвязать последний способ входа")});
  EXPECT_TRUE(controller->telegramLinked());
}

TEST_F(AccountSecurityTest, LinksGoogleInChromiumThenUnlinksTelegram) {
  ASSERT_FALSE(QStandardPaths::findExecutable(qEnvironmentVariable("TARLIX_CHROMIUM", "chromium")).isEmpty())
      << "Chromium is not installed (Debian package 'chromium', scripts/packages/signin.txt)";
  signIn();
  open([this](const QUrl& url) { return openInChromium(url, QStringLiteral("linker%1@tarlix.local").arg(telegramId)); });
  // Telegram has to be linked first: with Google as a second method it may be unlinked below,
  // which the previous test shows is refused for a single one.
  linkTelegram();
  notices.clear();
  controller->linkGoogle();
  ASSERT_TRUE(eventually([&] { return !controller->busy(); })) << notices.join(" | ").toStdString();
  EXPECT_EQ(notices, QStringList{QStringLiteral("Google привязан")});
  EXPECT_EQ(controller->googleTitle(), QStringLiteral("Google"));
  EXPECT_EQ(controller->googleSubtitle(), QStringLiteral("Привязан, можно отвязать"));
  EXPECT_TRUE(controller->telegramUnlinkShown());
  EXPECT_EQ(controller->deletionMethodsText(), QStringLiteral("Google, Telegram"));

  controller->unlinkTelegram();
  answer(true);
  ASSERT_TRUE(eventually([&] { return notices.size() == 2 && !controller->busy(); }));
  EXPECT_EQ(notices.last(), QStringLiteral("Telegram отвязан"));
  EXPECT_FALSE(controller->telegramLinked());
}

TEST_F(AccountSecurityTest, CancelEndsTheWaitForTheBrowserAtOnce) {
  signIn();
  bool launched = false;
  // The assignment also yields true, so the launch counts as successful while no redirect ever
  // arrives.
  open([&](const QUrl&) { return launched = true; });  // a browser tab that never answers
  controller->linkGoogle();
  ASSERT_TRUE(eventually([&] { return controller->googleWait()->waiting(); }));
  EXPECT_TRUE(launched);
  controller->googleWait()->cancel();
  ASSERT_TRUE(eventually([&] { return !controller->busy(); }));
  EXPECT_FALSE(controller->googleWait()->waiting());
  EXPECT_EQ(notices, QStringList{QStringLiteral("Вход через Google отменен")});
  EXPECT_EQ(countLog("/account/auth-methods/google/link"), 0);
}

TEST_F(AccountSecurityTest, DeletionThroughTelegramCancelledChangesNothing) {
  signIn();
  open();
  linkTelegram();
  notices.clear();
  controller->deleteAccount();
  ASSERT_TRUE(eventually([&] { return controller->confirmation()->isOpen(); }));
  EXPECT_EQ(controller->confirmation()->title(), QStringLiteral("Удалить аккаунт?"));
  EXPECT_EQ(controller->confirmation()->confirmText(), QStringLiteral("Продолжить"));
  controller->confirmation()->answer(true);
  ASSERT_TRUE(eventually([&] { return controller->deleteSheetOpen(); }));
  EXPECT_EQ(controller->deleteSheetMethods(), QStringList{QStringLiteral("telegram")});
  controller->chooseDeleteMethod(QStringLiteral("telegram"));
  // Checked without running the event loop in between: the choice itself closes the sheet, before
  // the second question appears.
  EXPECT_FALSE(controller->deleteSheetOpen());
  ASSERT_TRUE(eventually([&] { return controller->confirmation()->isOpen(); }));
  EXPECT_EQ(controller->confirmation()->title(), QStringLiteral("Подтвердить удаление через Telegram"));
  EXPECT_EQ(controller->confirmation()->confirmText(), QStringLiteral("Удалить аккаунт"));
  controller->confirmation()->answer(false);
  ASSERT_TRUE(eventually([&] { return !controller->busy(); }));

  // countLog() looks for a substring, so zero also rules out DELETE requests to paths below
  // /account.
  EXPECT_EQ(countLog("DELETE /account"), 0);
  // Three places must be untouched: the stored token, the session and, through a fresh profile
  // request, the account in the service.
  EXPECT_EQ(await(store.getToken()), std::optional<QString>(token));
  EXPECT_EQ(sessionsEnded, 0);
  EXPECT_NO_THROW(await(RealVpnApi(baseUrl(), QString()).profile(token))) << "the account is still there";
  EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();
}

TEST_F(AccountSecurityTest, SignOutWithoutConnectionEndsTheSession) {
  signIn();
  open();
  // Opened so that the last check can show sign-out leaving the page.
  home->navigator()->open(Navigator::Page::AccountSecurity);
  controller->signOut();
  ASSERT_TRUE(eventually([&] { return sessionsEnded == 1; }));
  EXPECT_FALSE(await(store.getToken()).has_value());
  EXPECT_FALSE(profileCache.get().has_value());
  EXPECT_EQ(home->navigator()->current(), Navigator::Page::NoPage);
}

TEST(AccountSecurityTexts, NoticesAndSubtitles) {
  // Each row sends one error code through all four functions. A code foreign to an action falls
  // back to its general text: "challenge_expired" has its own text when linking Telegram, but
  // gives kDeleteTelegramFailed when deleting.
  struct Case {
    const char* code;
    QString linkTelegram, linkGoogle, deleteTelegram, deleteGoogle;
  } cases[] = {
      {"telegram_unlink_required", security_text::kTelegramUnlinkFirst, security_text::kGoogleLinkFailed,
       security_text::kDeleteTelegramFailed, security_text::kDeleteFailed},
      {"account_already_linked_to_other_telegram", security_text::kUsedByOtherProfile, security_text::kGoogleLinkFailed,
       security_text::kDeleteTelegramFailed, security_text::kDeleteFailed},
      {"challenge_not_confirmed", security_text::kPressStartFirst, security_text::kGoogleLinkFailed,
       security_text::kConfirmDeleteInTelegram, security_text::kDeleteFailed},
      {"challenge_expired", security_text::kTelegramCodeExpired, security_text::kGoogleLinkFailed,
       security_text::kDeleteTelegramFailed, security_text::kDeleteFailed},
      {"google_unlink_required", security_text::kTelegramLinkFailed, security_text::kGoogleUnlinkFirst,
       security_text::kDeleteTelegramFailed, security_text::kDeleteFailed},
      {"google_already_linked_to_other_account", security_text::kTelegramLinkFailed, security_text::kUsedByOtherProfile,
       security_text::kDeleteTelegramFailed, security_text::kDeleteFailed},
      {"reauth_required", security_text::kTelegramLinkFailed, security_text::kGoogleLinkFailed,
       security_text::kConfirmDeleteInTelegram, security_text::kConfirmDeleteWithGoogle},
  };
  for (const Case& c : cases) {
    const QString code = QString::fromUtf8(c.code);
    EXPECT_EQ(linkTelegramErrorNotice(code), c.linkTelegram) << c.code;
    EXPECT_EQ(linkGoogleErrorNotice(code), c.linkGoogle) << c.code;
    EXPECT_EQ(deleteTelegramErrorNotice(code), c.deleteTelegram) << c.code;
    EXPECT_EQ(deleteGoogleErrorNotice(code), c.deleteGoogle) << c.code;
  }
  AccountAuthMethodInfo telegram;
  // Fields are added one by one, and each new one wins over those before: alias, then display
  // name, then id, then the bare "Привязан".
  EXPECT_EQ(telegramMethodSubtitle(telegram), QStringLiteral("Не привязан"));
  telegram.linked = true;
  EXPECT_EQ(telegramMethodSubtitle(telegram), QStringLiteral("Привязан"));
  telegram.telegramId = QStringLiteral("700000001");
  EXPECT_EQ(telegramMethodSubtitle(telegram), QStringLiteral("700000001"));
  telegram.displayName = QStringLiteral("Анна");
  EXPECT_EQ(telegramMethodSubtitle(telegram), QStringLiteral("Анна"));
  telegram.alias = QStringLiteral("anna");
  EXPECT_EQ(telegramMethodSubtitle(telegram), QStringLiteral("anna"));
  AccountAuthMethodInfo google{true, false};
  EXPECT_EQ(googleMethodSubtitle(google), QStringLiteral("Привязан"));
  // Four entries go in and two come out: the empty and the unknown one are dropped, and Google
  // comes first whatever the input order.
  EXPECT_EQ(deletionMethods({"telegram", "", "google", "other"}), (QStringList{"google", "telegram"}));
  EXPECT_EQ(deletionMethods({"telegram"}), QStringList{"telegram"});
}

}  // namespace
}  // namespace tarlix
