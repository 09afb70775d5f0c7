// Google sign-in from the sign-in screen: end to end in a headless Chromium
// against the local service's sign-in page, and each way it can fail with the
// notice the screen shows.
#include "screens/signin/auth_controller.h"
#include "signin_support.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

using namespace tarlix;
using namespace tarlix::testing;
using namespace std::chrono_literals;

namespace {

std::atomic<int> nextAccount{1};

// Listening on port 0 lets the system choose a free port. The probe closes on return, which leaves
// the number for the sign-in to listen on; 0 means that no port could be had.
quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// TARLIX_CHROMIUM may be a name to look up in PATH or an absolute path. The result is empty when
// no such executable exists.
QString chromiumPath() {
  const QString configured = qEnvironmentVariable("TARLIX_CHROMIUM", QStringLiteral("chromium"));
  return QStandardPaths::findExecutable(configured);
}

// Runs the real controller against the local service, with the browser replaced by a function of
// the test. Outcomes are collected in notices, loggedIn and busyEnds, which the tests poll because
// the sign-in runs in the event loop.
class GoogleSignIn : public LocalServiceSuite {
 protected:

  // A fatal failure here keeps the test body from running, and the body uses service without
  // checking it.
  void SetUp() override { ASSERT_NE(service, nullptr); }

  void TearDown() override {
    // The browsers end before the fixture's members are destroyed, because their profiles lie in
    // browserDir, which is removed with it. Waiting after kill() lets the process end before its
    // QProcess is deleted.
    for (QProcess* browser : browsers) {
      browser->kill();
      browser->waitForFinished(5000);
      delete browser;
    }
  }

  // The screen's controller with the given browser and time limit.
  std::unique_ptr<AuthController> makeController(UrlLauncher browser, std::chrono::milliseconds limit = 60s) {
    AuthControllerDeps deps;
    deps.store = temp.store;
    const QString base = service->baseUrl();
    // The address is captured by value since the factory is called after this function has
    // returned.
    deps.makeApi = [base] { return std::make_shared<RealVpnApi>(base, QString()); };
    // The authorize address points at the local service's page in place of Google's, so no request
    // leaves the machine for it.
    deps.google = GoogleAuthTokenProvider::Options{base + "/oauth/google/authorize", limit, std::move(browser)};
    AppEnv env;
    env.apiBaseUrl = base;
    env.googleClientId = QStringLiteral("tarlix-local-dev");
    // The redirect is copied into the settings here, so a test that wants another one has to set
    // it before calling makeController.
    env.googleDesktopRedirectUri = redirect;
    auto controller = std::make_unique<AuthController>(env, deps);
    // The callbacks write into the fixture, which outlives the controller because each test keeps
    // its controller in a local variable.
    controller->onLoggedIn = [this] { ++loggedIn; };
    controller->onBusyEnd = [this] { ++busyEnds; };
    QObject::connect(controller.get(), &AuthController::notice, [this](const QString& text) { notices.append(text); });
    return controller;
  }

  // Opens the service's sign-in page for `url` in headless Chromium and
  // presses one of its buttons from a script, as the user would.
  bool openInChromium(const QUrl& url, const QString& button, const QString& email) {
    const QString chromium = chromiumPath();
    if (chromium.isEmpty()) return false;
    // The page is fetched with the path and query the controller built, so a request the service
    // refuses fails here with the service's own words instead of as a silent browser.
    auto page = service->get((url.path() + "?" + url.query(QUrl::FullyEncoded)).toStdString());
    if (!page || page->status != 200) {
      ADD_FAILURE() << "the sign-in page was refused: " << (page ? page->body : std::string("no answer"));
      return false;
    }
    QString html = QString::fromStdString(page->body);
    // The page is opened from a local file, where relative addresses would resolve to the disk.
    // The base element sends the form back to the service.
    html.replace("<head>", "<head><base href=\"" + service->baseUrl() + "/\">");
    // The script goes after the page's own markup, so the email field and the buttons exist when
    // it runs. Both values are filled in by one arg() call, so a percent sign in the first cannot
    // be taken for the second's place.
    html += QStringLiteral("<script>document.querySelector('input[name=email]').value='%1';"
                           "document.querySelector('button[value=%2]').click();</script>")
                .arg(email, button);
    // The count of browsers started so far names both the page and the profile: the first gets
    // signin-0.html and directory 0.
    QFile file(browserDir.filePath(QStringLiteral("signin-%1.html").arg(browsers.size())));
    if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0) return false;
    // Closing flushes the text, so Chromium reads a complete page.
    file.close();

    auto* browser = new QProcess;
    browser->setProgram(chromium);
    // A profile directory of its own keeps Chromium from handing the page over to an instance that
    // is already running and exiting at once.
    browser->setArguments({"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--disable-quic", "--user-data-dir=" + browserDir.filePath(QString::number(browsers.size())),
                           QUrl::fromLocalFile(file.fileName()).toString()});
    // Error output joins standard output, so the readAll() in a failed assertion shows both.
    browser->setProcessChannelMode(QProcess::MergedChannels);
    browser->start();
    // Appended before the start is confirmed, so TearDown also disposes of a browser that failed
    // to start.
    browsers.append(browser);
    return browser->waitForStarted(10000);
  }

  TempStore temp;
  QTemporaryDir browserDir;
  QList<QProcess*> browsers;
  // googletest makes a new fixture for each test, so each test gets a freshly chosen port.
  QString redirect = QStringLiteral("http://127.0.0.1:%1/google-auth-callback").arg(freePort());
  QStringList notices;
  int loggedIn = 0, busyEnds = 0;
};

}  // namespace

TEST_F(GoogleSignIn, ChromiumSignsInThroughTheLoopbackRedirect) {
  // A missing browser fails the test instead of skipping it, so the end-to-end path cannot drop
  // out unnoticed.
  ASSERT_FALSE(chromiumPath().isEmpty())
      << "Chromium is not installed (Debian package 'chromium', listed in scripts/packages/signin.txt); "
         "the browser sign-in cannot be tested";
  QList<QUrl> opened;
  const QString email = QStringLiteral("chromium%1@tarlix.local").arg(nextAccount++);
  auto controller = makeController([&](const QUrl& url) {
    opened.append(url);
    return openInChromium(url, QStringLiteral("allow"), email);
  });
  controller->loginWithGoogle();
  // Waits for either outcome: a failed sign-in raises busyEnds and is reported right away by the
  // checks below, with its notices.
  ASSERT_TRUE(eventually([&] { return loggedIn == 1 || busyEnds > 0; })) << browsers.value(0)->readAll().toStdString();
  EXPECT_EQ(loggedIn, 1) << notices.join(" | ").toStdString();
  EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();

  ASSERT_EQ(opened.size(), 1);
  const QUrlQuery query(opened[0]);
  // The address is percent-encoded inside the query and has to be decoded fully before it can be
  // compared.
  EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), redirect);
  EXPECT_EQ(query.queryItemValue("client_id"), "tarlix-local-dev");

  const std::optional<QString> token = QCoro::waitFor(temp.store.getToken());
  ASSERT_TRUE(token.has_value());
  RealVpnApi api(service->baseUrl(), QString());
  // A separate client asks whose token was stored. The answer has to be the email typed into the
  // page, which ties the saved session to this browser run.
  const ProfileResponse profile = QCoro::waitFor(api.profile(*token));
  EXPECT_EQ(profile.email, email);
}

TEST_F(GoogleSignIn, ChromiumCancelIsNotAnError) {
  ASSERT_FALSE(chromiumPath().isEmpty())
      << "Chromium is not installed (Debian package 'chromium', listed in scripts/packages/signin.txt)";
  auto controller = makeController([&](const QUrl& url) { return openInChromium(url, QStringLiteral("deny"), "x@y.z"); });
  controller->loginWithGoogle();
  ASSERT_TRUE(eventually([&] { return busyEnds == 1; }));
  // A refusal on the page still gives a notice, but the one for a cancelled sign-in, and leaves no
  // token in the store.
  EXPECT_EQ(notices, QStringList{signin_text::kSignInCancelled});
  EXPECT_EQ(loggedIn, 0);
  EXPECT_FALSE(QCoro::waitFor(temp.store.getToken()).has_value());
}

// A browser tab that was closed: "Отмена" on the waiting overlay ends the
// wait at once, as a cancel in the browser would.
TEST_F(GoogleSignIn, CancelWhileWaitingForTheBrowser) {
  // This launcher claims success but opens nothing, so no callback can come and cancel() has to
  // end the wait, long before the default limit of 60 seconds.
  auto controller = makeController([](const QUrl&) { return true; });
  EXPECT_FALSE(controller->googleWait()->waiting());
  controller->loginWithGoogle();
  ASSERT_TRUE(eventually([&] { return controller->googleWait()->waiting(); }));
  controller->googleWait()->cancel();
  ASSERT_TRUE(eventually([&] { return busyEnds == 1; }));
  EXPECT_FALSE(controller->googleWait()->waiting());
  EXPECT_EQ(notices, QStringList{signin_text::kSignInCancelled});
  EXPECT_EQ(loggedIn, 0);
  // The loopback port is free again.
  QTcpServer again;
  // Listening on the same port succeeds only once the sign-in's own listener is closed.
  EXPECT_TRUE(again.listen(QHostAddress::LocalHost, static_cast<quint16>(QUrl(redirect).port())));
}

// Each failure, made by a "browser" that answers the callback itself.
TEST_F(GoogleSignIn, FailuresEndInOneNotice) {
  struct Case {
    const char* name;
    QString redirect;  // empty: the fixture's
    bool launches;
    QByteArray path;   // callback path to post to; empty: none
    QByteArray form;   // "{state}" is replaced
    // Cases meant to run into the limit get 200 ms to 1 s. The others get 60 s, so their notice
    // has to come from the failure itself.
    std::chrono::milliseconds limit;
    QString notice;
  };
  const Case cases[] = {
      // A callback with another state is refused and the sign-in keeps
      // waiting for the browser's own, here until its time limit.
      {"wrong state", {}, true, "/google-auth-callback", "state=forged&id_token=x", 1s, signin_text::kGoogleNotCompleted},
      {"provider error", {}, true, "/google-auth-callback", "error=server_error&state={state}", 60s, signin_text::kGoogleCallbackFailed},
      {"no id token", {}, true, "/google-auth-callback", "state={state}", 60s, QStringLiteral("Google не вернул id_token.")},
      {"token the service refuses", {}, true, "/google-auth-callback", "state={state}&id_token=forged", 60s, signin_text::kSignInFailed},
      {"nothing comes back", {}, true, {}, {}, 200ms, signin_text::kGoogleNotCompleted},
      {"other paths only", {}, true, "/favicon.ico", "state={state}&id_token=x", 300ms, signin_text::kGoogleNotCompleted},
      {"browser does not open", {}, false, {}, {}, 60s, signin_text::kBrowserLaunchFailed},
      {"https redirect", "https://127.0.0.1:42813/cb", true, {}, {}, 60s,
       QStringLiteral("Для Windows loopback OAuth используйте http://127.0.0.1:PORT/path.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's records are shared by all cases and start afresh for each. loggedIn is not
    // reset, because it has to stay 0 throughout.
    notices.clear();
    busyEnds = 0;
    if (!c.redirect.isEmpty()) redirect = c.redirect;
    // The network manager and the status list are declared before the controller because its
    // launcher refers to both.
    QNetworkAccessManager nam;
    QList<int> callbackStatus;
    auto controller = makeController(
        [&](const QUrl& url) {
          if (!c.launches) return false;
          if (c.path.isEmpty()) return true;
          QByteArray form = c.form;
          // The state is read from the address the controller opened and encoded again for the
          // form. "state={state}&id_token=forged" thus carries the right state with a bad token,
          // while "state=forged&id_token=x" has no placeholder and stays as it is.
          form.replace("{state}", QUrl::toPercentEncoding(QUrlQuery(url).queryItemValue("state", QUrl::FullyDecoded)));
          const QUrl target(QUrlQuery(url).queryItemValue("redirect_uri", QUrl::FullyDecoded));
          // An absolute path replaces the redirect's path and keeps its host and port, so
          // "/favicon.ico" reaches the same listener.
          QNetworkRequest request(target.resolved(QUrl(QString::fromLatin1(c.path))));
          request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
          // The post is asynchronous: the launcher returns true first, as a browser that has just
          // opened would, and the answer comes later through the event loop.
          QNetworkReply* reply = nam.post(request, form);
          QObject::connect(reply, &QNetworkReply::finished, [&callbackStatus, reply] {
            callbackStatus.append(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            reply->deleteLater();
          });
          return true;
        },
        c.limit);
    controller->loginWithGoogle();
    ASSERT_TRUE(eventually([&] { return busyEnds == 1; }));
    EXPECT_EQ(notices, QStringList{c.notice});
    EXPECT_EQ(loggedIn, 0);
    EXPECT_FALSE(controller->loading());
    // In these two cases the listener turns the request away and goes on waiting, so its HTTP
    // status is checked too: 404 for another path, 400 for a wrong state.
    if (c.path == "/favicon.ico" || c.form.startsWith("state=forged")) {
      ASSERT_TRUE(eventually([&] { return !callbackStatus.isEmpty(); }));
      EXPECT_EQ(callbackStatus, QList<int>{c.path == "/favicon.ico" ? 404 : 400});
    }
    // The next case gets a new port, and the https redirect is undone where a case had set one.
    redirect = QStringLiteral("http://127.0.0.1:%1/google-auth-callback").arg(freePort());
  }
}

TEST_F(GoogleSignIn, TakenLoopbackPortIsAGeneralFailure) {
  // Holds its port until the end of the test, so the sign-in cannot listen on the redirect's port.
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  redirect = QStringLiteral("http://127.0.0.1:%1/cb").arg(holder.serverPort());
  bool opened = false;
  // The assignment records the call and also returns true as the launch result. That opened stays
  // false shows that the port is taken before a browser is opened.
  auto controller = makeController([&](const QUrl&) { return opened = true; });
  controller->loginWithGoogle();
  ASSERT_TRUE(eventually([&] { return busyEnds == 1; }));
  EXPECT_EQ(notices, QStringList{signin_text::kSignInFailed});
  EXPECT_FALSE(opened);
}

TEST(GoogleNotices, Tables) {
  struct FlowCase {
    QString code, message, shown;
  };
  // Rows with the message "x" have to replace it with a fixed text. The missing-setting rows and
  // the unknown code "something_new" show the exception's own message.
  const FlowCase flow[] = {
      {"missing_client_id", "Не задан GOOGLE_CLIENT_ID.", "Не задан GOOGLE_CLIENT_ID."},
      {"missing_id_token", "Google не вернул id_token.", "Google не вернул id_token."},
      {"invalid_redirect_uri", "В GOOGLE_DESKTOP_REDIRECT_URI нужен явный порт.", "В GOOGLE_DESKTOP_REDIRECT_URI нужен явный порт."},
      {"browser_launch_failed", "x", signin_text::kBrowserLaunchFailed},
      {"oauth_timeout", "x", signin_text::kGoogleNotCompleted},
      {"state_mismatch", "x", signin_text::kGoogleCallbackFailed},
      {"oauth_callback_failed", "x", signin_text::kGoogleCallbackFailed},
      {"oauth_error", "Google OAuth error: y", signin_text::kGoogleCallbackFailed},
      {"something_new", "its own words", "its own words"},
  };
  for (const FlowCase& c : flow) {
    EXPECT_EQ(googleAuthErrorMessage(GoogleAuthFlowException(c.code, c.message)), c.shown) << c.code.toStdString();
  }
  struct ApiCase {
    QString code, shown;
  };
  const ApiCase api[] = {
      {"device_limit_reached", signin_text::kDeviceLimit},
      {"account_blocked", "service words"},
      {"active_account_switch_forbidden", signin_text::kAccountExists},
      {"invalid_id_token", signin_text::kSignInFailed},
      {"timeout", signin_text::kSignInFailed},
  };
  // Status and message are the same for each row, so the code alone decides: "account_blocked"
  // lets "service words" through, and the other rows get fixed texts.
  for (const ApiCase& c : api) {
    EXPECT_EQ(googleSignInErrorNotice(VpnApiException(c.code, "service words", 403)), c.shown) << c.code.toStdString();
  }
}
