#pragma once

// A real HTTP server on 127.0.0.1 for tests, built on cpp-httplib.
//
//   tarlix::test::HttpTestServer server;            // listens on a free port
//   server.reply("GET", "/profile", 200, R"({"id":"1"})");
//   server.on("POST", "/upload", [](const httplib::Request& req, httplib::Response& res) {
//     res.status = 201;
//     res.set_content(req.body, "application/json");
//   });
//   RealVpnApi api(server.baseUrl(), "key");
//   ... QCoro::waitFor(api.profile("token")) ...
//   EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer token");
//
// Requests are served on the server's own threads while the test thread runs
// the Qt event loop (drive coroutines with QCoro::waitFor). Every request is
// recorded (method, path, query, headers, body) before its handler runs, so a
// test that has its answer can read the record. Routes match the exact path
// (without the query) or, with onPattern, a full std::regex match; the last
// registration for a method and path wins. Unmatched requests get 404 with an
// empty body. Handlers that must hang (time-out tests) call
// waitUntilStopping(), which returns when the server is being destroyed.
// The link target needs PkgConfig::HTTPLIB (its compile definitions keep the
// class layout in step with the installed library).

#include <httplib.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarlix::test {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query exactly as sent
  std::string body;
  httplib::Headers headers;  // names compare case-insensitively

  bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
  // The header's first value, or "" when absent.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The query parameter's decoded value ("+" read as a blank), or "".
  std::string param(const std::string& name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  httplib::Params params;
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpTestServer() {
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
      const std::string m = method;
      auto dispatch = [this, m](const httplib::Request& req, httplib::Response& res) { serve(m, req, res); };
      if (m == "GET") server_.Get(".*", dispatch);
      else if (m == "POST") server_.Post(".*", dispatch);
      else if (m == "PUT") server_.Put(".*", dispatch);
      else if (m == "PATCH") server_.Patch(".*", dispatch);
      else if (m == "DELETE") server_.Delete(".*", dispatch);
      else server_.Options(".*", dispatch);
    }
    // One request per connection: a client that keeps its connection idle
    // would hold the server's stop for the whole keep-alive time-out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: no free port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~HttpTestServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

  // Serves `method` (upper case) on the exact `path`.
  void on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.insert(routes_.begin(), Route{method, path, std::nullopt, std::move(handler)});
  }

  // Serves `method` on every path fully matching the regular expression.
  void onPattern(const std::string& method, const std::string& pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.insert(routes_.begin(), Route{method, pattern, std::regex(pattern), std::move(handler)});
  }

  // A fixed answer. Raw bytes are sent as given, so bodies in any charset work.
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string contentType = "application/json") {
    on(method, path, [status, body = std::move(body), contentType = std::move(contentType)](
                         const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, contentType.c_str());
    });
  }

  // Answers `method` on `path` with the given answers in turn; the last one
  // repeats.
  void replySequence(const std::string& method, const std::string& path,
                     std::vector<std::pair<int, std::string>> answers,
                     std::string contentType = "application/json") {
    auto next = std::make_shared<std::size_t>(0);
    auto mutex = std::make_shared<std::mutex>();
    on(method, path, [answers = std::move(answers), contentType = std::move(contentType), next, mutex](
                         const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(*mutex);
      const auto& [status, body] = answers.at(std::min(*next, answers.size() - 1));
      ++*next;
      res.status = status;
      res.set_content(body, contentType.c_str());
    });
  }

  // Blocks a handler until the server is being destroyed or `limit` passes.
  void waitUntilStopping(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    stopped_.wait_for(lock, limit, [this] { return stopping_; });
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Requests for one path (query ignored).
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  void clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  httplib::Server& raw() { return server_; }

 private:
  struct Route {
    std::string method;
    std::string path;
    std::optional<std::regex> pattern;
    Handler handler;
  };

  void serve(const std::string& method, const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(RecordedRequest{method, req.path, req.target, req.body, req.headers, req.params});
      for (const auto& route : routes_) {
        if (route.method != method) continue;
        const bool match = route.pattern ? std::regex_match(req.path, *route.pattern) : route.path == req.path;
        if (match) {
          handler = route.handler;
          break;
        }
      }
    }
    if (!handler) {
      res.status = 404;
      return;
    }
    handler(req, res);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tarlix::test
