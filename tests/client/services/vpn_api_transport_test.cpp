// The service client's transport core against a real HTTP server on
// 127.0.0.1: URL joining, headers, answer decoding, error mapping, time
// limit, refused connections, failed lookups, the base URL rule and the
// shared access manager.
#include "services/vpn_api_transport.h"

#include "await_task.h"
#include "http_test_server.h"
#include "other_host_proxy.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using tarlix::Json;
using tarlix::VpnApiTransport;
using tarlix::VpnApiException;
using tarlix::test::HttpTestServer;
using namespace std::chrono_literals;

namespace {

// The parts of a VpnApiException that expectFailure compares one by one. An empty status means the
// exception carries no HTTP status at all, so a {} in third place in the tables below differs from
// 0.
struct Expected {
  QString error;
  QString message;
  std::optional<int> status;
};

// Runs `call` and returns the VpnApiException it raised (test fails when none).
std::optional<VpnApiException> failureOf(const std::function<void()>& call) {
  // Any other exception type passes through to GoogleTest and fails the test there, so a wrong
  // type cannot be taken for the expected failure.
  try {
    call();
  } catch (const VpnApiException& e) {
    return e;
  }
  // A non-fatal failure is recorded because the function still has to return a value. Callers must
  // therefore check the optional before they read it.
  ADD_FAILURE() << "no VpnApiException";
  return std::nullopt;
}

// Compares all three fields even when the first differs, so one run shows the whole mismatch. The
// label names the table row, since every row of a loop reports the same source position.
void expectFailure(const std::function<void()>& call, const Expected& expected, const std::string& label = {}) {
  const auto e = failureOf(call);
  // The missing exception has already been reported by failureOf, so a second message would add
  // nothing.
  if (!e) return;
  EXPECT_EQ(e->error(), expected.error) << label;
  EXPECT_EQ(e->message(), expected.message) << label;
  EXPECT_EQ(e->status(), expected.status) << label;
}

// Gives one byte per character: "Café" is five bytes in UTF-8 and four here, with é as the single
// byte E9. Use it only for text within Latin-1, because other characters do not survive toLatin1.
std::string latin1(const char* utf8) { return QString::fromUtf8(utf8).toLatin1().toStdString(); }

}  // namespace

TEST(VpnApiTransport, JoinsBaseUrlAndPath) {
  struct Case { const char* base; const char* path; const char* url; };
  // Exactly one slash is taken off the end of the base, so "//" plus "/profile" still leaves
  // "//profile", and a path without a leading slash gets one. The query must pass through
  // untouched: decoding %2F or rewriting the plus sign would change the value the server reads.
  const Case cases[] = {
      {"https://api.example.test/", "profile", "https://api.example.test/profile"},
      {"https://api.example.test", "/profile", "https://api.example.test/profile"},
      {"https://api.example.test//", "/profile", "https://api.example.test//profile"},
      {"https://api.example.test/v1/", "/servers", "https://api.example.test/v1/servers"},
      {"https://api.example.test", "/checkout/status?intent_id=a+b%2Fc",
       "https://api.example.test/checkout/status?intent_id=a+b%2Fc"},
  };
  for (const auto& c : cases) {
    const auto api = VpnApiTransport::create(c.base, "");
    // FullyEncoded compares the form that is sent. The default form of toString may decode some
    // escapes and hide a difference.
    EXPECT_EQ(api->url(c.path).toString(QUrl::FullyEncoded), c.url) << c.base << " + " << c.path;
  }
}

TEST(VpnApiTransport, HeadersInOrder) {
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  const QPair<QByteArray, QByteArray> json{"content-type", "application/json"};
  struct Case { const char* key; const char* token; Headers expected; };
  // The key is trimmed and a blank one counts as absent, while the token is used as given: " tok "
  // after "Bearer " yields two spaces in a row. The lists compare in order, so content-type, key,
  // authorization is part of the expectation.
  const Case cases[] = {
      {"", "", {json}},
      {"   ", "", {json}},
      {" key-1 ", "", {json, {"x-client-key", "key-1"}}},
      {"key-1", "tok", {json, {"x-client-key", "key-1"}, {"authorization", "Bearer tok"}}},
      {"", " tok ", {json, {"authorization", "Bearer  tok "}}},
  };
  for (const auto& c : cases) {
    const auto api = VpnApiTransport::create("https://api.example.test", c.key);
    EXPECT_EQ(api->jsonHeaders(c.token), c.expected) << "key='" << c.key << "' token='" << c.token << "'";
  }
}

// The client's own connect (no-progress) and idle limits travel with every
// request; Qt's default would keep an idle connection 120 s and wait for a
// connect without limit of its own.
TEST(VpnApiTransport, RequestsCarryTheClientLimits) {
  const QNetworkRequest request = VpnApiTransport::buildRequest(QUrl(QStringLiteral("https://api.example/servers")));
  // Milliseconds without any transfer before Qt aborts the request. This is separate from the
  // limit on the whole exchange, which create takes as its last argument.
  EXPECT_EQ(request.transferTimeout(), 25000);
  EXPECT_EQ(request.attribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute).toInt(), 15);
  // Under this policy Qt follows a redirect only when scheme, host and port stay the same. The
  // redirect test further down relies on it.
  EXPECT_EQ(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::SameOriginRedirectPolicy));
}

TEST(VpnApiTransport, ResponseSnippet) {
  const QString longBody = QString(300, QLatin1Char('x'));
  struct Case { QString body; QString snippet; };
  // Runs of whitespace shrink to one space and the ends are trimmed before the length counts. The
  // limit is 240 characters: exactly 240 stay as they are, while 300 become the first 240 plus
  // three dots. A body with nothing visible becomes "<empty>", so the error text never ends in a
  // blank.
  const Case cases[] = {
      {"Internal error", "Internal error"},
      {"  a \n\t\r b  ", "a b"},
      {" \n\t ", "<empty>"},
      {"", "<empty>"},
      {longBody, QString(240, QLatin1Char('x')) + "..."},
      {QString(240, QLatin1Char('y')), QString(240, QLatin1Char('y'))},
  };
  for (const auto& c : cases) EXPECT_EQ(VpnApiTransport::responseSnippet(c.body), c.snippet) << c.body.toStdString();
}

TEST(VpnApiTransport, DecodesByContentType) {
  const QString cafe = QString::fromUtf8("café");
  const QString privet = QString::fromUtf8("Привет");
  struct Case { QByteArray body; QByteArray contentType; QString text; };
  // A charset parameter decides first, quoted or not. Without one, application/json means UTF-8,
  // whatever its letter case or trailing space, and everything else means Latin-1. An unknown
  // charset also falls back to Latin-1, even for JSON. The last row shows that
  // application/problem+json does not count as JSON: the two UTF-8 bytes of é come out as two
  // characters.
  const Case cases[] = {
      {privet.toUtf8(), "application/json", privet},
      {privet.toUtf8(), "Application/JSON ", privet},
      {privet.toUtf8(), "application/json; charset=utf-8", privet},
      {cafe.toLatin1(), "text/plain", cafe},
      {cafe.toLatin1(), "", cafe},
      {cafe.toLatin1(), "application/json; charset=ISO-8859-1", cafe},
      {QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"), "application/json; charset=windows-1251", privet},
      {QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4"), "text/html; charset=\"koi8-r\"", privet},
      {cafe.toLatin1(), "application/json; charset=no-such-charset", cafe},
      {cafe.toUtf8(), "application/problem+json", QString::fromLatin1(cafe.toUtf8())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VpnApiTransport::decodeBody(c.body, c.contentType), c.text) << c.contentType.toStdString();
  }
}

TEST(VpnApiTransport, NetworkExceptionCodes) {
  struct Case { QNetworkReply::NetworkError error; const char* text; Expected expected; };
  // A failed lookup is recognised either by Qt's error code or, under an unknown error code, by
  // the text alone. The text is trimmed, and a blank one is replaced by a message naming the path,
  // so the exception always has something to show.
  const Case cases[] = {
      {QNetworkReply::HostNotFoundError, "Host name.invalid not found", {"dns_lookup_failed", "Host name.invalid not found", {}}},
      {QNetworkReply::UnknownNetworkError, " Failed host lookup: 'x' ", {"dns_lookup_failed", "Failed host lookup: 'x'", {}}},
      {QNetworkReply::ConnectionRefusedError, "Connection refused", {"network_error", "Connection refused", {}}},
      {QNetworkReply::RemoteHostClosedError, "  ", {"network_error", "Network request failed for /p", {}}},
  };
  for (const auto& c : cases) {
    const VpnApiException e = VpnApiTransport::networkException(c.error, c.text, "/p");
    EXPECT_EQ(e.error(), c.expected.error) << c.text;
    EXPECT_EQ(e.message(), c.expected.message) << c.text;
    EXPECT_EQ(e.status(), std::nullopt);
  }
}

TEST(VpnApiTransport, OnlyHttpsOrLoopbackBaseUrls) {
  struct Case { const char* url; bool allowed; };
  const Case cases[] = {
      {"https://api.example.test", true},      {"HTTPS://api.example.test/", true},
      {"http://127.0.0.1:8080", true},         {"http://127.8.9.10", true},
      {"http://[::1]:9000/", true},            {"http://LocalHost:1234", true},
      {"http://api.example.test", false},      {"http://10.0.0.1", false},
      {"http://127.0.0.1.example.test", false}, {"ftp://127.0.0.1", false},
      {"", false},                             {"api.example.test", false},
      {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(VpnApiTransport::isAllowedBaseUrl(c.url), c.allowed) << c.url;
}

TEST(VpnApiTransport, InsecureBaseUrlFailsBeforeSending) {
  for (const char* base : {"http://api.example.test", "", "file:///tmp"}) {
    // create accepts the bad base without throwing; the error appears when a request is awaited.
    // An exception here would be outside expectFailure and fail the test.
    const auto api = VpnApiTransport::create(base, "key");
    expectFailure([&] { tarlix::test::await(api->getJsonMap("/profile", "secret")); },
                  {"insecure_base_url",
                   "The API base URL must use https (plain http is allowed only to a loopback host)", {}},
                  base);
  }
}

TEST(VpnApiTransport, SendsHeadersAndBody) {
  HttpTestServer server;
  server.reply("POST", "/echo", 200, R"({"ok":true})");
  const auto api = VpnApiTransport::create(server.baseUrl(), " key-1 ");
  // The keys go in as b, then a, and the body is expected in that order below, so Json must keep
  // insertion order rather than sort.
  Json body = Json::object();
  body["b"] = 1;
  body["a"] = QString::fromUtf8("Привет").toStdString();
  const Json answer = tarlix::test::await(api->postJson("echo", body, "tok"));
  EXPECT_EQ(answer, Json::parse(R"({"ok":true})"));
  const auto requests = server.requests();
  // Fatal on purpose, because requests[0] below would read past the end of an empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/echo");
  EXPECT_EQ(requests[0].body, R"({"b":1,"a":"Привет"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("x-client-key"), "key-1");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
}

TEST(VpnApiTransport, NoOptionalHeadersWhenEmpty) {
  HttpTestServer server;
  server.reply("GET", "/profile", 200, "{}");
  const auto api = VpnApiTransport::create(server.baseUrl(), "   ");
  tarlix::test::await(api->getJsonMap("/profile", ""));
  const auto request = server.requests().at(0);
  // The header must be missing altogether, not present with an empty value.
  EXPECT_FALSE(request.hasHeader("x-client-key"));
  EXPECT_FALSE(request.hasHeader("authorization"));
}

TEST(VpnApiTransport, ObjectAnswersByStatusAndBody) {
  // A row with a result expects success and ignores failure; a row without one expects the
  // exception in failure.
  struct Case {
    const char* verb;
    int status;
    std::string body;
    const char* contentType;
    std::optional<Json> result;  // success
    Expected failure;            // otherwise
  };
  // The body is judged before the status: text that does not parse gives invalid_json even with
  // 500, and so does an empty 204. For an object with an error status, its error and message
  // fields are used, each with its own fallback: 404 with only an error keeps "not_found" but says
  // "HTTP 404 from /x", and nulls give http_422. A numeric error becomes the text "42". GET says
  // "JSON map" for both bad syntax and a wrong type, the other verbs say "JSON" for bad syntax. In
  // the last row the 5 characters of {"a": plus 235 brackets fill the 240 of the snippet.
  const Case cases[] = {
      {"GET", 200, R"({"a":1})", "application/json", Json::parse(R"({"a":1})"), {}},
      {"POST", 201, "{}", "application/json", Json::object(), {}},
      {"PATCH", 204, "", "application/json", std::nullopt, {"invalid_json", "Invalid JSON from /x: <empty>", 204}},
      {"POST", 500, "Internal   error\n", "text/plain", std::nullopt,
       {"invalid_json", "Invalid JSON from /x: Internal error", 500}},
      {"GET", 404, R"({"error":"not_found"})", "application/json", std::nullopt, {"not_found", "HTTP 404 from /x", 404}},
      {"GET", 200, "[1, 2]", "application/json", std::nullopt, {"invalid_json", "Invalid JSON map from /x: [1, 2]", 200}},
      {"GET", 503, "<html> down </html>", "text/html", std::nullopt,
       {"invalid_json", "Invalid JSON map from /x: <html> down </html>", 503}},
      {"POST", 400, R"({"error":42,"message":"bad things"})", "application/json", std::nullopt, {"42", "bad things", 400}},
      {"PATCH", 422, R"({"error":null,"message":null})", "application/json", std::nullopt,
       {"http_422", "HTTP 422 from /x", 422}},
      {"POST", 403, R"({"error":"account_blocked","message":"Аккаунт заблокирован"})", "application/json",
       std::nullopt, {"account_blocked", QString::fromUtf8("Аккаунт заблокирован"), 403}},
      {"GET", 200, "\"text\"", "application/json", std::nullopt, {"invalid_json", "Invalid JSON map from /x: \"text\"", 200}},
      {"GET", 200, "{\"a\":" + std::string(100000, '[') , "application/json", std::nullopt,
       {"invalid_json", "Invalid JSON map from /x: {\"a\":" + QString(235, QLatin1Char('[')) + "...", 200}},
  };
  for (const auto& c : cases) {
    // A fresh server for each row keeps the route set for one case from answering the next.
    HttpTestServer server;
    server.reply(c.verb, "/x", c.status, c.body, c.contentType);
    const auto api = VpnApiTransport::create(server.baseUrl(), "");
    const std::string label = std::string(c.verb) + " " + std::to_string(c.status) + " " + c.body.substr(0, 40);
    auto call = [&]() -> Json {
      // Copied into a std::string because == on two const char pointers would compare addresses,
      // not text.
      const std::string verb = c.verb;
      if (verb == "GET") return tarlix::test::await(api->getJsonMap("/x"));
      if (verb == "POST") return tarlix::test::await(api->postJson("/x", Json::object()));
      return tarlix::test::await(api->patchJson("/x", Json::object(), "t"));
    };
    if (c.result) {
      EXPECT_EQ(call(), *c.result) << label;
    } else {
      expectFailure([&] { call(); }, c.failure, label);
    }
  }
}

TEST(VpnApiTransport, DeepNestingInsideAnObjectIsRejected) {
  HttpTestServer server;
  // Every bracket is closed, so this is valid JSON 200000 levels deep and only the depth can be
  // the reason for refusing it. Recursion over such a value could use up the stack.
  std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  server.reply("GET", "/x", 200, deep);
  const auto api = VpnApiTransport::create(server.baseUrl(), "");
  const auto e = failureOf([&] { tarlix::test::await(api->getJsonMap("/x")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error(), "invalid_json");
}

TEST(VpnApiTransport, DecodesCharsetsOverTheWire) {
  const QString privet = QString::fromUtf8("Привет");
  const QString cafe = QString::fromUtf8("Café");
  struct Case { std::string body; const char* contentType; QString name; };
  // Neither the windows-1251 nor the Latin-1 bytes are valid UTF-8, so the body has to be
  // converted before it is parsed. The last row shows that the content type only picks the
  // charset: a text/plain body is still read as JSON.
  const Case cases[] = {
      {R"({"name":"Привет"})", "application/json", privet},
      {"{\"name\":\"\xcf\xf0\xe8\xe2\xe5\xf2\"}", "application/json; charset=windows-1251", privet},
      {"{\"name\":\"" + latin1("Café") + "\"}", "application/json; charset=iso-8859-1", cafe},
      {"{\"name\":\"" + latin1("Café") + "\"}", "text/plain", cafe},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.reply("GET", "/x", 200, c.body, c.contentType);
    const auto api = VpnApiTransport::create(server.baseUrl(), "");
    const Json answer = tarlix::test::await(api->getJsonMap("/x"));
    EXPECT_EQ(tarlix::json::text(answer, "name"), c.name) << c.contentType;
  }
}

TEST(VpnApiTransport, ListAnswers) {
  struct Case { int status; std::string body; std::optional<Json> result; Expected failure; };
  // Unlike the object calls, lists look at the status first. A 401 with "not json" is http_401,
  // not invalid_json, and the error and message of the 503 body are ignored. Only with status 200
  // does the body matter here, and then anything but an array, including an empty body, is
  // invalid_json.
  const Case cases[] = {
      {200, R"([{"id":1}])", Json::parse(R"([{"id":1}])"), {}},
      {200, "[]", Json::array(), {}},
      {503, R"({"error":"maintenance","message":"later"})", std::nullopt, {"http_503", "HTTP 503 from /l", 503}},
      {401, "not json", std::nullopt, {"http_401", "HTTP 401 from /l", 401}},
      {200, R"({"a":1})", std::nullopt, {"invalid_json", "Invalid JSON list from /l: {\"a\":1}", 200}},
      {200, "", std::nullopt, {"invalid_json", "Invalid JSON list from /l: <empty>", 200}},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.reply("GET", "/l", c.status, c.body);
    const auto api = VpnApiTransport::create(server.baseUrl(), "");
    if (c.result) {
      EXPECT_EQ(tarlix::test::await(api->getJsonList("/l", "t")), *c.result) << c.body;
    } else {
      expectFailure([&] { tarlix::test::await(api->getJsonList("/l", "t")); }, c.failure, c.body);
    }
  }
}

TEST(VpnApiTransport, DeleteWithBody) {
  // Here an empty failure means success, as deleteJson has no answer to compare.
  struct Case { int status; std::string body; std::optional<Expected> failure; };
  // On success the body is not parsed, so plain text passes. On an error status, a JSON object may
  // supply the code but never the message: the 400 row gives "reauth_required" with the short
  // "HTTP 400", and the 409 row, having no error field, gives http_409. A body that is no object,
  // such as "oops" or [1], gives the longer message with verb and path.
  const Case cases[] = {
      {200, R"(not json at all)", std::nullopt},
      {204, "", std::nullopt},
      {400, R"({"error":"reauth_required","message":"ignored"})", Expected{"reauth_required", "HTTP 400", 400}},
      {409, R"({"message":"no code"})", Expected{"http_409", "HTTP 409", 409}},
      {500, "oops", Expected{"http_500", "HTTP 500 from DELETE /account", 500}},
      {502, "[1]", Expected{"http_502", "HTTP 502 from DELETE /account", 502}},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.reply("DELETE", "/account", c.status, c.body);
    const auto api = VpnApiTransport::create(server.baseUrl(), "k");
    Json body = Json::object();
    body["confirm_text"] = "DELETE";
    if (c.failure) {
      expectFailure([&] { tarlix::test::await(api->deleteJson("/account", body, "tok")); }, *c.failure, c.body);
    } else {
      // No assertion is needed: an exception would leave the test body and fail it.
      tarlix::test::await(api->deleteJson("/account", body, "tok"));
    }
    // Checked for the failing rows too, since the request must have gone out in full whatever the
    // answer was.
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.body, R"({"confirm_text":"DELETE"})");
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
  }
}

TEST(VpnApiTransport, WholeExchangeTimeLimit) {
  HttpTestServer server;
  // Holds the answer back until the server is stopping, so no reply can arrive within the limit
  // and the client has to give up by itself.
  auto hang = [&server](const httplib::Request&, httplib::Response& res) {
    server.waitUntilStopping();
    res.set_content("{}", "application/json");
  };
  server.on("GET", "/slow", hang);
  server.on("DELETE", "/account", hang);
  // The null pointer means no shared network manager is passed. 300 ms is far below the 25000 ms
  // transfer timeout, so a timeout here can only come from the limit on the whole exchange.
  const auto api = VpnApiTransport::create(server.baseUrl(), "", nullptr, 300ms);
  expectFailure([&] { tarlix::test::await(api->getJsonMap("/slow")); }, {"timeout", "Timeout from /slow", {}});
  expectFailure([&] { tarlix::test::await(api->getJsonList("/slow")); }, {"timeout", "Timeout from /slow", {}});
  expectFailure([&] { tarlix::test::await(api->deleteJson("/account", Json::object(), "t")); },
                {"timeout", "Timeout from /account", {}});
}

// A redirect away from the service's origin is refused before it is
// followed: the other host never sees the request (nor the token).
TEST(VpnApiTransport, RedirectToAnotherOriginSendsNothingThere) {
  HttpTestServer server;
  HttpTestServer otherHost;
  // Declared after otherHost, which it is given, and so destroyed before it.
  tarlix::test::OtherHostProxy proxy(otherHost);
  // Answers any GET with a valid object, so a redirect that was followed would succeed and be
  // noticed, rather than fail for some unrelated reason.
  otherHost.onPattern("GET", ".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  // The second target uses the same port as the first server, so there the host name alone makes
  // it another origin.
  const std::string targets[] = {"http://other.example/profile", "http://other.example:" +
                                 std::to_string(server.port()) + "/profile"};
  for (const std::string& target : targets) {
    // The target is copied into the handler because the server keeps the handler after this
    // iteration ends.
    server.on("GET", "/profile", [target](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", target);
    });
    const auto api = VpnApiTransport::create(server.baseUrl(), "key");
    EXPECT_TRUE(failureOf([&] { tarlix::test::await(api->getJsonMap("/profile", "tok")); }).has_value()) << target;
    // front() is evaluated only when the check fails, which means the list has an entry; on
    // success the message is not built.
    EXPECT_TRUE(otherHost.requests().empty()) << target << " was sent " << otherHost.requests().front().target;
  }
}

TEST(VpnApiTransport, RefusedConnectionIsNetworkError) {
  // The server takes a port and is destroyed at the end of the block, which leaves a known port
  // that nothing should be listening on.
  int closedPort = 0;
  {
    HttpTestServer gone;
    closedPort = gone.port();
  }
  const auto api = VpnApiTransport::create(QStringLiteral("http://127.0.0.1:%1").arg(closedPort), "");
  const auto e = failureOf([&] { tarlix::test::await(api->postJson("/register", Json::object())); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error(), "network_error");
  // The wording comes from below the transport and may vary, so only its presence is checked.
  EXPECT_FALSE(e->message().isEmpty());
  EXPECT_EQ(e->status(), std::nullopt);
}

TEST(VpnApiTransport, UnresolvableHostIsDnsLookupFailure) {
  // The .invalid domain is reserved and never resolves. The https scheme gets the request past the
  // base URL rule, so the lookup is what fails.
  const auto api = VpnApiTransport::create("https://name.invalid", "");
  const auto e = failureOf([&] { tarlix::test::await(api->getJsonMap("/profile", "tok")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error(), "dns_lookup_failed");
  EXPECT_EQ(e->status(), std::nullopt);
}

TEST(VpnApiTransport, SharedClientAndConcurrentRequests) {
  HttpTestServer server;
  server.on("GET", "/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"n\":" + req.get_param_value("i") + "}", "application/json");
  });
  // Declared before api, which receives a pointer to it, so it is destroyed after api.
  QNetworkAccessManager client;
  const auto api = VpnApiTransport::create(server.baseUrl(), "", &client);
  // Kept in a named variable because the coroutine reads its captures from the lambda object.
  // Called on a temporary, it could resume after the captures were gone.
  auto all = [&]() -> QCoro::Task<std::vector<qint64>> {
    std::vector<QCoro::Task<Json>> pending;
    // A QCoro task starts running when it is created, so all eight requests are under way before
    // the first co_await.
    for (int i = 0; i < 8; ++i) pending.push_back(api->getJsonMap(QStringLiteral("/n?i=%1").arg(i)));
    std::vector<qint64> out;
    // Awaited in the order they were started, so the result is 0 to 7 even when answers arrive in
    // another order. A missing or unusable "n" would show up as -1.
    for (auto& task : pending) out.push_back(tarlix::json::integer(co_await task, "n", -1));
    co_return out;
  };
  EXPECT_EQ(tarlix::test::await(all()), (std::vector<qint64>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(server.requests().size(), 8u);
}

TEST(VpnApiTransport, ErrorTextNamesCodeStatusAndMessage) {
  EXPECT_EQ(VpnApiException("http_404", "HTTP 404 from /x", 404).toString(),
            "VpnApiException(http_404, status=404, HTTP 404 from /x)");
  // A missing status is printed as "null" rather than left out, so the text keeps the same three
  // parts.
  EXPECT_EQ(VpnApiException("timeout", "Timeout from /x").toString(), "VpnApiException(timeout, status=null, Timeout from /x)");
}

TEST(VpnApiTransport, RequestOutlivesItsClient) {
  HttpTestServer server;
  server.reply("GET", "/x", 200, R"({"done":true})");
  auto api = VpnApiTransport::create(server.baseUrl(), "");
  // The request is already running at this point, because the task does not wait for its first
  // co_await to start.
  auto pending = api->getJsonMap("/x");
  // Lets go of the client while the answer is outstanding. The running request must hold on to
  // everything it still needs; reading members of a destroyed client on resumption would be use
  // after free.
  api.reset();
  // A task can be moved but not copied, hence std::move.
  EXPECT_EQ(tarlix::test::await(std::move(pending)), Json::parse(R"({"done":true})"));
}

TEST(VpnApiTransport, TheSharedClientServesOnlyItsThread) {
  // The application shares one access manager on the UI thread; a manager
  // serves only its own thread, so a transport made on a worker thread must
  // not reach across to the UI thread's.
  HttpTestServer server;
  server.reply("GET", "/x", 200, R"({"done":true})");
  QNetworkAccessManager shared;
  VpnApiTransport::setSharedClient(&shared);
  const auto onUiThread = VpnApiTransport::create(server.baseUrl(), "");
  EXPECT_EQ(tarlix::test::await(onUiThread->getJsonMap("/x")), Json::parse(R"({"done":true})"));

  Json answer;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    const auto onWorker = VpnApiTransport::create(server.baseUrl(), "");
    answer = tarlix::test::await(onWorker->getJsonMap("/x"));
  }));
  worker->start();
  ASSERT_TRUE(worker->wait(QDeadlineTimer(10s)));
  EXPECT_EQ(answer, Json::parse(R"({"done":true})"));
  EXPECT_EQ(tarlix::test::await(onUiThread->getJsonMap("/x")), Json::parse(R"({"done":true})"));
  EXPECT_EQ(server.requests().size(), 3u);
  VpnApiTransport::setSharedClient(nullptr);
}
