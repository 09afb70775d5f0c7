#pragma once

// One host per user and session: the first host listens on an abstract
// unix socket named after the user; a later start connects to it, which asks
// the first host to show its window, and ends.
//
// Any local user can bind an abstract name. A later start therefore checks
// the listener's credentials (SO_PEERCRED) and hands over only to a host of
// its own user. When another user holds the name, or a socket holds it that
// refuses connections or does not take one within a second (connects never
// block), the host runs on a path socket in a private runtime folder instead
// ($XDG_RUNTIME_DIR or /run/user/<uid>, for root /run; a "tarlix-vpn" folder
// of mode 0700 in it), which no other user can take, and later starts find it
// there.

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

  // Becomes the primary instance, or hands over to the one running (of the
  // same user only).
  Role acquire(const std::string& name);

  // The listening socket of the primary (non-blocking), for a read notifier.
  int listenFd() const { return fd_; }

  // Takes the pending hand-overs; true when at least one came from a
  // process of the same user (or of root).
  bool takeRestoreRequests();

 private:
  Role acquirePrivate(const std::string& name);

  int fd_ = -1;
  std::string socketPath_;  // the path socket to remove at the end, if any
};

}  // namespace tarlix::linuxhost
