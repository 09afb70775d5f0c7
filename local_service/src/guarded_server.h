// The HTTP server of the local service with the limits cpp-httplib leaves
// out. Connections wait in a reception of their own (connection_reception.h)
// until a whole request has arrived, so idle or slow clients never hold one
// of the workers; a worker answers one request and gives the connection back.
// Besides: a cap on the bytes a request may send, a connection closed at once
// when its declared body is over the limit (nothing of it is read), and a
// larger backlog.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "connection_reception.h"

namespace tarlix::local {

using ServerLimits = ReceptionLimits;

class GuardedServer : public httplib::Server {
 public:
  static constexpr std::size_t kWorkerThreads = 64;
  static constexpr int kListenBacklog = 512;

  explicit GuardedServer(ServerLimits limits = {});
  ~GuardedServer() override;

  const ServerLimits& limits() const { return limits_; }
  // True when `req` declares a body longer than the limit.
  bool declaresOversizedBody(const httplib::Request& req) const;

  // Binds like httplib, then widens the listen backlog.
  bool bindToPort(const std::string& host, int port);
  int bindToAnyPort(const std::string& host);

 private:
  class AcceptQueue;

  // Around each run of httplib's accept loop.
  httplib::TaskQueue* startServing();
  void endServing();
  bool process_and_close_socket(socket_t sock) override;
  // On a worker: answers the request that has arrived on `connection`.
  void serve(ReceivedConnection connection);
  void widenBacklog();

  ServerLimits limits_;
  std::unique_ptr<httplib::ThreadPool> workers_;
  std::unique_ptr<ConnectionReception> reception_;
};

}  // namespace tarlix::local
