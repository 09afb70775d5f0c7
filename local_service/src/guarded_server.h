// The HTTP server of the local service with the limits cpp-httplib leaves
// out: one time limit for reading a whole request (so a client trickling its
// head or body a byte at a time cannot hold a worker), a cap on the bytes a
// request may send, a connection closed at once when its declared body is
// over the limit (nothing of it is read), a larger worker pool and backlog.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace tarlix::local {

struct ServerLimits {
  // From the first byte of a request to the last byte of its body.
  std::chrono::milliseconds requestReadTimeLimit{10000};
  // A declared Content-Length above this is answered (by the pre-routing
  // handler) and the connection is closed without reading the body.
  std::size_t maxBodyBytes = 4 * 1024 * 1024;
  // Bytes of request line and headers.
  std::size_t maxHeadBytes = 64 * 1024;
};

class GuardedServer : public httplib::Server {
 public:
  static constexpr std::size_t kWorkerThreads = 64;
  static constexpr int kListenBacklog = 512;

  explicit GuardedServer(ServerLimits limits = {});

  const ServerLimits& limits() const { return limits_; }
  // True when `req` declares a body longer than the limit.
  bool declaresOversizedBody(const httplib::Request& req) const;

  // Binds like httplib, then widens the listen backlog.
  bool bindToPort(const std::string& host, int port);
  int bindToAnyPort(const std::string& host);

 private:
  bool process_and_close_socket(socket_t sock) override;
  void widenBacklog();

  ServerLimits limits_;
};

}  // namespace tarlix::local
