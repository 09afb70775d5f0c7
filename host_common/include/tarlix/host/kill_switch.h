#pragma once

// The kill switch: one set of filters that blocks every connection except
// loopback, DHCP, the VPN server endpoints, optionally the private LAN ranges
// and, once the tunnel adapter exists, everything on that adapter.
//
// Two modes. Standard filters outbound connections only, in a dynamic
// filtering session, so the filters vanish with the host. Strict also filters
// inbound connections, sends DNS only through the tunnel, lets DHCP through
// only between its own ports, blocks IPv6 outside the tunnel in any case, and
// lives in a lasting session: a host that dies leaves the block in force
// until the application (or `tarlixctl killswitch-remove`) removes it. Lasting
// objects are not persistent ones: a restart of the machine drops them, so
// nothing blocks at boot before the client runs.
//
// The filter plan and the order of every filtering-engine operation live
// here; FilterEngine is the narrow seam to the platform's filtering engine
// (Windows Filtering Platform on Windows, an nftables table on Linux).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarlix::host {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// {A7B8C9D0-E1F2-4A5B-8C7D-0E1F2A3B4C5D}
inline constexpr Guid kKillSwitchProviderKey{
    0xA7B8C9D0, 0xE1F2, 0x4A5B, {0x8C, 0x7D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};
// {B8C9D0E1-F2A3-4B5C-9D8E-1F2A3B4C5D6E}
inline constexpr Guid kKillSwitchSublayerKey{
    0xB8C9D0E1, 0xF2A3, 0x4B5C, {0x9D, 0x8E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E}};

inline constexpr std::string_view kKillSwitchSessionName = "TarlixVPN Kill Switch Session";
inline constexpr std::string_view kKillSwitchProviderName = "TarlixVPN";
inline constexpr std::string_view kKillSwitchProviderDescription = "TarlixVPN Kill Switch Provider";
inline constexpr std::string_view kKillSwitchSublayerName = "TarlixVPN Kill Switch";
inline constexpr std::string_view kKillSwitchSublayerDescription = "TarlixVPN Kill Switch Sublayer";
inline constexpr std::uint16_t kKillSwitchSublayerWeight = 0xFFFF;
inline constexpr std::u16string_view kDefaultTunAlias = u"TarlixTun";

inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusAlreadyExists = 0x80320009;  // FWP_E_ALREADY_EXISTS
inline constexpr std::uint32_t kFilterEnumPageSize = 256;
inline constexpr std::uint32_t kConditionFlagIsLoopback = 0x00000001;

inline constexpr std::uint8_t kProtocolIcmp = 1;
inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolIcmpV6 = 58;

// Filter weights inside the sublayer: the highest matching weight decides.
// Strict mode puts its DNS block above the LAN permits and the permits that
// must still reach DNS (loopback, the tunnel, the VPN servers) above that.
inline constexpr std::uint8_t kWeightBlockAll = 1;
inline constexpr std::uint8_t kWeightPermit = 10;
inline constexpr std::uint8_t kWeightBlockDns = 12;
inline constexpr std::uint8_t kWeightPermitAboveDns = 14;

enum class KillSwitchMode { Standard, Strict };

// "standard" or "strict".
std::string_view killSwitchModeName(KillSwitchMode mode);

// Dynamic: everything added through the session goes when the session ends
// (the host's end included). Lasting: what is added stays until deleted or
// until the filtering engine itself restarts (a reboot).
enum class SessionKind { Dynamic, Lasting };

constexpr SessionKind sessionKindFor(KillSwitchMode mode) {
  return mode == KillSwitchMode::Strict ? SessionKind::Lasting : SessionKind::Dynamic;
}

// One VPN server endpoint the filters let through. Address in host byte order.
struct KillSwitchEndpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  std::uint8_t protocol = 0;
  friend bool operator==(const KillSwitchEndpoint&, const KillSwitchEndpoint&) = default;
};

// Reads "a.b.c.d" the way "%u.%u.%u.%u" does (leading blanks and a sign per
// field accepted, anything after the fourth field ignored); every field must
// be at most 255. Gives 0 (0.0.0.0) when the text does not read.
std::uint32_t parseIpv4Address(std::string_view text);

// "udp" gives 17, any other protocol text 6.
std::uint8_t protocolNumber(std::string_view protocol);

// Connect: connections this machine makes. RecvAccept: connections others
// make to this machine (ports and addresses keep their local/remote sense).
enum class FilterLayer { AleAuthConnectV4, AleAuthConnectV6, AleAuthRecvAcceptV4, AleAuthRecvAcceptV6 };
enum class FilterAction { Block, Permit };
// IcmpType is the ICMP message type (what the local port field carries for
// ICMP on Windows).
enum class FilterField { Flags, IpProtocol, IpLocalPort, IpRemoteAddress, IpRemotePort, IpLocalInterface, IcmpType };

constexpr bool isInbound(FilterLayer layer) {
  return layer == FilterLayer::AleAuthRecvAcceptV4 || layer == FilterLayer::AleAuthRecvAcceptV6;
}
constexpr bool isIpv6(FilterLayer layer) {
  return layer == FilterLayer::AleAuthConnectV6 || layer == FilterLayer::AleAuthRecvAcceptV6;
}
enum class FilterMatch { Equal, FlagsAllSet };
enum class FilterValueType { UInt8, UInt16, UInt32, UInt64, V4AddrMask };

struct FilterCondition {
  FilterField field = FilterField::Flags;
  FilterMatch match = FilterMatch::Equal;
  FilterValueType type = FilterValueType::UInt32;
  std::uint64_t value = 0;  // for V4AddrMask: the address, host byte order
  std::uint32_t mask = 0;   // for V4AddrMask only, host byte order
  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

// A filter of the kill switch: provider and sublayer are always ours, the
// weight is an FWP_UINT8 and the action terminates.
struct FilterSpec {
  std::string name;
  FilterLayer layer = FilterLayer::AleAuthConnectV4;
  FilterAction action = FilterAction::Block;
  std::uint8_t weight = 0;
  std::vector<FilterCondition> conditions;
  friend bool operator==(const FilterSpec&, const FilterSpec&) = default;
};

// The filters that enable adds, in the order they are added.
std::vector<FilterSpec> killSwitchFilterPlan(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan,
                                             bool blockIpv6OutsideVpn,
                                             KillSwitchMode mode = KillSwitchMode::Standard);

// The standard permit for every connection out of the adapter with this LUID.
FilterSpec tunPermitFilter(FilterLayer layer, std::uint64_t interfaceLuid);

// The TUN permits of a mode, in the order they are added: standard permits
// outbound IPv4 and IPv6; strict also inbound, above its DNS block.
std::vector<FilterSpec> tunPermitPlan(KillSwitchMode mode, std::uint64_t interfaceLuid);

// What the host reports about the kill switch: whether filters of ours are in
// force and, when this host armed them, in which mode. A set found in force
// that this host did not arm (left by a host that ended) has no mode.
struct KillSwitchState {
  bool armed = false;
  std::optional<KillSwitchMode> mode;
  friend bool operator==(const KillSwitchState&, const KillSwitchState&) = default;
};

// Narrow seam over the filtering engine. Every call returns the platform
// status (0 on success). The implementation keeps the session handle.
class FilterEngine {
 public:
  using EnumHandle = std::uintptr_t;
  virtual ~FilterEngine() = default;

  // Opens the local engine with a session named kKillSwitchSessionName of
  // this kind.
  virtual std::uint32_t openSession(SessionKind kind) = 0;
  virtual void closeSession() = 0;

  virtual std::uint32_t addProvider() = 0;  // kKillSwitchProviderKey, not persistent
  virtual std::uint32_t addSublayer() = 0;  // kKillSwitchSublayerKey under the provider, weight 0xFFFF
  virtual std::uint32_t deleteSublayer() = 0;
  virtual std::uint32_t deleteProvider() = 0;

  virtual std::uint32_t beginTransaction() = 0;
  virtual std::uint32_t commitTransaction() = 0;
  virtual std::uint32_t abortTransaction() = 0;

  virtual std::uint32_t addFilter(const FilterSpec& filter, std::uint64_t* filterId) = 0;
  virtual std::uint32_t deleteFilter(std::uint64_t filterId) = 0;

  // Enumeration of the filters whose provider is kKillSwitchProviderKey.
  virtual std::uint32_t createProviderFilterEnum(EnumHandle* handle) = 0;
  // Fetches up to maxCount filters and releases the engine's array; ids of
  // the fetched filters land in filterIds (replaced, not appended).
  virtual std::uint32_t enumFilters(EnumHandle handle, std::uint32_t maxCount,
                                    std::vector<std::uint64_t>* filterIds) = 0;
  virtual void destroyFilterEnum(EnumHandle handle) = 0;

  virtual std::uint32_t interfaceAliasToLuid(const std::u16string& alias, std::uint64_t* luid) = 0;
};

class KillSwitch {
 public:
  explicit KillSwitch(FilterEngine& engine) : engine_(engine) {}
  ~KillSwitch() { close(); }
  KillSwitch(const KillSwitch&) = delete;
  KillSwitch& operator=(const KillSwitch&) = delete;

  // True when the whole set was added and the transaction committed. A mode
  // that needs the other kind of session first removes everything of ours
  // and ends the current session.
  bool enable(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan, bool blockIpv6OutsideVpn,
              KillSwitchMode mode = KillSwitchMode::Standard);
  // False only when the engine cannot be opened.
  bool remove();
  // True when at least one filter of the provider exists.
  bool isEnabled();
  // isEnabled, and the mode this host armed when the filters are its own.
  KillSwitchState state();
  // True when every TUN permit of the armed mode was added (standard: IPv4
  // and IPv6 outbound; strict: inbound as well).
  bool permitTunInterface(const std::u16string& alias);
  bool revokeTunPermit();
  // Ends the session: a dynamic one takes its filters along, a lasting one
  // leaves them in force.
  void close();

  bool engineOpen() const { return open_; }
  SessionKind sessionKind() const { return session_; }
  std::uint64_t tunPermitIdV4() const { return tunPermitId(0); }
  std::uint64_t tunPermitIdV6() const { return tunPermitId(1); }
  std::uint64_t tunPermitId(std::size_t index) const { return index < tunPermits_.size() ? tunPermits_[index] : 0; }

 private:
  // Opens a session of this kind, or of any kind when none is given (a new
  // one is dynamic).
  bool open(std::optional<SessionKind> kind = std::nullopt);
  bool removeOwnFilters();
  bool dropTunPermits();

  FilterEngine& engine_;
  bool open_ = false;
  SessionKind session_ = SessionKind::Dynamic;
  // The mode of the set this host armed and that is in force.
  std::optional<KillSwitchMode> armedMode_;
  std::vector<std::uint64_t> tunPermits_;
};

}  // namespace tarlix::host
