// The front of the local service's HTTP server: every open connection waits
// here, on one thread, until a whole request has arrived (its head and its
// declared body); only then does a worker take it, and after the answer the
// connection comes back here to wait for the next request. An idle client or
// one that sends its request slowly therefore never holds a worker.
//
// Limits:
// - an idle connection (no byte of a next request) is closed after the idle
//   time limit; a head must be complete within the head time limit of its
//   first byte, the body within the request time limit;
// - a head over the size limit is answered 431, conflicting or malformed
//   Content-Length headers 400, a body without a declared length 411, and the
//   connection is closed;
// - one client address keeps at most a number of connections open, and all
//   addresses together another: a new connection over a limit closes the
//   connection that has waited longest for a request (of that address, or of
//   any address for the total), or is itself closed when every one is busy;
// - bodies waiting here share a byte budget; a request whose body does not fit
//   goes to a worker with its head, which reads the rest itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarlix::local {

struct ReceptionLimits {
  std::chrono::milliseconds idleTimeLimit{5000};
  std::chrono::milliseconds headReadTimeLimit{3000};
  std::chrono::milliseconds requestReadTimeLimit{10000};
  std::size_t maxHeadBytes = 16 * 1024;
  // Declared bodies over this go to a worker at once (which refuses them).
  std::size_t maxBodyBytes = 4 * 1024 * 1024;
  std::size_t maxConnectionsPerAddress = 64;
  std::size_t maxConnections = 512;
  std::size_t bufferedBodyBudget = 64 * 1024 * 1024;
};

// A connection on its way between the reception and a worker.
struct ReceivedConnection {
  int fd = -1;
  std::string address;
  // Bytes read and not yet taken: the request (or its start) and possibly
  // the start of a following one.
  std::string bytes;
  // The time by which the whole request must have been read.
  std::chrono::steady_clock::time_point requestDeadline;
  // Requests this connection may still carry.
  std::size_t requestsLeft = 0;
};

class ConnectionReception {
 public:
  // `serve` runs on the reception thread and must hand the connection on
  // quickly (to a worker queue).
  using Serve = std::function<void(ReceivedConnection)>;

  ConnectionReception(ReceptionLimits limits, std::size_t requestsPerConnection, Serve serve);
  ~ConnectionReception();
  ConnectionReception(const ConnectionReception&) = delete;
  ConnectionReception& operator=(const ConnectionReception&) = delete;

  // A newly accepted connection.
  void admit(int fd);
  // A connection whose answer was sent and that stays open.
  void readmit(ReceivedConnection connection);
  // A served connection that was closed.
  void release(const std::string& address);
  // Closes every waiting connection and ends the thread; later admissions
  // are closed at once.
  void stop();

 private:
  struct Waiting {
    ReceivedConnection connection;
    std::chrono::steady_clock::time_point waitingSince;
    std::chrono::steady_clock::time_point firstByteAt;
    bool started = false;  // a byte of the next request has arrived
  };
  using WaitingList = std::list<Waiting>;
  struct Incoming {
    int fd = -1;
    bool isNew = true;
    ReceivedConnection connection;  // of a connection that comes back
  };

  // The members below are used with `mutex_` held.
  void run();
  void takeIncoming();
  // Makes room for one more connection of `address`; false when none can be made.
  bool makeRoom(const std::string& address);
  // Reads what has arrived; false when there is nothing new or the
  // connection was closed.
  bool receive(WaitingList::iterator it);
  // Refuses the request, hands it to a worker or lets it wait for more.
  void examine(WaitingList::iterator it);
  bool expired(const Waiting& waiting, std::chrono::steady_clock::time_point now) const;
  std::size_t bufferedBytes() const;
  void closeWaiting(WaitingList::iterator it);
  void refuse(WaitingList::iterator it, const char* status, const char* error, const char* message);
  void handOver(WaitingList::iterator it);
  void forget(const std::string& address);
  void wake();

  const ReceptionLimits limits_;
  const std::size_t requestsPerConnection_;
  const Serve serve_;

  std::mutex mutex_;
  WaitingList waiting_;
  std::vector<Incoming> incoming_;
  std::map<std::string, std::size_t> openPerAddress_;
  std::size_t open_ = 0;
  bool stopping_ = false;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace tarlix::local
