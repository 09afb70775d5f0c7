#include "single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tarlix::linuxhost {
namespace {

constexpr int kBindAttempts = 5;
constexpr int kBacklog = 8;

socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string full = "tarlix-vpn." + name;
  const std::size_t length = std::min(full.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, full.data(), length);  // leading NUL: abstract name
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// A path socket address; false when the path does not fit.
bool pathAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// A folder that only this user can enter or change: a real directory (not
// a link), owned by the user, with no rights for group or others.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

// "<runtime folder>/tarlix-vpn", created 0700 when missing, in the first
// private runtime folder of: $XDG_RUNTIME_DIR, /run/user/<uid>, and for
// root /run. Empty when there is none.
std::string privateSocketFolder() {
  std::vector<std::string> bases;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') bases.emplace_back(runtime);
  bases.push_back("/run/user/" + std::to_string(::getuid()));
  for (const std::string& base : bases) {
    if (!isPrivateFolder(base)) continue;
    const std::string folder = base + "/tarlix-vpn";
    ::mkdir(folder.c_str(), 0700);
    if (isPrivateFolder(folder)) return folder;
  }
  if (::getuid() == 0) {
    // Only root can create entries in /run.
    const std::string folder = "/run/tarlix-vpn";
    ::mkdir(folder.c_str(), 0700);
    if (isPrivateFolder(folder)) return folder;
  }
  return {};
}

// The user id of the process listening on the other end of `fd`.
bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

void askToRestore(int fd) {
  const char request[] = "restore\n";
  [[maybe_unused]] const auto sent = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// How long a holder whose backlog is full gets to take a connection, and
// the pause between two tries meanwhile.
constexpr std::chrono::milliseconds kConnectTimeLimit{1000};
constexpr std::chrono::milliseconds kConnectRetryPause{20};

// What answers at an address that is in use.
enum class Holder {
  SameUser,    // a host of this user: asked to show its window
  OtherUser,   // a listener of another user
  Refusing,    // bound but not listening (or a host that is just ending)
  Unanswered,  // its backlog stays full: it does not take connections
  Gone,        // nothing there any more
};

// Connects without blocking: a listener that never accepts cannot hold the
// start for longer than the time limit.
Holder reachHolder(const sockaddr_un& address, socklen_t length) {
  const auto until = std::chrono::steady_clock::now() + kConnectTimeLimit;
  for (;;) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (client < 0) return Holder::Gone;
    const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    const int connectError = errno;
    if (connected) {
      // Abstract names are open to every user: the window is handed over
      // only to a host of this same user.
      const bool sameUser = peerIsThisUser(client);
      if (sameUser) askToRestore(client);
      ::close(client);
      return sameUser ? Holder::SameUser : Holder::OtherUser;
    }
    ::close(client);
    if (connectError == ECONNREFUSED) return Holder::Refusing;
    if (connectError != EAGAIN && connectError != EINTR) return Holder::Gone;
    if (std::chrono::steady_clock::now() >= until) return Holder::Unanswered;
    std::this_thread::sleep_for(kConnectRetryPause);
  }
}

bool isSafeName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string SingleInstance::defaultName() {
  if (const char* id = std::getenv("TARLIX_INSTANCE_ID"); id && isSafeName(id)) return id;
  return std::to_string(::getuid());
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
}

SingleInstance::Role SingleInstance::acquire(const std::string& name) {
  sockaddr_un address{};
  const socklen_t length = abstractAddress(name, address);
  // A host that is just ending may hold the name without answering; try a
  // few times before taking the private socket.
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) return Role::Failed;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(server, kBacklog) == 0) {
      fd_ = server;
      return Role::Primary;
    }
    const int bindError = errno;
    ::close(server);
    if (bindError != EADDRINUSE) return Role::Failed;

    switch (reachHolder(address, length)) {
      case Holder::SameUser:
        return Role::HandedOver;
      case Holder::OtherUser:
        std::fprintf(stderr, "[Host] the single-instance name is held by another user; using a private socket\n");
        return acquirePrivate(name);
      case Holder::Unanswered:
        std::fprintf(stderr, "[Host] the single-instance name is held by a socket that does not answer; "
                             "using a private socket\n");
        return acquirePrivate(name);
      case Holder::Refusing:
      case Holder::Gone:
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
  }
  // Still held by a socket that refuses every connection: nobody this host
  // could hand over to.
  std::fprintf(stderr, "[Host] the single-instance name is held by a socket that refuses; using a private socket\n");
  return acquirePrivate(name);
}

SingleInstance::Role SingleInstance::acquirePrivate(const std::string& name) {
  const std::string folder = privateSocketFolder();
  if (folder.empty()) return Role::Failed;
  const std::string path = folder + "/tarlix-vpn." + name + ".sock";
  sockaddr_un address{};
  socklen_t length = 0;
  if (!pathAddress(path, address, length)) return Role::Failed;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) return Role::Failed;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(server, kBacklog) == 0) {
      fd_ = server;
      socketPath_ = path;
      return Role::Primary;
    }
    const int bindError = errno;
    ::close(server);
    if (bindError != EADDRINUSE) return Role::Failed;

    switch (reachHolder(address, length)) {
      case Holder::SameUser:
        return Role::HandedOver;
      case Holder::OtherUser:
      case Holder::Unanswered:
        return Role::Failed;
      case Holder::Refusing:
        // Nobody listens: the file is left from a host that ended abruptly.
        ::unlink(path.c_str());
        break;
      case Holder::Gone:
        break;
    }
  }
  return Role::Failed;
}

bool SingleInstance::takeRestoreRequests() {
  bool restore = false;
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
        (peer.uid == ::getuid() || peer.uid == 0)) {
      restore = true;
    }
    ::close(client);
  }
  return restore;
}

}  // namespace tarlix::linuxhost
