// Malformed requests, the client key, the request log, restarts on the same
// database file and the development endpoints.
#include "service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tarlix::local::test {
namespace {

// Drives the service with input it must refuse or survive and checks the status, the error code
// and the captured log. Ordinary requests go through the fixture's helpers, while RawConnection
// writes bytes straight to a socket when the request is incomplete, slow or oddly encoded. Classes
// that override adjust run the service with a changed option, such as a short read limit or a
// client key. Tests that read the log stop the service first, and the restart test relies on the
// fixture keeping its directory and clock.
class RobustnessTest : public ServiceTest {};

class SlowClientTest : public ServiceTest {
  // One second is short enough for the test to reach, yet longer than the 150 ms pause between two
  // bytes of a trickling client.
  void adjust(ServiceOptions& o) override { o.requestReadTimeLimit = std::chrono::milliseconds(1000); }
};

// A plain socket to the service, for requests no HTTP client would send.
class RawConnection {
 public:
  // Connects at once. A failure is kept in connected_ and makes send return false, since a
  // constructor cannot use the fatal assertions of the test library.
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A guard against hanging, not a measure of speed.
    timeval guard{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }

  // A partial write counts as failure. MSG_NOSIGNAL turns a write to a closed connection into an
  // error return; otherwise SIGPIPE would end the whole test program.
  bool send(const std::string& bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything the service sends until it ends the connection.
  std::string readToEnd() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // Zero means an orderly close and ECONNRESET an abrupt one, and both count as ended by the
        // service. When the receive timeout expires, recv fails with another error and ended_
        // stays false, so a service that merely went silent is not taken for one that hung up.
        ended_ = n == 0 || errno == ECONNRESET;
        return out;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // True once the service has ended the connection (checked without waiting).
  bool closedByService() {
    if (ended_) return true;
    char byte;
    // MSG_PEEK leaves a waiting byte in the socket, so a later readToEnd still gets it.
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    // EAGAIN and EWOULDBLOCK mean that nothing has arrived yet on an open connection. Other errors
    // are taken as its end.
    ended_ = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    return ended_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Once set it stays set, so closedByService also answers correctly after readToEnd has consumed
  // the end of the stream.
  bool ended_ = false;
};

TEST_F(RobustnessTest, MalformedBodiesGiveCodedBadRequests) {
  const std::string token = registerDevice("dev");
  // The brackets balance, so the text is well-formed JSON and only its depth can be the reason for
  // refusing it. The row with 300 levels shows that about 600 bytes are enough for that.
  const std::string deepLists = std::string(50000, '[') + std::string(50000, ']');
  struct Case {
    std::string path;
    std::string body;
    std::string error;
  } cases[] = {
      {"/get-config", "{", "invalid_json"},
      {"/get-config", "\"text\"", "invalid_body"},
      {"/get-config", "null", "invalid_body"},
      {"/get-config", R"({"country": {"a": 1}})", "invalid_country"},
      {"/promo/activate", R"({"code": true})", "invalid_promo_code"},
      {"/checkout/create", R"({"plan_code": ["M1"]})", "invalid_plan_code"},
      {"/auth/telegram/start", R"({"device_id": "a\u0000b"})", "invalid_device_id"},
      {"/auth/telegram/start", "{\"device_id\": \"\xff\xfe\"}", "invalid_json"},  // ill-formed UTF-8
      {"/client/errors", R"({"code": "x", "message": "a\u0001b"})", "invalid_message"},
      {"/auth/pair/complete", R"({"device_id": "d", "code": 12345})", "invalid_code"},
      // 100 KB of nested lists, then another key; no token needed to send it.
      {"/register", "{\"device_id\":" + deepLists + ",\"x\":1}", "invalid_json"},
      {"/register", "{\"x\":" + deepLists + ",\"device_id\":\"d\"}", "invalid_json"},
      {"/get-config", "{\"country\":" + std::string(300, '[') + std::string(300, ']') + "}", "invalid_json"},
  };
  for (const auto& c : cases) {
    // postRaw sends the text untouched; post would need a Json value, which several of these
    // bodies cannot be parsed into.
    Reply r = postRaw(c.path, c.body, token);
    // Only the first 60 characters are printed, because some bodies are 100 KB long.
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body.substr(0, 60);
    EXPECT_EQ(r.error(), c.error) << c.path << " " << c.body.substr(0, 60);
    EXPECT_TRUE(r.json["message"].is_string());
  }
  // The service still answers afterwards.
  EXPECT_EQ(get("/profile", token).status, 200);
}

// A declared body over the limit is refused before the client sends any
// of it, and the connection ends there: nothing of the body is waited for.
TEST_F(RobustnessTest, OversizedDeclaredBodyIsRefusedAtOnce) {
  // The limit comes from default options, which are also what this fixture's service runs with, as
  // RobustnessTest does not override adjust.
  const std::size_t limit = ServiceOptions().maxBodyBytes;
  // The lengths go from one byte over the limit up to 2^40 and then to thirty nines. The last does
  // not fit in 64 bits, whose largest value has 20 digits, so it must be refused and not wrap
  // round to a small number.
  for (const std::string length : {std::to_string(limit + 1), std::to_string(4 * limit + 1),
                                   std::to_string(std::uint64_t(1) << 40), std::string(30, '9')}) {
    SCOPED_TRACE(length);
    RawConnection connection(service_->port());
    // Only the head is sent. A service that waited for the body would keep readToEnd blocked until
    // the socket's 60 second guard.
    ASSERT_TRUE(connection.send("POST /register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + length + "\r\n\r\n"));
    const std::string answer = connection.readToEnd();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(answer.find("\"payload_too_large\""), std::string::npos) << answer;
    // True only if the read above finished because the connection ended and not because the guard
    // expired.
    EXPECT_TRUE(connection.closedByService());
  }
  EXPECT_EQ(get("/plans").status, 200);
}

// Connections that send their request a byte at a time are cut off once the
// request time limit passes, and meanwhile every other client is served.
TEST_F(SlowClientTest, TricklingClientsAreCutOffAndStallNobody) {
  constexpr int kTricklers = 12;
  // The head has no closing blank line, so the request never becomes complete. It is 253 bytes
  // long, and at 150 ms a byte sending it takes about 38 seconds, far more than the one second
  // limit.
  const std::string head = "POST /register HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(200, 'p');
  std::atomic<int> cutOff{0};
  std::vector<std::thread> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    // The port is copied into the lambda. The head and the counter are captured by reference,
    // which holds because the threads are joined before the test returns.
    tricklers.emplace_back([&, port = service_->port()] {
      RawConnection connection(port);
      for (char c : head) {
        // A cut-off shows either as a failed send or as an end of stream found by the peek,
        // depending on when the service closes. A thread that gets through the whole head leaves
        // the counter alone.
        if (!connection.send(std::string(1, c)) || connection.closedByService()) {
          ++cutOff;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let them take their places
  // These two requests run while the tricklers hold their connections, so they would hang or fail
  // if slow clients used up what serves the others.
  EXPECT_EQ(get("/plans").status, 200);
  EXPECT_EQ(post("/register", Json{{"device_id", "patient"}}).status, 200);
  for (auto& t : tricklers) t.join();
  // Read after the joins, when no thread can still change the counter.
  EXPECT_EQ(cutOff.load(), kTricklers) << "a trickling request was served to its end";
}

// Control characters of the request path are written escaped: a request
// cannot add lines of its own to the log or move the terminal's cursor.
TEST_F(RobustnessTest, RequestLogEscapesControlCharacters) {
  // A raw socket keeps the path exactly as written, with no client in between to encode it anew.
  // Connection: close makes the service end the connection, which readToEnd waits for.
  RawConnection connection(service_->port());
  ASSERT_TRUE(connection.send("GET /x%0D%0A[local-service]%20GET%20/forged%20200%1B[2J%00%5C%7F HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  connection.readToEnd();
  stopService();
  bool sawIt = false;
  for (const auto& line : logLines()) {
    // The length 5 is given because the set contains a zero byte, at which a plain C string would
    // end and drop \x7f from the search.
    EXPECT_EQ(line.find_first_of(std::string("\r\n\x1b\0\x7f", 5)), std::string::npos) << line;
    EXPECT_NE(line, "[local-service] GET /forged 200");
    // The decoded %5C appears as two backslashes, so a backslash sent by a client cannot be
    // mistaken for the start of an escape written by the log.
    sawIt = sawIt || line == "[local-service] GET /x\\x0d\\x0a[local-service] GET /forged 200\\x1b[2J\\x00\\\\\\x7f 404";
  }
  EXPECT_TRUE(sawIt);
}

TEST_F(RobustnessTest, UnknownPathsAnswerJson) {
  Reply r = get("/no/such/endpoint");
  EXPECT_EQ(r.status, 404);
  // error() is empty unless the body is a JSON object, so this also fails for a plain text or HTML
  // page.
  EXPECT_EQ(r.error(), "not_found");
}

TEST_F(RobustnessTest, RequestLogCarriesNoTokensOrCodes) {
  Reply reg = post("/register", Json{{"device_id", "dev-log"}});
  const std::string token = reg.json["token"];
  Reply start = post("/auth/telegram/start", Json{{"device_id", "dev-log"}});
  const std::string code = start.json["code"];
  // Here the code travels in the query string, so a log that wrote the full request target would
  // reveal it.
  client_->Get(("/tg/tarlix_local_bot?start=" + code).c_str());
  const std::string pair = post("/auth/pair/start", Json::object(), token).json["code"];
  get("/profile", token);
  stopService();  // a line is written after its answer; stopping waits for all of them
  const auto lines = logLines();
  // Five requests were made: register, telegram start, the bot page, pair start and profile.
  // Without this check an empty log would pass the searches below.
  ASSERT_GE(lines.size(), 5u);
  bool sawProfile = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(code), std::string::npos) << line;
    EXPECT_EQ(line.find(pair), std::string::npos) << line;
    sawProfile = sawProfile || line == "[local-service] GET /profile 200";
  }
  EXPECT_TRUE(sawProfile);
}

TEST_F(RobustnessTest, DataSurvivesARestartOnTheSameFile) {
  // The steps up to the restart each leave something behind: an account with a messenger identity,
  // a name, a used promo code, a client error, a setting and an open pairing code. They are looked
  // up one by one afterwards.
  const std::string token = telegramLogin("dev-keep", "8080", "Keeper").json["token"];
  patch("/profile/display-name", Json{{"display_name", "Кипер"}}, token);
  post("/promo/activate", Json{{"code", "WELCOME7"}}, token);
  post("/client/errors", Json{{"code", "before_restart"}}, token);
  post("/dev/settings", Json{{"update", {{"enabled", true}}}});
  const std::string pairCode = post("/auth/pair/start", Json::object(), token).json["code"];

  // A new service object opens the same file. The test clock does not move, so the pairing code
  // and the session are no older than before.
  restartService();

  Reply profile = get("/profile", token);
  ASSERT_EQ(profile.status, 200);
  EXPECT_EQ(profile.json["display_name"], "Кипер");
  // This is 14 days after the fixture clock's start on 2026-01-01, and it can be compared exactly
  // because the clock stands still.
  EXPECT_EQ(profile.json["subscription_expire_at"], "2026-01-15T00:00:00Z");
  // The refusal shows that the use of the code was stored and not just its effect on the
  // subscription.
  EXPECT_EQ(post("/promo/activate", Json{{"code", "WELCOME7"}}, token).error(), "promo_already_used");
  EXPECT_EQ(get("/dev/client-errors").json[0]["code"], "before_restart");
  EXPECT_EQ(get("/app/update/windows?channel=prod").json["enabled"], true);
  EXPECT_EQ(post("/auth/pair/complete", Json{{"device_id", "dev-second"}, {"code", pairCode}}).status, 200);
  // The same messenger user still reaches the same account.
  EXPECT_EQ(accountOf(telegramLogin("dev-keep", "8080").json["token"]), profile.json["account_id"]);
  // Five seeded servers, not ten: seeding happens once.
  EXPECT_EQ(get("/servers", token).json.size(), 5u);
}

TEST_F(RobustnessTest, DevEndpointsCheckTheirInput) {
  // The device must exist, or the rows naming it could fail on the missing account before the
  // field under test is looked at.
  registerDevice("dev");
  // Each row is meant to have one thing wrong. For example, exit_code 300 is an integer but lies
  // outside the 0 to 255 a process can return, and null is refused for a setting just as a wrong
  // type is.
  struct Case {
    std::string path;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"/dev/accounts/block", Json::object(), 400, "invalid_account_id"},
      {"/dev/accounts/block", Json{{"account_id", "acc_none"}}, 404, "account_not_found"},
      {"/dev/accounts/block", Json{{"device_id", "dev"}, {"blocked", "yes"}}, 400, "invalid_blocked"},
      {"/dev/accounts/subscription", Json{{"device_id", "dev"}}, 400, "invalid_days"},
      {"/dev/accounts/subscription", Json{{"device_id", "dev"}, {"days", 1.5}}, 400, "invalid_days"},
      {"/dev/accounts/subscription", Json{{"device_id", "dev"}, {"expire_at", "tomorrow"}}, 400, "invalid_expire_at"},
      {"/dev/accounts/device-limit", Json{{"device_id", "dev"}, {"device_limit", -1}}, 400, "invalid_device_limit"},
      {"/dev/settings", Json{{"unknown", 1}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"pay_mode", "cash"}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"config", {{"protocols", {"wireguard"}}}}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"config", {{"early_exit", {{"hysteria2", {{"exit_code", 300}}}}}}}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"config", {{"log_lines_per_second", -5}}}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"config", {{"log_lines_per_second", "many"}}}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"update", {{"latest_build", "x"}}}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"telegram_enabled", nullptr}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"update", {{"enabled", nullptr}}}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"config", {{"mock", nullptr}}}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"throttle", {{"no-slash", 1}}}}, 400, "invalid_setting"},
      {"/dev/settings", Json{{"throttle", {{"/profile", -1}}}}, 400, "invalid_setting"},
      {"/dev/telegram/confirm", Json{{"code", "c"}, {"telegram_id", "12a"}}, 400, "invalid_telegram_id"},
      {"/dev/google/id-token", Json{{"email", "no-at-sign"}}, 400, "invalid_email"},
      {"/dev/servers/enabled", Json{{"id", "xx"}}, 404, "server_not_found"},
  };
  for (const auto& c : cases) {
    Reply r = post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.dump();
    EXPECT_EQ(r.error(), c.error) << c.path << " " << c.body.dump();
  }
}

TEST_F(RobustnessTest, ThrottleAnswersTooManyRequestsForAsManyRequests) {
  const std::string device = "dev-throttle";
  // The challenge is started but never confirmed, so a request that gets past the throttle is
  // recognised by its 409.
  const std::string code = post("/auth/telegram/start", Json{{"device_id", device}}).json["code"];
  // The number is how many requests to that path are turned away: with 2, the first and second get
  // 429 and the third reaches the endpoint.
  ASSERT_EQ(post("/dev/settings", Json{{"throttle", {{"/auth/telegram/confirm", 2}}}}).status, 200);
  const Json body{{"device_id", device}, {"code", code}};
  const struct {
    int status;
    const char* error;
  } expected[] = {{429, "too_many_requests"}, {429, "too_many_requests"}, {409, "challenge_not_confirmed"}};
  for (const auto& e : expected) {
    Reply r = post("/auth/telegram/confirm", body);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.error(), e.error);
  }
  // The counter has run down to 0 and the path is still listed, so the third request did not take
  // it below zero.
  EXPECT_EQ(get("/dev/settings").json["throttle"]["/auth/telegram/confirm"], 0);
}

TEST_F(RobustnessTest, DisabledServerLeavesTheList) {
  const std::string token = registerDevice("dev");
  ASSERT_EQ(post("/dev/servers/enabled", Json{{"id", "de-fra-1"}, {"enabled", false}}).status, 200);
  for (const auto& s : get("/servers", token).json) EXPECT_NE(s["id"], "de-fra-1");
  // Leaving the list is not enough: asking for the server by its id must fail too, and in the same
  // way as for an unknown one.
  EXPECT_EQ(post("/get-config", Json{{"server_id", "de-fra-1"}}, token).error(), "server_not_found");
}

class ClientKeyTest : public ServiceTest {
  void adjust(ServiceOptions& o) override { o.clientKey = "k-123"; }
};

TEST_F(ClientKeyTest, ApiRequestsNeedTheKey) {
  // A missing key and a wrong key share status 403 but differ in their error code. Spaces around
  // the right key do not count.
  struct Case {
    std::string key;
    int status;
    std::string error;
  } cases[] = {{"", 403, "client_key_required"}, {"wrong", 403, "forbidden"}, {" k-123 ", 200, ""}};
  for (const auto& c : cases) {
    httplib::Headers h;
    // An empty key stands for a request without the header, not for a header with an empty value.
    if (!c.key.empty()) h.emplace("x-client-key", c.key);
    Reply r = reply(client_->Get("/plans", h));
    EXPECT_EQ(r.status, c.status) << c.key;
    EXPECT_EQ(r.error(), c.error) << c.key;
  }
  // Pages and development endpoints are reached without it.
  EXPECT_EQ(get("/dev/settings").status, 200);
}

class NoDevTest : public ServiceTest {
  // With the option off the path answers 404, like an address that does not exist.
  void adjust(ServiceOptions& o) override { o.devEndpoints = false; }
};

TEST_F(NoDevTest, DevEndpointsAreAbsent) { EXPECT_EQ(get("/dev/settings").status, 404); }

TEST(LocalServiceOptions, RefusesNonLoopbackAddresses) {
  for (const char* address : {"0.0.0.0", "192.168.1.10", "::", "example.test"}) {
    ServiceOptions o;
    // An in-memory database leaves the address as the reason for the exception.
    o.dbPath = ":memory:";
    o.bindAddress = address;
    // The constructor itself must throw, so start is never reached and no port is opened on such
    // an address.
    EXPECT_THROW(LocalService{o}, std::runtime_error) << address;
  }
}

}  // namespace
}  // namespace tarlix::local::test
