// The local stand-in of the Tarlix service: every endpoint the desktop client
// calls, the messenger-bot, Google and payment pages it sends the user to, and
// development endpoints that adjust the stored data. Loopback only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarlix::local {

struct ServiceOptions {
  // SQLite file holding every account, session and setting.
  std::string dbPath;
  // Listening address; only loopback addresses are accepted.
  std::string bindAddress = "127.0.0.1";
  // When not empty, API requests must carry this "x-client-key".
  std::string clientKey;
  // Devices per account unless an account has its own limit.
  int defaultDeviceLimit = 3;
  // Subscription days a new account starts with.
  int trialDays = 7;
  // The /dev/... endpoints.
  bool devEndpoints = true;
  // Initial values of the adjustable settings (kept in the database once
  // changed through /dev/settings).
  bool updateEnabled = false;
  std::string payMode = "mock";  // "mock" (pay address mock://...) or "page"
  bool telegramEnabled = true;
  // File served as the update installer, empty for none.
  std::string updateFile;
  // PEM file with an Ed25519 private key: "<download>.sig" answers the
  // update file's detached signature made with it (404 when empty). The
  // tests hold the only such key.
  std::string updateSigningKey;
  std::string botName = "tarlix_local_bot";
  int challengeTtlSeconds = 600;
  int pairTtlSeconds = 300;
  int idTokenTtlSeconds = 600;
  std::size_t maxBodyBytes = 4 * 1024 * 1024;
  // Time to read one whole request, head and body; a client that sends
  // slower is cut off.
  std::chrono::milliseconds requestReadTimeLimit{10000};
  // A request head (request line and headers) must arrive within this time of
  // its first byte; a connection with no request begun is closed after
  // idleTimeLimit.
  std::chrono::milliseconds headReadTimeLimit{3000};
  std::chrono::milliseconds idleTimeLimit{5000};
  // Open connections of one client address; over it the one that has waited
  // longest for a request is closed.
  std::size_t maxConnectionsPerAddress = 64;
  // Current time in seconds since the epoch; the system clock when empty.
  std::function<std::int64_t()> clock;
  // One line per request and for start-up notes; stdout when empty.
  std::function<void(const std::string&)> log;
};

class LocalService {
 public:
  // Opens the database (creating and seeding it when new). Throws on failure.
  explicit LocalService(ServiceOptions options);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Binds the port (0 picks a free one), starts serving on a thread of its own
  // and returns the bound port. Throws std::runtime_error when binding fails.
  int start(int port);
  // Stops serving and joins the thread. Safe to call twice.
  void stop();
  // Blocks until the server stops.
  void wait();

  int port() const;
  // "http://<bind address>:<port>".
  std::string baseUrl() const;

  struct Core;

 private:
  std::unique_ptr<Core> core_;
};

}  // namespace tarlix::local
