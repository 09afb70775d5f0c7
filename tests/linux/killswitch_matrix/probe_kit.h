#pragma once

// The services and probes of the kill switch probe matrix: TCP and UDP echo,
// a DNS server that answers every A question, and the client side probes
// (TCP, UDP, ICMP echo, DNS over UDP and TCP). Sockets belong to the network
// namespace the calling thread is in when they are made; the services then
// run on one thread of their own.

#include "netns_support.h"

#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tarlix::test::probes {

// Only for packets that are dropped without an answer (an inbound connection
// refused by the strict kill switch); every other probe is answered at once.
inline constexpr int kProbeWaitMs = 3000;
inline constexpr std::uint8_t kDnsAnswer[4] = {198, 51, 100, 53};

enum class ServiceKind { TcpEcho, UdpEcho, DnsUdp, DnsTcp };

// A DNS question for probe.tarlix.test, type A, with this id.
inline std::string dnsQuery(std::uint16_t id) {
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xFF);
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  for (const char* label : {"probe", "tarlix", "test"}) {
    q += static_cast<char>(std::strlen(label));
    q += label;
  }
  q += std::string("\x00\x00\x01\x00\x01", 5);
  return q;
}

// The answer to a query: the question and one A record.
inline std::string dnsAnswer(const std::string& query) {
  if (query.size() < 12) return {};
  std::string a = query;
  a[2] = '\x81';
  a[3] = '\x80';
  a[6] = 0;
  a[7] = 1;  // one answer
  a += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
  a.append(reinterpret_cast<const char*>(kDnsAnswer), 4);
  return a;
}

inline bool isDnsAnswerTo(const std::string& answer, std::uint16_t id) {
  return answer.size() >= 12 && static_cast<std::uint8_t>(answer[0]) == (id >> 8) &&
         static_cast<std::uint8_t>(answer[1]) == (id & 0xFF) && (answer[2] & 0x80) != 0 && answer[7] == 1;
}

// A socket bound to the endpoint in the current namespace; TCP ones listen.
inline int serviceSocket(const Endpoint& endpoint, bool tcp) {
  if (tcp) return listenOn(endpoint);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!toSockaddr(endpoint, address, length)) return -1;
  const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Serves every socket handed to it on one thread until destroyed.
class Services {
 public:
  Services() { ok_ = ::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) == 0; }
  ~Services() {
    if (thread_.joinable()) {
      [[maybe_unused]] auto written = ::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (const auto& [fd, kind] : sockets_) ::close(fd);
    for (const auto& [fd, kind] : connections_) ::close(fd);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Adds a service socket made in the current namespace; before start().
  bool add(const Endpoint& endpoint, ServiceKind kind) {
    const bool tcp = kind == ServiceKind::TcpEcho || kind == ServiceKind::DnsTcp;
    const int fd = serviceSocket(endpoint, tcp);
    if (fd < 0) return false;
    sockets_[fd] = kind;
    return true;
  }
  void start() { thread_ = std::thread([this] { run(); }); }
  bool ok() const { return ok_; }

 private:
  void run() {
    for (;;) {
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}};
      for (const auto& [fd, kind] : sockets_) fds.push_back({fd, POLLIN, 0});
      for (const auto& [fd, kind] : connections_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents) serve(fds[i].fd);
      }
    }
  }

  void serve(int fd) {
    if (const auto it = sockets_.find(fd); it != sockets_.end()) {
      const ServiceKind kind = it->second;
      if (kind == ServiceKind::TcpEcho || kind == ServiceKind::DnsTcp) {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) connections_[client] = kind;
        return;
      }
      char buffer[1500];
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) return;
      const std::string request(buffer, static_cast<std::size_t>(n));
      const std::string reply = kind == ServiceKind::DnsUdp ? dnsAnswer(request) : request;
      ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      return;
    }
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    char buffer[1500];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(fd);
      connections_.erase(it);
      return;
    }
    std::string reply(buffer, static_cast<std::size_t>(n));
    if (it->second == ServiceKind::DnsTcp) {
      // One length-prefixed query per read is all the probes send.
      const std::string answer = reply.size() > 2 ? dnsAnswer(reply.substr(2)) : std::string();
      reply = std::string(1, static_cast<char>(answer.size() >> 8)) + static_cast<char>(answer.size() & 0xFF) + answer;
    }
    [[maybe_unused]] auto written = ::write(fd, reply.data(), reply.size());
  }

  bool ok_ = false;
  int stop_[2] = {-1, -1};
  std::map<int, ServiceKind> sockets_;
  std::map<int, ServiceKind> connections_;
  std::thread thread_;
};

inline bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & events) != 0;
}

// A connected socket of this type to the endpoint, or -1.
inline int connectedSocket(const Endpoint& endpoint, int type) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!toSockaddr(endpoint, address, length)) return -1;
  const int fd = ::socket(address.ss_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
  if (errno == EINPROGRESS && waitFor(fd, POLLOUT, kProbeWaitMs)) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
  }
  ::close(fd);
  return -1;
}

// Sends the request and reads one answer; empty when none came.
inline std::string exchange(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  if (!waitFor(fd, POLLIN, kProbeWaitMs)) return {};
  char buffer[1500];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

inline bool tcpEcho(const Endpoint& endpoint) {
  const int fd = connectedSocket(endpoint, SOCK_STREAM);
  if (fd < 0) return false;
  const bool echoed = exchange(fd, "tarlix-probe") == "tarlix-probe";
  ::close(fd);
  return echoed;
}

inline bool udpEcho(const Endpoint& endpoint) {
  const int fd = connectedSocket(endpoint, SOCK_DGRAM);
  if (fd < 0) return false;
  const bool echoed = exchange(fd, "tarlix-probe") == "tarlix-probe";
  ::close(fd);
  return echoed;
}

inline std::uint16_t nextProbeId() {
  static std::atomic<std::uint16_t> id{0x5100};
  return id++;
}

inline bool dnsOverUdp(const Endpoint& resolver) {
  const int fd = connectedSocket(resolver, SOCK_DGRAM);
  if (fd < 0) return false;
  const auto id = nextProbeId();
  const bool answered = isDnsAnswerTo(exchange(fd, dnsQuery(id)), id);
  ::close(fd);
  return answered;
}

inline bool dnsOverTcp(const Endpoint& resolver) {
  const int fd = connectedSocket(resolver, SOCK_STREAM);
  if (fd < 0) return false;
  const auto id = nextProbeId();
  const std::string query = dnsQuery(id);
  const std::string framed = std::string(1, '\0') + static_cast<char>(query.size()) + query;
  const std::string answer = exchange(fd, framed);
  ::close(fd);
  return answer.size() > 2 && isDnsAnswerTo(answer.substr(2), id);
}

inline std::uint16_t icmpChecksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// An ICMP echo request to an IPv4 address, answered by an echo reply.
inline bool icmpEcho(const std::string& address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (fd < 0) return false;
  const std::uint16_t id = nextProbeId();
  std::uint8_t packet[16] = {8, 0, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 1,
                             't', 'a', 'r', 'l', 'i', 'x', '!', '!'};
  const std::uint16_t sum = icmpChecksum(packet, sizeof packet);
  packet[2] = static_cast<std::uint8_t>(sum >> 8);
  packet[3] = static_cast<std::uint8_t>(sum);
  bool answered = false;
  if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof packet) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeWaitMs);
    while (!answered) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !waitFor(fd, POLLIN, static_cast<int>(left.count()))) break;
      std::uint8_t buffer[1500];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 20) continue;
      const std::size_t header = (buffer[0] & 0x0F) * 4u;
      if (static_cast<std::size_t>(n) < header + 8) continue;
      const std::uint8_t* icmp = buffer + header;
      answered = from.sin_addr.s_addr == to.sin_addr.s_addr && icmp[0] == 0 &&
                 ((icmp[4] << 8) | icmp[5]) == id;
    }
  }
  ::close(fd);
  return answered;
}

}  // namespace tarlix::test::probes
