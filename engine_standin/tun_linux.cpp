/*
 * Creates a TUN interface through the clone device, then gives it an address, a netmask and the up
 * state over a throwaway IPv4 socket. The TUN descriptor, not that socket, keeps the interface
 * alive, so it is handed to the caller to close. Failures come back as message text with errno's
 * reason.
 */
#include "tun_linux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarlix::standin {

namespace {

bool setAddress(int sock, const char* name, unsigned long request, in_addr value) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  // ifr_addr and ifr_netmask share a union, so this one helper serves both requests.
  auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  sin->sin_addr = value;
  return ioctl(sock, request, &ifr) == 0;
}

}  // namespace

TunResult createTun(const std::string& name, const std::string& cidr) {
  TunResult result;
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    result.permissionDenied = errno == EPERM || errno == EACCES;
    result.message = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
    return result;
  }
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
    result.permissionDenied = errno == EPERM || errno == EACCES;
    result.message = "cannot create " + name + ": " + std::strerror(errno);
    close(fd);
    return result;
  }

  const auto slash = cidr.find('/');
  in_addr address{};
  inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &address);
  const int bits = std::stoi(cidr.substr(slash + 1));
  in_addr mask{};
  mask.s_addr = htonl(bits == 0 ? 0u : ~0u << (32 - bits));

  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The address goes first: setting it makes the kernel pick a default mask, which the second call
  // replaces.
  bool ok = sock >= 0 && setAddress(sock, name.c_str(), SIOCSIFADDR, address) &&
            setAddress(sock, name.c_str(), SIOCSIFNETMASK, mask);
  if (ok) {
    ifreq flags{};
    std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
    ok = ioctl(sock, SIOCGIFFLAGS, &flags) == 0;
    flags.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(sock, SIOCSIFFLAGS, &flags) == 0;
  }
  // Saved before close(), which may overwrite errno.
  const int error = errno;
  if (sock >= 0) close(sock);
  // Set even when configuration failed; the interface exists then too.
  result.fd = fd;
  result.message = ok ? "created " + name + " with " + cidr
                      : "created " + name + " but could not configure " + cidr + ": " + std::strerror(error);
  return result;
}

}  // namespace tarlix::standin
