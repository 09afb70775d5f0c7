#include "guarded_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace tarlix::local {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kIdleStep{100};

milliseconds fromParts(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

bool waitFor(socket_t sock, short events, milliseconds timeout) {
  if (timeout.count() <= 0) return false;
  pollfd fd{sock, events, 0};
  for (;;) {
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(timeout.count(), 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

void addressOf(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> service{};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host.data(), host.size(), service.data(),
                    service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host.data();
  port = std::atoi(service.data());
}

// A socket stream whose reads share one deadline per request and one byte
// budget per request; reads are buffered (httplib reads request lines a byte
// at a time).
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, milliseconds readTimeout, milliseconds writeTimeout, std::size_t maxRequestBytes)
      : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout), maxRequestBytes_(maxRequestBytes) {}

  // Waits up to `idle` for the first byte of the next request, in short
  // steps so that a stopping server does not wait for idle clients.
  bool waitForRequest(milliseconds idle, const std::function<bool()>& running) {
    if (begin_ < end_) return true;
    const auto until = Clock::now() + idle;
    while (running()) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      if (waitFor(sock_, POLLIN, std::min(left, kIdleStep))) return true;
    }
    return false;
  }

  void startRequest(milliseconds limit) {
    deadline_ = Clock::now() + limit;
    receivedForRequest_ = 0;
  }

  bool is_readable() const override { return begin_ < end_ || waitFor(sock_, POLLIN, readWait()); }
  bool is_writable() const override { return waitFor(sock_, POLLOUT, writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!waitFor(sock_, POLLIN, readWait())) return -1;
      const ssize_t received = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      if (received <= 0) return received;
      receivedForRequest_ += static_cast<std::size_t>(received);
      if (receivedForRequest_ > maxRequestBytes_) return -1;
      begin_ = 0;
      end_ = static_cast<std::size_t>(received);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, length, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressOf(address, length, ip, port);
  }

  socket_t socket() const override { return sock_; }

  // Set while a request is answered that must end its connection.
  bool closeAfterAnswer = false;

 private:
  milliseconds readWait() const {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    return std::min(left, readTimeout_);
  }

  socket_t sock_;
  milliseconds readTimeout_;
  milliseconds writeTimeout_;
  std::size_t maxRequestBytes_;
  Clock::time_point deadline_ = Clock::now();
  std::size_t receivedForRequest_ = 0;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

GuardedServer::GuardedServer(ServerLimits limits) : limits_(limits) {
  new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
}

bool GuardedServer::declaresOversizedBody(const httplib::Request& req) const {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  errno = 0;
  char* end = nullptr;
  const unsigned long long declared = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;  // not a number: httplib refuses it
  return errno == ERANGE || declared > limits_.maxBodyBytes;
}

bool GuardedServer::bindToPort(const std::string& host, int port) {
  if (!bind_to_port(host, port)) return false;
  widenBacklog();
  return true;
}

int GuardedServer::bindToAnyPort(const std::string& host) {
  const int port = bind_to_any_port(host);
  if (port > 0) widenBacklog();
  return port;
}

void GuardedServer::widenBacklog() {
  // Listening again on a listening socket only changes its backlog.
  ::listen(svr_sock_, kListenBacklog);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  DeadlineStream stream(sock, fromParts(read_timeout_sec_, read_timeout_usec_),
                        fromParts(write_timeout_sec_, write_timeout_usec_),
                        limits_.maxHeadBytes + limits_.maxBodyBytes);
  const milliseconds idle = fromParts(keep_alive_timeout_sec_, 0);
  for (std::size_t left = keep_alive_max_count_; left > 0 && is_running(); --left) {
    if (!stream.waitForRequest(idle, [this] { return is_running(); })) break;
    stream.startRequest(limits_.requestReadTimeLimit);
    bool connectionClosed = false;
    const bool answered =
        process_request(stream, left == 1 || !is_running(), connectionClosed, [this, &stream](httplib::Request& req) {
          if (!declaresOversizedBody(req)) return;
          stream.closeAfterAnswer = true;
          req.headers.erase("Connection");
          req.set_header("Connection", "close");
        });
    if (!answered || connectionClosed || stream.closeAfterAnswer) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace tarlix::local
