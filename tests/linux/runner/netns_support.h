#pragma once

// Network namespaces for tests: made and removed with the ip program, entered
// by the calling thread with setns. Traffic stays inside the namespaces.

#include "process_utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tarlix::test {

inline std::string ipProgram() {
  return linuxhost::findExecutable({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
}

inline std::string nftProgram() {
  return linuxhost::findExecutable({"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft", "/bin/nft"});
}

// Runs ip with the arguments; the output when it fails.
inline bool ip(const std::vector<std::string>& arguments, std::string* output = nullptr) {
  const auto result = linuxhost::runProgram(ipProgram(), arguments);
  if (output) *output = result.output;
  return result.started && result.exitCode == 0;
}

// Why namespaces cannot be used here, or empty when they can.
inline std::string namespaceUnavailableReason() {
  if (ipProgram().empty()) return "the ip program (iproute2) is not installed";
  if (nftProgram().empty()) return "the nft program (nftables) is not installed";
  if (!linuxhost::hasEffectiveCapability(linuxhost::kCapNetAdmin) ||
      !linuxhost::hasEffectiveCapability(21 /* CAP_SYS_ADMIN */)) {
    return "network namespaces need CAP_NET_ADMIN and CAP_SYS_ADMIN";
  }
  const std::string probe = "tlxprobe" + std::to_string(::getpid());
  std::string output;
  if (!ip({"netns", "add", probe}, &output)) return "cannot create a network namespace: " + output;
  ip({"netns", "del", probe});
  return {};
}

class NetNamespace {
 public:
  explicit NetNamespace(std::string name) : name_(std::move(name)) { ok_ = ip({"netns", "add", name_}, &error_); }
  ~NetNamespace() {
    if (ok_) ip({"netns", "del", name_});
  }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;
  const std::string& name() const { return name_; }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // Runs `ip -n <name> ...`.
  bool run(std::vector<std::string> arguments, std::string* output = nullptr) const {
    arguments.insert(arguments.begin(), {"-n", name_});
    return ip(arguments, output);
  }

 private:
  std::string name_;
  std::string error_;
  bool ok_ = false;
};

// The calling thread is in the namespace while this lives.
class EnterNamespace {
 public:
  explicit EnterNamespace(const std::string& name) {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~EnterNamespace() {
    if (original_ >= 0) {
      ::setns(original_, CLONE_NEWNET);
      ::close(original_);
    }
  }
  EnterNamespace(const EnterNamespace&) = delete;
  EnterNamespace& operator=(const EnterNamespace&) = delete;
  bool ok() const { return ok_; }

 private:
  int original_ = -1;
  bool ok_ = false;
};

// A socket address from text ("198.18.0.2" or "2001:2::2") and a port.
struct Endpoint {
  std::string address;
  int port = 0;
};

inline bool toSockaddr(const Endpoint& endpoint, sockaddr_storage& out, socklen_t& length) {
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET, endpoint.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(endpoint.port));
    length = sizeof *v4;
    return true;
  }
  if (::inet_pton(AF_INET6, endpoint.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(endpoint.port));
    length = sizeof *v6;
    return true;
  }
  return false;
}

// A listening TCP socket in the namespace the thread is in.
inline int listenOn(const Endpoint& endpoint) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!toSockaddr(endpoint, address, length)) return -1;
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes every pending connection off a listening socket and closes it.
inline void drain(int listener) {
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ::close(client);
  }
}

// Whether a TCP connection to the endpoint is made, and errno when not.
// The send time-out only keeps a broken setup from hanging the test.
inline bool tcpConnects(const Endpoint& endpoint, int* error = nullptr) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!toSockaddr(endpoint, address, length)) return false;
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  if (error) *error = connected ? 0 : errno;
  ::close(fd);
  return connected;
}

}  // namespace tarlix::test
