#pragma once

// One host per user and session: the first host listens on an abstract
// unix socket named after the user; a later start connects to it, which asks
// the first host to show its window, and ends.

#include <string>

namespace tarlix::linuxhost {

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver, Failed };

  // "tarlix-vpn.<uid>", or "tarlix-vpn.<TARLIX_INSTANCE_ID>" when that
  // variable is set (separate instances for tests and side-by-side builds).
  static std::string defaultName();

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the primary instance, or hands over to the one running.
  Role acquire(const std::string& name);

  // The listening socket of the primary (non-blocking), for a read notifier.
  int listenFd() const { return fd_; }

  // Takes the pending hand-overs; true when at least one came from a
  // process of the same user (or of root).
  bool takeRestoreRequests();

 private:
  int fd_ = -1;
};

}  // namespace tarlix::linuxhost
