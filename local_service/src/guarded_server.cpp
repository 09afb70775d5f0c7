/*
 * Serves HTTP with waiting connections kept apart from the threads that answer them. The accept
 * loop runs its tasks inline, and process_and_close_socket passes the socket to the reception.
 * When the reception delivers a connection, a worker runs serve, which reads through a
 * DeadlineStream, answers one request and then either readmits the connection with its unread
 * bytes or closes it. Each listening run gets its own workers and reception from startServing;
 * endServing stops the reception before the workers, because the reception's callback enqueues on
 * them.
 */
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
#include <string>
#include <utility>

namespace tarlix::local {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// 5 s and 250000 µs give 5250 ms; a remainder under one millisecond is cut off.
milliseconds fromParts(time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); }

// A timeout of zero or less fails without polling. This is how a passed deadline ends a read, and
// it keeps negative values from poll, which would wait forever on them.
bool waitFor(socket_t sock, short events, milliseconds timeout) {
  if (timeout.count() <= 0) return false;
  pollfd fd{sock, events, 0};
  for (;;) {
    // The cap keeps the 64-bit count within poll's int argument.
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(timeout.count(), 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    // Hang-ups and socket errors count as ready too; the recv or send that follows reports them.
    return ready > 0;
  }
}

// On failure ip and port keep the values the caller gave them.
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
// at a time) and start with the bytes the reception has read already.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, milliseconds readTimeout, milliseconds writeTimeout, std::size_t maxRequestBytes,
                 std::string received, Clock::time_point deadline)
      : sock_(sock),
        readTimeout_(readTimeout),
        writeTimeout_(writeTimeout),
        maxRequestBytes_(maxRequestBytes),
        deadline_(deadline),
        receivedForRequest_(received.size()),
        pending_(std::move(received)) {}

  // The bytes read from the socket and not taken by the request.
  std::string takeUnread() {
    // The rest of pending_ goes first because it arrived before anything in buffer_. The offsets
    // are reset so that the same bytes cannot be read again.
    std::string rest = pending_.substr(pendingAt_);
    rest.append(buffer_.data() + begin_, end_ - begin_);
    pending_.clear();
    pendingAt_ = begin_ = end_ = 0;
    return rest;
  }

  bool is_readable() const override {
    // Bytes already held count as readable even after the deadline; only a wait on the socket is
    // bound by it.
    return pendingAt_ < pending_.size() || begin_ < end_ || waitFor(sock_, POLLIN, readWait());
  }
  bool is_writable() const override { return waitFor(sock_, POLLOUT, writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    // Held bytes are used up before the socket is touched. A call may return fewer bytes than
    // asked for, since it does not join the two sources.
    if (pendingAt_ < pending_.size()) {
      const std::size_t n = std::min(size, pending_.size() - pendingAt_);
      std::memcpy(ptr, pending_.data() + pendingAt_, n);
      pendingAt_ += n;
      return static_cast<ssize_t>(n);
    }
    if (begin_ == end_) {
      if (!waitFor(sock_, POLLIN, readWait())) return -1;
      const ssize_t received = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      // Zero means the peer has closed and a negative value is an error; both go to httplib
      // unchanged.
      if (received <= 0) return received;
      receivedForRequest_ += static_cast<std::size_t>(received);
      // Failing before begin_ and end_ are set keeps the bytes over the budget from the parser.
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
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which would end the process.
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
    // With 3 s left and a 10 s read timeout the wait is 3 s. Past the deadline the result is
    // negative, which waitFor refuses.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    return std::min(left, readTimeout_);
  }

  socket_t sock_;
  milliseconds readTimeout_;
  milliseconds writeTimeout_;
  std::size_t maxRequestBytes_;
  Clock::time_point deadline_;
  // Must stay declared above pending_: members are initialized in this order, and the constructor
  // takes received.size() before moving the string away.
  std::size_t receivedForRequest_ = 0;
  std::string pending_;
  std::size_t pendingAt_ = 0;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

// httplib's accept loop hands each connection to this queue, which gives it
// to the reception at once; its end ends the reception and the workers.
class GuardedServer::AcceptQueue : public httplib::TaskQueue {
 public:
  explicit AcceptQueue(GuardedServer& server) : server_(server) {}
  // Runs on the accept thread, so the task must not block; it only admits the socket to the
  // reception.
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { server_.endServing(); }

 private:
  GuardedServer& server_;
};

GuardedServer::GuardedServer(ServerLimits limits) : limits_(limits) {
  // httplib calls this each time it starts listening, so a server that was stopped gets fresh
  // workers on its next run.
  new_task_queue = [this] { return startServing(); };
}

GuardedServer::~GuardedServer() { endServing(); }

httplib::TaskQueue* GuardedServer::startServing() {
  endServing();
  // The workers must exist before the reception, whose callback may enqueue as soon as a request
  // is complete.
  workers_ = std::make_unique<httplib::ThreadPool>(kWorkerThreads);
  reception_ = std::make_unique<ConnectionReception>(limits_, keep_alive_max_count_, [this](ReceivedConnection c) {
    workers_->enqueue([this, c]() mutable { serve(std::move(c)); });
  });
  // httplib takes ownership of the queue and deletes it when the accept loop ends.
  return new AcceptQueue(*this);
}

void GuardedServer::endServing() {
  // No new requests reach the workers, then the workers finish theirs (a
  // connection given back meanwhile is closed by the stopped reception).
  if (reception_) reception_->stop();
  // Both pointers are checked because this also runs before the first start and again from the
  // destructor.
  if (workers_) workers_->shutdown();
  workers_.reset();
  reception_.reset();
}

bool GuardedServer::declaresOversizedBody(const httplib::Request& req) const {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  // strtoull sets errno only on failure, so an old value must be cleared for the ERANGE test to
  // mean anything.
  errno = 0;
  char* end = nullptr;
  const unsigned long long declared = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;  // not a number: httplib refuses it
  // A number too large for the type sets ERANGE and counts as oversized, however many digits it
  // has.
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
  // From here the reception owns the socket, so it is not closed here despite the method's name.
  reception_->admit(sock);
  return true;
}

void GuardedServer::serve(ReceivedConnection connection) {
  DeadlineStream stream(connection.fd, fromParts(read_timeout_sec_, read_timeout_usec_),
                        fromParts(write_timeout_sec_, write_timeout_usec_),
                        limits_.maxHeadBytes + limits_.maxBodyBytes, std::move(connection.bytes),
                        connection.requestDeadline);
  // The final allowed request is announced to httplib as the last one, so that its answer tells
  // the client that the connection ends.
  const bool last = connection.requestsLeft <= 1 || !is_running();
  bool connectionClosed = false;
  const bool answered = process_request(stream, last, connectionClosed, [this, &stream](httplib::Request& req) {
    if (!declaresOversizedBody(req)) return;
    stream.closeAfterAnswer = true;
    // httplib keeps headers in a multimap and set_header adds an entry, so the client's own value
    // must be erased first.
    req.headers.erase("Connection");
    req.set_header("Connection", "close");
  });
  // is_running is asked again because the server may have been stopped while the request was
  // answered.
  if (answered && !last && !connectionClosed && !stream.closeAfterAnswer && is_running()) {
    // A client may have sent the start of its next request already; those bytes travel with the
    // connection or they would be lost.
    connection.bytes = stream.takeUnread();
    --connection.requestsLeft;
    reception_->readmit(std::move(connection));
    return;
  }
  ::shutdown(connection.fd, SHUT_RDWR);
  ::close(connection.fd);
  // The address is still intact, because only the bytes were moved out of the connection above.
  reception_->release(connection.address);
}

}  // namespace tarlix::local
