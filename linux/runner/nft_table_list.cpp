/*
 * Asks the kernel for its nftables tables with one netlink dump and turns the reply into text.
 * listNftTablesOverNetlink opens the socket, sends the request and reads datagrams in a loop;
 * takeMessages walks the messages of a datagram, appends a line per table and tells the loop
 * whether to read on, finish or give up. The text is handed out only once the kernel's end mark
 * arrives, so a failed read gives an error and no partial listing.
 */
#include "nft_table_list.h"

#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tarlix::linuxhost {
namespace {

// How long one reply may keep us waiting, and how much of a dump is read at
// most (a machine with thousands of tables still fits many times over).
constexpr int kReceiveTimeoutSeconds = 2;
constexpr std::size_t kMaxDumpBytes = 4 * 1024 * 1024;
constexpr std::size_t kReceiveBufferBytes = 64 * 1024;
// The kernel repeats this number in its answers; takeMessages drops messages that carry another
// one.
constexpr std::uint32_t kRequestSequence = 1;

// The nft program's names for the address families.
const char* familyName(std::uint8_t family) {
  switch (family) {
    case NFPROTO_INET: return "inet";
    case NFPROTO_IPV4: return "ip";
    case NFPROTO_ARP: return "arp";
    case NFPROTO_NETDEV: return "netdev";
    case NFPROTO_BRIDGE: return "bridge";
    case NFPROTO_IPV6: return "ip6";
    // A family without a name here leaves its table out of the listing; it is not an error.
    default: return nullptr;
  }
}

std::string errorText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Owns the descriptor, so the early returns of the listing cannot leak it. Copying is deleted
// because two owners would close the same number twice, and by then it could belong to another
// file.
class Socket {
 public:
  Socket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A failed send fills in the error; a short one returns false with the error untouched, which the
// caller checks for.
bool sendDumpRequest(int fd, std::string* error) {
  struct {
    nlmsghdr header;
    nfgenmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(nfgenmsg));
  // The high byte selects the nftables subsystem, the low byte the operation; takeMessages takes
  // the answer's type apart the same way.
  request.header.nlmsg_type = (NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETTABLE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = kRequestSequence;
  // An unspecified family asks for the tables of every family at once.
  request.body.nfgen_family = NFPROTO_UNSPEC;
  request.body.version = NFNETLINK_V0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const auto sent = ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                             sizeof kernel);
  if (sent < 0) *error = errorText("netlink request", errno);
  return sent == static_cast<ssize_t>(request.header.nlmsg_len);
}

// The table's name attribute of one NFT_MSG_NEWTABLE message, if present.
std::optional<std::string> tableName(const nlmsghdr* message) {
  // NLMSG_OK has already checked that the length covers at least the header, so this subtraction
  // cannot wrap around.
  const auto payload = static_cast<std::size_t>(message->nlmsg_len) - NLMSG_HDRLEN;
  if (payload < NLMSG_ALIGN(sizeof(nfgenmsg))) return std::nullopt;
  const auto* base = static_cast<const char*>(NLMSG_DATA(message));
  std::size_t offset = NLMSG_ALIGN(sizeof(nfgenmsg));
  while (offset + NLA_HDRLEN <= payload) {
    nlattr attribute;
    std::memcpy(&attribute, base + offset, sizeof attribute);
    // An attribute shorter than its own header would stop the offset from advancing (a length of 0
    // would loop forever), and one reaching past the payload would be read out of bounds.
    if (attribute.nla_len < NLA_HDRLEN || offset + attribute.nla_len > payload) return std::nullopt;
    if ((attribute.nla_type & NLA_TYPE_MASK) == NFTA_TABLE_NAME) {
      const char* text = base + offset + NLA_HDRLEN;
      const std::size_t room = attribute.nla_len - NLA_HDRLEN;
      // The name normally arrives with its ending NUL; strnlen drops it and stays inside the
      // attribute when there is none.
      return std::string(text, ::strnlen(text, room));
    }
    // Attributes start on 4-byte boundaries: the name "filter" with its NUL has length 4 + 7 = 11,
    // so the next attribute starts 12 bytes on.
    offset += NLA_ALIGN(attribute.nla_len);
  }
  return std::nullopt;
}

enum class Step { More, Done, Failed };

// Takes the messages of one datagram into the listing.
Step takeMessages(const char* data, std::size_t length, std::string* listing, std::string* error) {
  auto remaining = static_cast<int>(length);
  for (auto* message = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(message, remaining);
       message = NLMSG_NEXT(message, remaining)) {
    if (message->nlmsg_seq != kRequestSequence) continue;  // not an answer to this request
    if (message->nlmsg_type == NLMSG_DONE) return Step::Done;
    if (message->nlmsg_type == NLMSG_ERROR) {
      nlmsgerr failure{};
      if (message->nlmsg_len >= NLMSG_LENGTH(sizeof failure)) std::memcpy(&failure, NLMSG_DATA(message), sizeof failure);
      // The kernel reports errors as negative errno values, hence the sign change for the text
      // below.
      if (failure.error == 0) continue;  // an acknowledgement
      *error = errorText("netlink answer", -failure.error);
      return Step::Failed;
    }
    if ((message->nlmsg_type & 0xff) != NFT_MSG_NEWTABLE) continue;
    nfgenmsg head{};
    std::memcpy(&head, NLMSG_DATA(message), sizeof head);
    const char* family = familyName(head.nfgen_family);
    const auto name = tableName(message);
    if (family && name) *listing += "table " + std::string(family) + " " + *name + "\n";
  }
  return Step::More;
}

}  // namespace

NftTableListing listNftTablesOverNetlink() {
  NftTableListing out;
  const Socket socket;
  if (socket.fd() < 0) {
    out.error = errorText("netlink socket", errno);
    return out;
  }
  // The limit applies to each receive, not to the whole dump. When it runs out, recvfrom fails and
  // the listing ends with an error.
  const timeval limit{kReceiveTimeoutSeconds, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!sendDumpRequest(socket.fd(), &out.error)) {
    if (out.error.empty()) out.error = "netlink request: short write";
    return out;
  }

  std::string listing;
  std::array<char, kReceiveBufferBytes> buffer;
  std::size_t received = 0;
  for (;;) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC answers the datagram's whole length, so a cut one is seen.
    const auto got = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) {
      if (errno == EINTR) continue;
      out.error = errorText("netlink receive", errno);
      return out;
    }
    // Parsing a cut datagram would run past the bytes held in the buffer or lose tables silently,
    // so the read fails instead.
    if (static_cast<std::size_t>(got) > buffer.size()) {
      out.error = "netlink answer larger than the receive buffer";
      return out;
    }
    received += static_cast<std::size_t>(got);
    if (received > kMaxDumpBytes) {
      out.error = "netlink answer larger than " + std::to_string(kMaxDumpBytes) + " bytes";
      return out;
    }
    // Skipped datagrams have already counted toward the limit above.
    if (from.nl_pid != 0) continue;  // only the kernel answers a dump
    switch (takeMessages(buffer.data(), static_cast<std::size_t>(got), &listing, &out.error)) {
      // With no tables the text is present but an empty string, which differs from the absent text
      // of a failed read.
      case Step::Done: out.text = std::move(listing); return out;
      case Step::Failed: return out;
      case Step::More: break;
    }
  }
}

}  // namespace tarlix::linuxhost
