#include "single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tarlix::linuxhost {
namespace {

socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string full = "tarlix-vpn." + name;
  const std::size_t length = std::min(full.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, full.data(), length);  // leading NUL: abstract name
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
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
}

SingleInstance::Role SingleInstance::acquire(const std::string& name) {
  sockaddr_un address{};
  const socklen_t length = abstractAddress(name, address);
  // A host that is just ending may hold the name without answering; try a
  // few times before giving up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) return Role::Failed;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(server, 8) == 0) {
      fd_ = server;
      return Role::Primary;
    }
    const int bindError = errno;
    ::close(server);
    if (bindError != EADDRINUSE) return Role::Failed;

    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return Role::Failed;
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (connected) {
      const char request[] = "restore\n";
      [[maybe_unused]] const auto sent = ::send(client, request, sizeof request - 1, MSG_NOSIGNAL);
    }
    ::close(client);
    if (connected) return Role::HandedOver;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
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
