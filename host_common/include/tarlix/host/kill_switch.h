#pragma once

// The kill switch: one set of outbound filters in a dynamic filtering session
// that blocks every connection except loopback, DHCP, the VPN server
// endpoints, optionally the private LAN ranges and, once the tunnel adapter
// exists, everything on that adapter. The filter plan and the order of every
// filtering-engine operation live here; FilterEngine is the narrow seam to the
// platform's filtering engine (Windows Filtering Platform on Windows).

#include <cstdint>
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

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;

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

enum class FilterLayer { AleAuthConnectV4, AleAuthConnectV6 };
enum class FilterAction { Block, Permit };
enum class FilterField { Flags, IpProtocol, IpLocalPort, IpRemoteAddress, IpRemotePort, IpLocalInterface };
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
                                             bool blockIpv6OutsideVpn);

// The permit for every connection out of the adapter with this LUID.
FilterSpec tunPermitFilter(FilterLayer layer, std::uint64_t interfaceLuid);

// Narrow seam over the filtering engine. Every call returns the platform
// status (0 on success). The implementation keeps the session handle.
class FilterEngine {
 public:
  using EnumHandle = std::uintptr_t;
  virtual ~FilterEngine() = default;

  // Opens the local engine with a dynamic session named kKillSwitchSessionName.
  virtual std::uint32_t openSession() = 0;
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

  // True when the whole set was added and the transaction committed.
  bool enable(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan, bool blockIpv6OutsideVpn);
  // False only when the engine cannot be opened.
  bool remove();
  // True when at least one filter of the provider exists.
  bool isEnabled();
  // True when both TUN permits (IPv4 and IPv6) were added.
  bool permitTunInterface(const std::u16string& alias);
  bool revokeTunPermit();
  void close();

  bool engineOpen() const { return open_; }
  std::uint64_t tunPermitIdV4() const { return tunPermitV4_; }
  std::uint64_t tunPermitIdV6() const { return tunPermitV6_; }

 private:
  bool open();
  bool removeOwnFilters();

  FilterEngine& engine_;
  bool open_ = false;
  std::uint64_t tunPermitV4_ = 0;
  std::uint64_t tunPermitV6_ = 0;
};

}  // namespace tarlix::host
