// Connections that hold the service without sending a request, heads the
// service refuses before reading a body, and the bounds of anonymous error
// reports. Every client is a real socket on the loopback; many distinct
// client addresses come from the loopback's 127.0.0.0/8.
#include "service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tarlix::local::test {
namespace {

// A plain socket to the service from a chosen loopback address.
class Client {
 public:
  Client(int port, const std::string& from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Guards against hanging, not measures of speed.
    timeval guard{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the service ends the connection.
  std::string readToEnd() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // What has arrived until `text` is among it (or the connection ended).
  std::string readUntil(const std::string& text) {
    std::string out;
    char byte;
    while (out.find(text) == std::string::npos && ::recv(fd_, &byte, 1, 0) == 1) out += byte;
    return out;
  }
  // True once the service has ended the connection (checked without waiting).
  bool closedByService() {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string statusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// 127.0.1.<n / 250>.<n % 250 + 1>: a distinct client address per number.
std::string loopbackAddress(int n) {
  return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(n % 250 + 1);
}

// The service waits long for heads and idle connections here, so that the
// stalled connections of a test stay open until the test lets them go.
class StalledConnectionsTest : public ServiceTest {
  void adjust(ServiceOptions& o) override {
    o.requestReadTimeLimit = o.headReadTimeLimit = o.idleTimeLimit = std::chrono::seconds(120);
  }
};

// Two hundred connections that send nothing, or a header line a second, from
// as many addresses: a normal request is answered while every one of them is
// still open, so none of them holds up a worker.
TEST_F(StalledConnectionsTest, IdleAndSlowConnectionsHoldNoWorker) {
  constexpr int kStalled = 200;
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "a header line a second" : "idle");
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < kStalled; ++i) {
      stalled.push_back(std::make_unique<Client>(service_->port(), loopbackAddress(i)));
      ASSERT_TRUE(stalled.back()->connected()) << loopbackAddress(i);
      if (slow) ASSERT_TRUE(stalled.back()->send("POST /register HTTP/1.1\r\n"));
    }
    std::atomic<bool> release{false};
    std::thread dripping([&] {
      for (int line = 0; slow && !release; ++line) {
        for (auto& client : stalled) client->send("X-Line-" + std::to_string(line) + ": x\r\n");
        for (int step = 0; step < 10 && !release; ++step) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });

    // The client's own limit is a guard against hanging, far above the time
    // a request takes when nothing holds it up.
    httplib::Client client("127.0.0.1", service_->port());
    client.set_read_timeout(30, 0);
    client.set_connection_timeout(30, 0);
    const auto plans = client.Get("/plans");
    const auto registered = client.Post(
        "/register", Json{{"device_id", slow ? "slow-neighbours" : "idle-neighbours"}}.dump(), "application/json");
    int stillOpen = 0;
    for (auto& c : stalled) stillOpen += c->closedByService() ? 0 : 1;
    release = true;
    dripping.join();

    ASSERT_TRUE(plans) << httplib::to_string(plans.error());
    EXPECT_EQ(plans->status, 200);
    ASSERT_TRUE(registered) << httplib::to_string(registered.error());
    EXPECT_EQ(registered->status, 200);
    EXPECT_EQ(stillOpen, kStalled) << "the request was answered only after stalled connections were closed";
  }
}

class ConnectionLimitTest : public ServiceTest {
 protected:
  void adjust(ServiceOptions& o) override {
    o.idleTimeLimit = std::chrono::seconds(120);
    o.maxConnectionsPerAddress = kPerAddress;
  }
  static constexpr std::size_t kPerAddress = 16;
};

// One address keeps at most its number of connections: a new one closes the
// one that has waited longest, so the newest (and the real client) get
// through, and other addresses are left alone.
TEST_F(ConnectionLimitTest, OneAddressCannotCrowdOutTheRest) {
  Client neighbour(service_->port(), "127.0.0.2");
  ASSERT_TRUE(neighbour.connected());
  std::vector<std::unique_ptr<Client>> crowd;
  for (std::size_t i = 0; i < 4 * kPerAddress; ++i) {
    crowd.push_back(std::make_unique<Client>(service_->port()));
    ASSERT_TRUE(crowd.back()->connected());
  }
  // Answered in turn after every connection above was taken in.
  EXPECT_EQ(get("/plans").status, 200);

  std::size_t open = 0;
  for (auto& c : crowd) open += c->closedByService() ? 0 : 1;
  EXPECT_LE(open, kPerAddress);
  EXPECT_GE(open, kPerAddress - 1);
  EXPECT_TRUE(crowd.front()->closedByService()) << "the longest waiting connection stayed";
  EXPECT_FALSE(crowd.back()->closedByService()) << "the newest connection was closed";
  EXPECT_FALSE(neighbour.closedByService()) << "another address lost its connection";
  EXPECT_TRUE(neighbour.send("GET /plans HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(statusLine(neighbour.readToEnd()), "HTTP/1.1 200 OK");
}

class RequestHeadTest : public ServiceTest {};

// Heads the service refuses before any worker sees them: conflicting or
// malformed lengths, a body without a length, headers over 16 KiB. The
// connection ends with the answer.
TEST_F(RequestHeadTest, BadHeadsAreRefusedAndTheConnectionClosed) {
  const std::string start = "POST /register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* error;
  } cases[] = {
      {"two lengths", start + "Content-Length: 2\r\nContent-Length: 20\r\n\r\n{}", "HTTP/1.1 400 Bad Request",
       "invalid_content_length"},
      {"a list of lengths", start + "Content-Length: 2, 2\r\n\r\n{}", "HTTP/1.1 400 Bad Request",
       "invalid_content_length"},
      {"not a number", start + "Content-Length: two\r\n\r\n{}", "HTTP/1.1 400 Bad Request", "invalid_content_length"},
      {"chunked", start + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 411 Length Required",
       "length_required"},
      {"17 KiB of headers", start + "X-Padding: " + std::string(17 * 1024, 'p') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "headers_too_large"},
      {"a header without end", start + "X-Padding: " + std::string(20 * 1024, 'p'),
       "HTTP/1.1 431 Request Header Fields Too Large", "headers_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(service_->port());
    ASSERT_TRUE(client.send(c.request));
    const std::string answer = client.readToEnd();
    EXPECT_EQ(statusLine(answer), c.status);
    EXPECT_NE(answer.find(std::string("\"") + c.error + "\""), std::string::npos) << answer;
    EXPECT_TRUE(client.closedByService());
  }
  // Two megabytes of headers: refused without reading them all.
  {
    Client client(service_->port());
    ASSERT_TRUE(client.send(start));
    bool refused = false;
    for (int i = 0; i < 2048 && !refused; ++i) {
      refused = !client.send("X-Padding-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n");
    }
    const std::string answer = client.readToEnd();
    EXPECT_TRUE(refused || statusLine(answer) == "HTTP/1.1 431 Request Header Fields Too Large") << answer;
    EXPECT_TRUE(client.closedByService());
  }
  // Repeated equal lengths are one length.
  const std::string body = R"({"device_id":"twice"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  Client client(service_->port());
  ASSERT_TRUE(client.send(start + length + length + "Connection: close\r\n\r\n" + body));
  EXPECT_EQ(statusLine(client.readToEnd()), "HTTP/1.1 200 OK");
}

// A client that waits for the interim answer before it sends its body gets
// it, and then its answer.
TEST_F(RequestHeadTest, ExpectContinueIsAnswered) {
  const std::string body = R"({"device_id":"patient-one"})";
  Client client(service_->port());
  ASSERT_TRUE(
      client.send("POST /register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  "Expect: 100-continue\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send(body));
  const std::string answer = client.readToEnd();
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("\"token\""), std::string::npos) << answer;
}

// Two requests in one write on one connection are both answered.
TEST_F(RequestHeadTest, PipelinedRequestsAreBothAnswered) {
  Client client(service_->port());
  ASSERT_TRUE(
      client.send("GET /plans HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                  "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  const std::string answers = client.readToEnd();
  EXPECT_EQ(statusLine(answers), "HTTP/1.1 200 OK");
  EXPECT_NE(answers.find("HTTP/1.1 404 Not Found"), std::string::npos) << answers;
}

class ClientErrorBoundsTest : public ServiceTest {};

// Anonymous error reports: one over 16 KiB is refused, and only the newest
// thousand are kept.
TEST_F(ClientErrorBoundsTest, ReportsAreCappedAndOnlyTheNewestKept) {
  const Reply large = post("/client/errors", Json{{"code", "huge"},
                                                  {"message", std::string(7000, 'm')},
                                                  {"context", std::string(7000, 'c')},
                                                  {"source", "s"},
                                                  {"device_id", std::string(100, 'd')},
                                                  {"padding", std::string(3000, 'p')}});
  EXPECT_EQ(large.status, 400);
  EXPECT_EQ(large.error(), "payload_too_large");
  EXPECT_EQ(post("/client/errors", Json{{"code", "long"}, {"message", std::string(9000, 'm')}}).error(),
            "invalid_message");
  EXPECT_EQ(post("/client/errors", Json{{"code", "fits"}, {"message", std::string(8000, 'm')}}).status, 200);

  constexpr int kSent = 1010;
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(post("/client/errors", Json{{"code", "report_" + std::to_string(i)}}).status, 200) << i;
  }
  const Reply all = get("/dev/client-errors");
  ASSERT_EQ(all.json.size(), 1000u);
  EXPECT_EQ(all.json.front()["code"], "report_" + std::to_string(kSent - 1000));
  EXPECT_EQ(all.json.back()["code"], "report_" + std::to_string(kSent - 1));
}

}  // namespace
}  // namespace tarlix::local::test
