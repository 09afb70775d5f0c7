// The browser sign-in's loopback side over real sockets on the loopback
// interface: redirect address checks, the callback pages and the outcome of
// each kind of callback.
#include "services/google_auth_token_provider.h"

#include "app_build_config.h"
#include "services/app_env.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace tarlix;
using namespace std::chrono_literals;

namespace {

// Listening on port 0 lets the system pick an unused port, and the destructor of probe releases it
// on return, so the code under test can listen there next. The tests need the number beforehand
// because it goes into the redirect address they hand to the provider. The result is 0 when the
// address cannot be bound, which the IPv6 test takes as a reason to skip.
quint16 freePort(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) {
  QTcpServer probe;
  if (!probe.listen(address, 0)) return 0;
  return probe.serverPort();
}

// True when nothing accepts connections on address:port. Asked by connecting,
// not by binding: tests running beside this one hold short-lived client
// sockets on loopback ports, which would make a bind fail now and then.
bool nobodyListens(const QHostAddress& address, quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(address, port);
  if (socket.waitForConnected(2000)) return false;
  // A timeout or a different socket error gives false as well, so true rests on an explicit
  // refusal by the system. An unclear result therefore fails the expectation that uses this helper
  // instead of passing it.
  return socket.error() == QAbstractSocket::ConnectionRefusedError;
}

struct HttpAnswer {
  int status = 0;
  QByteArray body;
};

// The arguments are taken by value because this is a coroutine: its frame has to own them while
// co_await keeps it suspended, when the caller's temporaries may be gone. An HTTP error status
// such as 400 comes back as an ordinary answer and does not throw.
QCoro::Task<HttpAnswer> send(QByteArray method, QUrl url, QByteArray body = {},
                             QByteArray contentType = "application/x-www-form-urlencoded") {
  QNetworkAccessManager nam;
  QNetworkRequest request(url);
  // A request without a body goes out without a content type, so the GET cases look like plain
  // page loads.
  if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
  co_await reply;
  // Status and body are copied out while nam and the reply still exist. If no HTTP response
  // arrived, the attribute is an invalid QVariant and the status becomes 0, which matches no
  // status expected in these tests.
  HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
  reply->deleteLater();
  co_return answer;
}

struct Outcome {
  bool finished = false;
  // Empty both after a cancelled sign-in and after a failed one. errorCode tells them apart: it
  // stays empty for a cancellation.
  std::optional<QString> token;
  QString errorCode;  // GoogleAuthFlowException code, "other" for any other error
};

// Folds the two ways a sign-in can end, a value or an exception, into one Outcome, so the tests
// compare codes without a try block of their own. A QCoro task starts running when it is called,
// so by the time finish receives it the provider has already run up to its first suspension. The
// tests depend on that when they look at the opened address right after the call.
QCoro::Task<Outcome> finish(QCoro::Task<std::optional<QString>> task) {
  Outcome outcome;
  try {
    outcome.token = co_await std::move(task);
  } catch (const GoogleAuthFlowException& e) {
    outcome.errorCode = e.code();
  } catch (...) {
    // Keeps failures outside the sign-in's own exception type visible as a result. The taken-port
    // test expects exactly this value.
    outcome.errorCode = QStringLiteral("other");
  }
  outcome.finished = true;
  co_return outcome;
}

// Decoding is full, so percent escapes are undone and the value compares with plain text such as
// the redirect address. A missing key gives an empty string.
QString queryValue(const QUrl& url, const QString& key) {
  return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// A provider whose "browser" only records the address it was asked to open.
struct RecordingBrowser {
  QList<QUrl> opened;
  bool accept = true;
  // The returned provider keeps a lambda that captures this, so the RecordingBrowser must stay
  // alive and in place as long as the provider does. The tests declare the browser first, which
  // makes it the later one to be destroyed. The default limit of 20 s leaves the callback tests
  // ample time to send their requests.
  GoogleAuthTokenProvider provider(std::chrono::milliseconds limit = 20s) {
    return GoogleAuthTokenProvider({QStringLiteral("https://accounts.example.test/o/oauth2/v2/auth"), limit,
                                    [this](const QUrl& url) {
                                      // The address is recorded before the verdict is returned, so
                                      // it shows up in opened even when accept is false.
                                      opened.append(url);
                                      return accept;
                                    }});
  }
};

}  // namespace

TEST(GoogleRedirectUri, TableOfSettings) {
  struct Case {
    // No value stands for a setting that is absent, a case separate from a setting that is present
    // but blank.
    std::optional<QString> text;
    QString error;  // empty: accepted
    QString host;
    int port;
    QHostAddress listen;
  };
  const QHostAddress v4(QHostAddress::LocalHost), v6(QHostAddress::LocalHostIPv6);
  const Case cases[] = {
      {std::nullopt, {}, "127.0.0.1", 42813, v4},
      {QStringLiteral("   "), {}, "127.0.0.1", 42813, v4},
      {QStringLiteral(" http://127.0.0.1:5001/cb "), {}, "127.0.0.1", 5001, v4},
      {QStringLiteral("http://localhost:5002/cb"), {}, "localhost", 5002, v4},
      {QStringLiteral("http://[::1]:5000"), {}, "::1", 5000, v6},
      {QStringLiteral("https://127.0.0.1:42813/cb"), "Для Windows loopback OAuth используйте http://127.0.0.1:PORT/path."},
      {QStringLiteral("http://localhost/cb"), "В GOOGLE_DESKTOP_REDIRECT_URI нужен явный порт."},
      {QStringLiteral("http://example.com:80/cb"), "GOOGLE_DESKTOP_REDIRECT_URI должен указывать на localhost/127.0.0.1/::1."},
      {QStringLiteral("http://127.0.0.2:80/cb"), "GOOGLE_DESKTOP_REDIRECT_URI должен указывать на localhost/127.0.0.1/::1."},
      {QStringLiteral("not a url"), "GOOGLE_DESKTOP_REDIRECT_URI должен быть валидным URL."},
      {QStringLiteral("/only/a/path"), "GOOGLE_DESKTOP_REDIRECT_URI должен быть валидным URL."},
      {QStringLiteral("http://:80/cb"), "GOOGLE_DESKTOP_REDIRECT_URI должен быть валидным URL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>").toStdString());
    if (c.error.isEmpty()) {
      const QUrl uri = parseDesktopRedirectUri(c.text);
      EXPECT_EQ(uri.host(), c.host);
      EXPECT_EQ(uri.port(), c.port);
      EXPECT_EQ(loopbackAddressForRedirect(uri), c.listen);
    } else {
      // Written as try and catch because both the code and the exact message are compared, which
      // needs the exception object.
      try {
        parseDesktopRedirectUri(c.text);
        // Records the failure without leaving the test, so the remaining rows still run.
        ADD_FAILURE() << "accepted";
      } catch (const GoogleAuthFlowException& e) {
        EXPECT_EQ(e.code(), "invalid_redirect_uri");
        EXPECT_EQ(e.message(), c.error);
      }
    }
  }
}

TEST(GoogleAuthPage, EscapesTitleAndTextAndKeepsOneLine) {
  struct Case {
    QString in, out;
  };
  // The rows catch double escaping. "<b>" has to become "&lt;b&gt;", so an ampersand produced by
  // the escaping must not be escaped again, while "&lt;" given as input has to become "&amp;lt;".
  // Cyrillic letters pass through unchanged because the page declares UTF-8.
  const Case cases[] = {
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {"a & \"b\" 'c'", "a &amp; &quot;b&quot; &#39;c&#39;"},
      {"&lt;", "&amp;lt;"},
      {"Готово", "Готово"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeHtml(c.in), c.out);

  // The text is the first argument and the title the second. The title is used twice, in the title
  // element and in the heading, and must be escaped in both. The whole page is compared, so a
  // change to its markup or style has to be repeated in this expectation.
  const QString page = QString::fromUtf8(browserPageHtml(QStringLiteral("Текст"), QStringLiteral("<b>Заголовок</b>")));
  EXPECT_EQ(page,
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>&lt;b&gt;Заголовок&lt;/b&gt;</title>"
            "<style>body{font-family:Segoe UI,Arial,sans-serif;padding:32px;background:#0b1020;color:#f3f7ff}"
            "h1{font-size:22px}p{color:#c5d0e6}</style></head><body><h1>&lt;b&gt;Заголовок&lt;/b&gt;</h1>"
            "<p>Текст</p><script>setTimeout(function(){window.close();},1500);</script></body></html>");
}

TEST(GoogleAuthValues, OpaqueValuesAreUrlSafeAndFresh) {
  const QString a = randomOpaqueValue();
  const QString b = randomOpaqueValue();
  EXPECT_EQ(a.size(), 32);
  EXPECT_NE(a, b);
  // Letters, digits, minus and underscore need no escaping in a query or a form, so the value
  // reads the same wherever it is put.
  for (QChar ch : a + b) {
    EXPECT_TRUE(ch.isLetterOrNumber() || ch == '-' || ch == '_') << int(ch.unicode());
  }
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  // A shared prefix is not enough: "abc" against "abcd" differs in length alone and must still be
  // unequal, as must an empty value against "a".
  EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(constantTimeEquals("", "a"));
}

TEST(GoogleAuthValues, AuthorizationUrlCarriesParametersInOrder) {
  const QUrl url = googleAuthorizationUrl(QStringLiteral("https://accounts.example.test/o/oauth2/v2/auth"),
                                          QStringLiteral("id 1&x"), QUrl("http://127.0.0.1:42813/google-auth-callback"),
                                          QStringLiteral("st+ate"), QStringLiteral("n/once"));
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.path(), "/o/oauth2/v2/auth");
  // The client id "id 1&x" shows whether values are encoded. Left raw, its ampersand would end the
  // value at "id 1" and add an item named x, so the decoded list would no longer equal the
  // expected one. Comparing lists, not single keys, also pins the order of the parameters.
  const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
  const QList<QPair<QString, QString>> expected = {
      {"client_id", "id 1&x"},
      {"redirect_uri", "http://127.0.0.1:42813/google-auth-callback"},
      {"response_type", "id_token"},
      {"response_mode", "form_post"},
      {"scope", "openid email profile"},
      {"prompt", "select_account"},
      {"state", "st+ate"},
      {"nonce", "n/once"},
  };
  EXPECT_EQ(items, expected);
}

TEST(GoogleAuthFlow, MissingClientIdFailsBeforeAnyBrowser) {
  RecordingBrowser browser;
  auto provider = browser.provider();
  // A client id made of blanks counts as missing, just like an empty one would after trimming.
  const Outcome outcome = QCoro::waitFor(finish(provider.requestIdToken(QStringLiteral("  "), std::nullopt)));
  EXPECT_EQ(outcome.errorCode, "missing_client_id");
  EXPECT_TRUE(browser.opened.isEmpty());
}

TEST(GoogleAuthFlow, HttpsRedirectFailsBeforeAnyBrowser) {
  RecordingBrowser browser;
  auto provider = browser.provider();
  const Outcome outcome = QCoro::waitFor(
      finish(provider.requestIdToken(QStringLiteral("cid"), QStringLiteral("https://127.0.0.1:42813/cb"))));
  EXPECT_EQ(outcome.errorCode, "invalid_redirect_uri");
  // A bad redirect address has to be found before the browser is asked, since the user would
  // otherwise sign in on a page whose answer cannot come back.
  EXPECT_TRUE(browser.opened.isEmpty());
}

// Each callback the browser might send, on the callback path, and what the
// browser and the application get.
TEST(GoogleAuthFlow, CallbackTable) {
  struct Case {
    const char* name;
    QByteArray method;
    QByteArray formOrQuery;  // "{state}" is replaced with the generated state
    int status;
    QString pageTitle;
    QString errorCode;  // empty: a result
    std::optional<QString> token;
  };
  // These rows carry the right state, so each one settles the sign-in, even when the page reports
  // a failure. In "+a+b+" the pluses decode to blanks, giving " a b ", and trimming leaves "a b".
  // A cancellation has neither an error code nor a token, whereas server_error shows the same page
  // title but ends in oauth_error. The bytes FF FE are not valid UTF-8 and lead to status 500.
  const Case cases[] = {
      {"posted token", "POST", "state={state}&id_token=tok.en-1", 200, "Google вход завершён", {}, QStringLiteral("tok.en-1")},
      {"plus is a blank", "POST", "state={state}&id_token=+a+b+", 200, "Google вход завершён", {}, QStringLiteral("a b")},
      {"cancelled", "POST", "error=access_denied&state={state}", 200, "Google вход отменён", {}, std::nullopt},
      {"provider error", "POST", "error=server_error&state={state}", 200, "Google вход отменён", "oauth_error", std::nullopt},
      {"no token", "POST", "state={state}&id_token=", 200, "Google не вернул токен", "missing_id_token", std::nullopt},
      {"bad utf-8", "POST", "state={state}&id_token=%FF%FE", 500, "Ошибка Google входа", "oauth_callback_failed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBrowser browser;
    auto provider = browser.provider();
    const quint16 port = freePort();
    const QString redirect = QStringLiteral("http://127.0.0.1:%1/cb").arg(port);
    // The task is kept, not awaited, because the test has to act as the browser while the sign-in
    // waits. The call itself already runs the provider to the point where the browser has been
    // asked.
    auto flow = finish(provider.requestIdToken(QStringLiteral("cid"), redirect));
    // An ASSERT, because the lines below read the first element and an empty list must stop the
    // test here.
    ASSERT_EQ(browser.opened.size(), 1);
    const QString state = queryValue(browser.opened[0], "state");
    EXPECT_EQ(queryValue(browser.opened[0], "redirect_uri"), redirect);

    QByteArray payload = c.formOrQuery;
    // The state is known only after the browser was asked, so the placeholder is filled in here.
    // It is percent-encoded because it becomes part of a form body.
    payload.replace("{state}", QUrl::toPercentEncoding(state));
    // waitFor runs an event loop on this thread until the answer is in, so the sign-in can make
    // progress while the client waits.
    const HttpAnswer answer = QCoro::waitFor(send(c.method, QUrl(redirect), payload));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(QString::fromUtf8(answer.body).contains("<h1>" + c.pageTitle + "</h1>")) << answer.body.toStdString();

    // A QCoro task can be moved but not copied, so it is handed over and must not be used after
    // this line.
    const Outcome outcome = QCoro::waitFor(std::move(flow));
    EXPECT_EQ(outcome.errorCode, c.errorCode);
    EXPECT_EQ(outcome.token, c.token);

    // The server is gone with the sign-in.
    EXPECT_TRUE(nobodyListens(QHostAddress(QHostAddress::LocalHost), port));
  }
}

// Requests any local process or web page can send to the well-known port:
// each is refused with the error page and the sign-in keeps waiting for the
// browser's own callback, which still completes it.
TEST(GoogleAuthFlow, CallbacksWithoutTheStateLeaveTheSignInWaiting) {
  struct Case {
    const char* name;
    QByteArray method;
    QByteArray query;
    QByteArray form;  // "{state}" is replaced with the generated state
    int status;
  };
  // The 400 rows lack the right state in the form. One of them has it in the query instead, which
  // does not count. The 405 rows carry the right state and are refused for their method, GET or
  // PUT. Invalid UTF-8 without the state gives 400 and leaves the sign-in waiting, whereas the
  // same bytes together with the state end it with 500 in the table above.
  const Case cases[] = {
      {"wrong state", "POST", {}, "state=other&id_token=t", 400},
      {"no state", "POST", {}, "id_token=t", 400},
      {"empty state", "POST", {}, "state=&id_token=t", 400},
      {"cancel without state", "POST", {}, "error=access_denied", 400},
      {"cancel with another state", "POST", {}, "error=access_denied&state=x", 400},
      {"provider error without state", "POST", {}, "error=server_error", 400},
      {"bad utf-8 without state", "POST", {}, "id_token=%FF%FE", 400},
      {"state only in the query", "POST", "state={state}", "id_token=t", 400},
      {"token in a GET query", "GET", "state={state}&id_token=t", {}, 405},
      {"cancel in a GET query", "GET", "error=access_denied&state={state}", {}, 405},
      {"PUT with the state", "PUT", {}, "state={state}&id_token=t", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBrowser browser;
    auto provider = browser.provider();
    const quint16 port = freePort();
    const QString redirect = QStringLiteral("http://127.0.0.1:%1/cb").arg(port);
    auto flow = finish(provider.requestIdToken(QStringLiteral("cid"), redirect));
    ASSERT_EQ(browser.opened.size(), 1);
    const QByteArray state = QUrl::toPercentEncoding(queryValue(browser.opened[0], "state"));

    QByteArray query = c.query, form = c.form;
    query.replace("{state}", state);
    form.replace("{state}", state);
    // The question mark is added only when there is a query, so the other rows request exactly the
    // redirect address.
    const QUrl target(query.isEmpty() ? redirect : redirect + "?" + QString::fromLatin1(query));
    const HttpAnswer answer = QCoro::waitFor(send(c.method, target, form));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(QString::fromUtf8(answer.body).contains("<h1>Ошибка Google входа</h1>")) << answer.body.toStdString();
    // Lets work that the refused request may have queued run first. Without it, a sign-in about to
    // be settled could still look unfinished in the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(flow.isReady()) << "the sign-in was settled by a stranger";

    // Sent to the same running sign-in, so a good answer shows that the refusal closed neither the
    // server nor the flow. The token comes before the state here, the reverse of the rows above,
    // so field order must not matter.
    const HttpAnswer good = QCoro::waitFor(send("POST", QUrl(redirect), "id_token=mine&state=" + state));
    EXPECT_EQ(good.status, 200);
    const Outcome outcome = QCoro::waitFor(std::move(flow));
    EXPECT_EQ(outcome.errorCode, QString());
    EXPECT_EQ(outcome.token, QStringLiteral("mine"));
  }
}

TEST(GoogleAuthFlow, OtherPathsAndOversizedBodiesLeaveTheSignInWaiting) {
  RecordingBrowser browser;
  auto provider = browser.provider();
  const quint16 port = freePort();
  const QString redirect = QStringLiteral("http://localhost:%1/google-auth-callback").arg(port);
  auto flow = finish(provider.requestIdToken(QStringLiteral("cid"), redirect));
  ASSERT_EQ(browser.opened.size(), 1);
  const QString state = queryValue(browser.opened[0], "state");
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

  const HttpAnswer favicon = QCoro::waitFor(send("GET", QUrl(base + "/favicon.ico")));
  EXPECT_EQ(favicon.status, 404);
  // A foreign path gets a bare 404, not the error page that a refused callback gets.
  EXPECT_TRUE(favicon.body.isEmpty());

  // The token alone is kMaxBodyBytes long, so with the state field in front the body is over the
  // limit whatever the constant is. The state is correct, which leaves the size as the reason for
  // the refusal.
  const QByteArray huge = "state=" + QUrl::toPercentEncoding(state) + "&id_token=" +
                          QByteArray(LoopbackHttpServer::kMaxBodyBytes, 'x');
  const HttpAnswer tooBig = QCoro::waitFor(send("POST", QUrl(base + "/google-auth-callback"), huge));
  EXPECT_EQ(tooBig.status, 413);

  const HttpAnswer good = QCoro::waitFor(
      send("POST", QUrl(base + "/google-auth-callback"), "id_token=abc&state=" + QUrl::toPercentEncoding(state)));
  EXPECT_EQ(good.status, 200);
  const Outcome outcome = QCoro::waitFor(std::move(flow));
  EXPECT_EQ(outcome.token, QStringLiteral("abc"));
}

TEST(GoogleAuthFlow, Ipv6LoopbackWithoutPathExpectsTheRoot) {
  const quint16 port = freePort(QHostAddress(QHostAddress::LocalHostIPv6));
  if (port == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  RecordingBrowser browser;
  auto provider = browser.provider();
  // The redirect address has no path after the port, while an HTTP request has to name at least
  // "/". The callback below is sent to "/" and must be accepted as the expected path.
  auto flow = finish(provider.requestIdToken(QStringLiteral("cid"), QStringLiteral("http://[::1]:%1").arg(port)));
  ASSERT_EQ(browser.opened.size(), 1);
  const QString state = queryValue(browser.opened[0], "state");
  EXPECT_TRUE(nobodyListens(QHostAddress(QHostAddress::LocalHost), port)) << "the IPv4 loopback stays free";
  const HttpAnswer answer = QCoro::waitFor(
      send("POST", QUrl(QStringLiteral("http://[::1]:%1/").arg(port)), "state=" + QUrl::toPercentEncoding(state) + "&id_token=v6"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(QCoro::waitFor(std::move(flow)).token, QStringLiteral("v6"));
}

// Sign-ins that end before any callback: the error says why and the
// loopback server is gone with them.
TEST(GoogleAuthFlow, EndsBeforeTheCallbackCloseTheServer) {
  // In the first row the browser opens but no callback is sent, so the 150 ms limit ends the
  // sign-in. The second row keeps a 20 s limit, so its error comes from the browser's refusal and
  // not from the clock.
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool browserOpens;
    const char* errorCode;
  } cases[] = {
      {"time limit", 150ms, true, "oauth_timeout"},
      {"browser does not open", 20s, false, "browser_launch_failed"},
  };
  for (const auto& c : cases) {
    RecordingBrowser browser;
    browser.accept = c.browserOpens;
    auto provider = browser.provider(c.limit);
    const quint16 port = freePort();
    // Awaited directly, without a stored task, because nothing has to be sent while the sign-in
    // runs.
    const Outcome outcome = QCoro::waitFor(
        finish(provider.requestIdToken(QStringLiteral("cid"), QStringLiteral("http://127.0.0.1:%1/cb").arg(port))));
    EXPECT_EQ(outcome.errorCode, c.errorCode) << c.name;
    EXPECT_TRUE(nobodyListens(QHostAddress(QHostAddress::LocalHost), port)) << c.name;
  }
}

// Runs the event loop until `done` holds; false when it never did (a guard
// against hanging, not a measure of speed).
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer guard;
  guard.start();
  while (!done()) {
    if (guard.elapsed() > 30000) return false;
    // With a time limit, processEvents returns as soon as nothing is pending, so done is checked
    // again at once and the 20 ms bound only caps a busy stretch.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The status of the raw answer to `bytes`, 0 when the connection closed
// without one.
int rawExchange(quint16 port, const QByteArray& bytes) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  QByteArray answer;
  // The bytes are written from a signal handler, not after a blocking wait, because the server
  // under test lives on this thread and needs its event loop to run.
  QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(bytes); });
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
  // The end of the answer is recognised by the connection closing. The value -1 means it was still
  // open when the guard ran out, which keeps that case apart from a connection closed without an
  // answer.
  if (!pumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; })) return -1;
  answer += socket.readAll();
  // Splitting "HTTP/1.1 400 Bad Request" at blanks puts the status at index 1. An empty answer
  // gives a single empty field and so the result 0.
  const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
  return statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
}

// Malformed or ambiguous requests at the transport level.
TEST(GoogleLoopbackServer, AmbiguousRequestsAreRefused) {
  // The handler answers 200 to whatever reaches it, so a different status in the table comes from
  // the server refusing the request before the handler runs.
  LoopbackHttpServer server([](const LoopbackHttpRequest&) { return LoopbackHttpResponse{200, "text/plain", "ok"}; });
  // listen returns something that is false on success, hence ASSERT_FALSE. Port 0 lets the system
  // choose, and serverPort tells which port it was.
  ASSERT_FALSE(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
  // A repeated length is refused even when both values agree, and header names match regardless of
  // case, so "content-length" counts as a second one. A chunked body is answered with 411 because
  // it carries no length.
  struct Case {
    const char* name;
    QByteArray bytes;
    int status;
  } cases[] = {
      {"one length", "POST /cb HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", 200},
      {"two equal lengths", "POST /cb HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", 400},
      {"two different lengths", "POST /cb HTTP/1.1\r\nContent-Length: 0\r\ncontent-length: 2\r\n\r\nab", 400},
      {"chunked", "POST /cb HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 411},
      {"no request line", "\r\n\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(rawExchange(server.serverPort(), c.bytes), c.status) << c.name;
}

// Connections that never finish their request are closed, and a flood of
// connections cannot keep the browser's own out.
TEST(GoogleLoopbackServer, IdleAndSurplusConnectionsAreClosed) {
  LoopbackHttpServer server([](const LoopbackHttpRequest&) { return LoopbackHttpResponse{200, "text/plain", "ok"}; },
                            nullptr, 300ms);
  ASSERT_FALSE(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
  // The first socket stays silent, while the second sends a request line but not the blank line
  // that ends the headers. Both must be closed, so a partial request does not keep a connection
  // open.
  QTcpSocket idle, slow;
  idle.connectToHost(QHostAddress::LocalHost, server.serverPort());
  slow.connectToHost(QHostAddress::LocalHost, server.serverPort());
  QObject::connect(&slow, &QTcpSocket::connected, [&] { slow.write("POST /cb HTTP/1.1\r\n"); });
  EXPECT_TRUE(pumpUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(pumpUntil([&] { return slow.state() == QAbstractSocket::UnconnectedState; }));

  // With a limit of 10 minutes the idle timer cannot fire within the 30 s guard of pumpUntil, so a
  // connection closed here was closed to make room.
  LoopbackHttpServer roomy([](const LoopbackHttpRequest&) { return LoopbackHttpResponse{200, "text/plain", "ok"}; },
                           nullptr, 10min);
  ASSERT_FALSE(roomy.listen(QHostAddress(QHostAddress::LocalHost), 0));
  std::vector<std::unique_ptr<QTcpSocket>> flood;
  for (qsizetype i = 0; i < LoopbackHttpServer::kMaxConnections; ++i) {
    flood.push_back(std::make_unique<QTcpSocket>());
    flood.back()->connectToHost(QHostAddress::LocalHost, roomy.serverPort());
    // A blocking wait works although the server shares this thread, because the system completes
    // the TCP handshake without the server having accepted the connection yet.
    ASSERT_TRUE(flood.back()->waitForConnected(10000));
  }
  // One connection more than the limit: it must be served in full, not turned away.
  EXPECT_EQ(rawExchange(roomy.serverPort(), "POST /cb HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), 200);
  EXPECT_TRUE(pumpUntil([&] { return flood.front()->state() == QAbstractSocket::UnconnectedState; }))
      << "the oldest idle connection made room";
}

TEST(GoogleAuthFlow, TakenPortFailsWithAnotherError) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  RecordingBrowser browser;
  auto provider = browser.provider();
  const Outcome outcome = QCoro::waitFor(finish(
      provider.requestIdToken(QStringLiteral("cid"), QStringLiteral("http://127.0.0.1:%1/cb").arg(holder.serverPort()))));
  // A port that is already in use is not reported through GoogleAuthFlowException, so finish maps
  // it to this catch-all code. The browser must not have been asked either.
  EXPECT_EQ(outcome.errorCode, "other");
  EXPECT_TRUE(browser.opened.isEmpty());
}

TEST(GoogleAuthFlow, DefaultLauncherRefusesNonWebSchemes) {
  const char* urls[] = {"file:///etc/passwd", "javascript:alert(1)", "tg://resolve?domain=x", "not a url"};
  // The last entry has no scheme at all once parsed, so it is refused like the schemes that are
  // not web addresses.
  for (const char* url : urls) EXPECT_FALSE(openInDefaultBrowser(QUrl(url))) << url;
}

TEST(GoogleAuthValues, AuthorizationEndpointOfTheBuild) {
  AppEnv release{QStringLiteral("https://api.example.test")};
  EXPECT_EQ(GoogleAuthTokenProvider::authorizationEndpointFor(release), QString::fromUtf8(build::kGoogleAuthEndpoint));

  // A development build without its own setting uses the stand-in page of
  // the service it talks to, on whatever port that runs.
  AppEnv dev{QStringLiteral("http://127.0.0.1:8788/")};
  dev.isDevBuild = true;
  // The expectation follows the build's own setting, with blanks counting as unset, so the test
  // holds for builds with and without one.
  const QString configured = QString::fromUtf8(build::kGoogleDevAuthEndpoint).trimmed();
  // The service address ends in a slash, and the result must still have a single slash before
  // "oauth".
  EXPECT_EQ(GoogleAuthTokenProvider::authorizationEndpointFor(dev),
            configured.isEmpty() ? QStringLiteral("http://127.0.0.1:8788/oauth/google/authorize") : configured);
}
