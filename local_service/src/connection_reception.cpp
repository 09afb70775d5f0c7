/*
 * Polls the waiting client sockets on one thread, collects bytes until a request can be judged,
 * then passes the connection to a callback or answers with an error and closes it. Other threads
 * queue connections under the shared mutex and wake the poll; the thread moves that queue into its
 * list before each wait. A connection given to the callback leaves the list but still counts
 * towards the limits, so it must return through readmit() or be reported with release(). The
 * callback runs with the mutex held and must not call back into this object on the same thread.
 */
#include "connection_reception.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "request_head.h"

namespace tarlix::local {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for socket events lasts at most (time limits are checked
// in between).
constexpr int kPollStepMs = 100;
// Bytes taken from one connection per round.
constexpr std::size_t kReadChunkBytes = 64 * 1024;
// What is read and dropped from a refused connection before it is closed, so
// that the answer is not lost to a reset.
constexpr std::size_t kDrainBytes = 256 * 1024;

// The numeric form needs no name lookup, which could block the reception thread. The text is the
// key for the per-address count, so connections whose address cannot be read share the one key
// "?".
std::string peerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  std::array<char, NI_MAXHOST> host{};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host.data(), host.size(), nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return "?";
  }
  return host.data();
}

// Makes one attempt without blocking, so a client that does not read cannot stall the thread.
// MSG_NOSIGNAL turns a closed peer into an ignored error instead of a SIGPIPE.
void sendQuietly(int fd, std::string_view bytes) {
  [[maybe_unused]] const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Drops only what has already arrived: an empty socket, an end of stream or an error ends the
// loop. The byte cap, sixteen full reads, stops a client that keeps sending from holding the
// thread.
void drainQuietly(int fd) {
  std::array<char, 16 * 1024> sink{};
  for (std::size_t dropped = 0; dropped < kDrainBytes;) {
    const ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace

ConnectionReception::ConnectionReception(ReceptionLimits limits, std::size_t requestsPerConnection, Serve serve)
    : limits_(limits),
      requestsPerConnection_(std::max<std::size_t>(requestsPerConnection, 1)),
      serve_(std::move(serve)) {
  // Should eventfd() fail, poll() skips the negative descriptor, and queued work is still picked
  // up after at most one poll step. The thread starts last because run() uses the other members at
  // once.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

ConnectionReception::~ConnectionReception() {
  stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ConnectionReception::admit(int fd) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    ::close(fd);
    return;
  }
  incoming_.push_back(Incoming{fd, true, {}});
  wake();
}

// The connection is still counted from its first admission, so only the refusal during shutdown
// has to call forget().
void ConnectionReception::readmit(ReceivedConnection connection) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    ::close(connection.fd);
    forget(connection.address);
    return;
  }
  incoming_.push_back(Incoming{connection.fd, false, std::move(connection)});
  wake();
}

void ConnectionReception::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  forget(address);
}

void ConnectionReception::stop() {
  {
    // The lock must end before join(), because run() needs the mutex to see the flag and return.
    // For the same reason stop() must not be called from the serve callback.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    wake();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (auto it = waiting_.begin(); it != waiting_.end();) closeWaiting(it++);
  for (const Incoming& incoming : incoming_) ::close(incoming.fd);
  incoming_.clear();
}

void ConnectionReception::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

// An address is erased when its count reaches zero, so the map holds only addresses with open
// connections.
void ConnectionReception::forget(const std::string& address) {
  if (open_ > 0) --open_;
  const auto it = openPerAddress_.find(address);
  if (it != openPerAddress_.end() && --it->second == 0) openPerAddress_.erase(it);
}

void ConnectionReception::run() {
  std::vector<pollfd> events;
  std::vector<WaitingList::iterator> polled;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      takeIncoming();
      events.assign(1, pollfd{wakeFd_, POLLIN, 0});
      polled.clear();
      // The iterators stay valid while the mutex is free during poll(): other threads only touch
      // the queue, and stop() joins this thread before it clears the list.
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        events.push_back(pollfd{it->connection.fd, POLLIN, 0});
        polled.push_back(it);
      }
    }
    const int ready = ::poll(events.data(), events.size(), kPollStepMs);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Reading resets the eventfd counter, however many wakes were added up; left unread, it would
    // make every later poll() return at once.
    if (ready > 0 && (events[0].revents & POLLIN)) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
    }
    for (std::size_t i = 1; ready > 0 && i < events.size(); ++i) {
      // Hang-ups and errors count as events too; recv() in receive() then reports them and the
      // connection is closed.
      if (events[i].revents == 0) continue;
      const auto it = polled[i - 1];
      if (receive(it)) examine(it);
    }
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      const auto current = it++;
      if (expired(*current, now)) closeWaiting(current);
    }
  }
}

void ConnectionReception::takeIncoming() {
  const auto now = Clock::now();
  std::vector<Incoming> arrived;
  arrived.swap(incoming_);
  for (Incoming& incoming : arrived) {
    if (incoming.isNew) {
      ReceivedConnection connection;
      connection.fd = incoming.fd;
      connection.address = peerAddress(incoming.fd);
      connection.requestsLeft = requestsPerConnection_;
      if (!makeRoom(connection.address)) {
        ::close(incoming.fd);
        continue;
      }
      ++open_;
      ++openPerAddress_[connection.address];
      // The second time is a placeholder until receive() sees the first byte, and the request
      // deadline stays unset; expired() reads neither before `started` is true.
      waiting_.push_back(Waiting{std::move(connection), now, now, false});
      continue;
    }
    // Back from a worker, perhaps with the start of its next request.
    const bool started = !incoming.connection.bytes.empty();
    waiting_.push_back(Waiting{std::move(incoming.connection), now, now, started});
    // poll() does not report bytes that were already read, so a request that came along with the
    // previous one must be examined here or it could wait until its deadline.
    if (started) {
      waiting_.back().connection.requestDeadline = now + limits_.requestReadTimeLimit;
      examine(std::prev(waiting_.end()));
    }
  }
}

// The list is in order of arrival, so the first match has waited longest, even if part of its
// request is in. With 64 of 64 connections open for an address and 512 of 512 in total, closing
// one of that address leaves 511, and the second check closes nothing more.
bool ConnectionReception::makeRoom(const std::string& address) {
  const auto oldestWaiting = [this](const std::string* of) {
    return std::find_if(waiting_.begin(), waiting_.end(),
                        [of](const Waiting& w) { return !of || w.connection.address == *of; });
  };
  const auto count = openPerAddress_.find(address);
  if (count != openPerAddress_.end() && count->second >= limits_.maxConnectionsPerAddress) {
    const auto oldest = oldestWaiting(&address);
    if (oldest == waiting_.end()) return false;
    closeWaiting(oldest);
  }
  if (open_ >= limits_.maxConnections) {
    const auto oldest = oldestWaiting(nullptr);
    if (oldest == waiting_.end()) return false;
    closeWaiting(oldest);
  }
  return true;
}

bool ConnectionReception::receive(WaitingList::iterator it) {
  std::array<char, kReadChunkBytes> chunk;
  // One chunk per round keeps a fast sender from starving the others; poll() reports the remaining
  // bytes again in the next round.
  const ssize_t n = ::recv(it->connection.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (n <= 0) {
    closeWaiting(it);
    return false;
  }
  if (!it->started) {
    it->started = true;
    it->firstByteAt = Clock::now();
    it->connection.requestDeadline = it->firstByteAt + limits_.requestReadTimeLimit;
  }
  it->connection.bytes.append(chunk.data(), static_cast<std::size_t>(n));
  return true;
}

void ConnectionReception::examine(WaitingList::iterator it) {
  std::string& bytes = it->connection.bytes;
  // The search stops at the size limit, so a head that ends beyond it counts as too large. With
  // the default of 16384, 16383 bytes without an end wait for more and 16384 are refused.
  const std::string_view window(bytes.data(), std::min(bytes.size(), limits_.maxHeadBytes));
  std::optional<std::size_t> head = headLength(window);
  if (!head) {
    if (bytes.size() >= limits_.maxHeadBytes) {
      refuse(it, "431 Request Header Fields Too Large", "headers_too_large", "Request headers are too large");
    }
    return;
  }
  RequestHead request = readRequestHead(std::string_view(bytes).substr(0, *head));
  switch (request.verdict) {
    case RequestHead::Verdict::ConflictingLength:
      refuse(it, "400 Bad Request", "invalid_content_length", "Content-Length is missing a number or conflicts");
      return;
    case RequestHead::Verdict::TransferEncoding:
      refuse(it, "411 Length Required", "length_required", "A request body needs a Content-Length");
      return;
    case RequestHead::Verdict::Complete: break;
  }
  // Over the limit: a worker answers it without reading the body.
  if (request.bodyBytes > limits_.maxBodyBytes) return handOver(it);
  if (request.expectsContinue) {
    // The interim answer comes from here; the worker sees a plain request.
    std::string plain = withoutExpect(std::string_view(bytes).substr(0, *head));
    // Storing the head without its Expect header also keeps the interim answer from being sent
    // again when the next bytes are examined.
    bytes = plain + bytes.substr(*head);
    head = plain.size();
    if (bytes.size() < *head + request.bodyBytes) sendQuietly(it->connection.fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  // A 200-byte head with a declared body of 1000 is complete at 1200 bytes; anything beyond that
  // travels along as the start of the next request. The body limit checked above keeps the sum
  // from overflowing.
  if (bytes.size() >= *head + request.bodyBytes) return handOver(it);
  // A body that does not fit the shared budget is read by a worker.
  if (bufferedBytes() > limits_.bufferedBodyBudget) handOver(it);
}

// An unstarted connection has just the idle limit. Once started, the head limit applies until the
// head is complete and the request deadline applies throughout.
bool ConnectionReception::expired(const Waiting& waiting, Clock::time_point now) const {
  if (!waiting.started) return now - waiting.waitingSince > limits_.idleTimeLimit;
  const std::string& bytes = waiting.connection.bytes;
  const bool headComplete =
      headLength(std::string_view(bytes.data(), std::min(bytes.size(), limits_.maxHeadBytes))).has_value();
  if (!headComplete && now - waiting.firstByteAt > limits_.headReadTimeLimit) return true;
  return now > waiting.connection.requestDeadline;
}

std::size_t ConnectionReception::bufferedBytes() const {
  std::size_t total = 0;
  for (const Waiting& w : waiting_) total += w.connection.bytes.size();
  return total;
}

void ConnectionReception::closeWaiting(WaitingList::iterator it) {
  ::close(it->connection.fd);
  // The address lives in the list node, so forget() must run before the erase.
  forget(it->connection.address);
  waiting_.erase(it);
}

// `error` and `message` go into the JSON unescaped, so they must be plain text without quotes or
// backslashes. The connection is gone afterwards and `it` is invalid.
void ConnectionReception::refuse(WaitingList::iterator it, const char* status, const char* error, const char* message) {
  const std::string body = std::string(R"({"error":")") + error + R"(","message":")" + message + "\"}";
  const std::string answer = std::string("HTTP/1.1 ") + status +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
  sendQuietly(it->connection.fd, answer);
  ::shutdown(it->connection.fd, SHUT_WR);
  drainQuietly(it->connection.fd);
  closeWaiting(it);
}

// Moves the connection out before erasing its node, and leaves the counts alone because the socket
// stays open.
void ConnectionReception::handOver(WaitingList::iterator it) {
  ReceivedConnection connection = std::move(it->connection);
  waiting_.erase(it);
  serve_(std::move(connection));
}

}  // namespace tarlix::local
