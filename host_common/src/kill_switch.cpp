#include "tarlix/host/kill_switch.h"

namespace tarlix::host {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One "%u" conversion: blanks, an optional sign, at least one decimal digit.
// Values that would not fit a byte (negatives included, as they wrap around)
// are reported as out of range instead of being computed.
bool readField(std::string_view text, std::size_t& pos, std::uint32_t& value) {
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t digitsStart = pos;
  std::uint32_t v = 0;
  bool tooBig = false;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (!tooBig) {
      v = v * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      if (v > 255) tooBig = true;
    }
    ++pos;
  }
  if (pos == digitsStart) return false;
  if (tooBig || (negative && v != 0)) return false;
  value = v;
  return true;
}

FilterCondition remoteAddressIn(std::uint32_t address, std::uint32_t mask) {
  return {FilterField::IpRemoteAddress, FilterMatch::Equal, FilterValueType::V4AddrMask, address, mask};
}

constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

}  // namespace

std::uint32_t parseIpv4Address(std::string_view text) {
  std::size_t pos = 0;
  std::uint32_t fields[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return 0;
      ++pos;
    }
    if (!readField(text, pos, fields[i])) return 0;
  }
  return ipv4(fields[0], fields[1], fields[2], fields[3]);
}

std::uint8_t protocolNumber(std::string_view protocol) { return protocol == "udp" ? kProtocolUdp : kProtocolTcp; }

std::vector<FilterSpec> killSwitchFilterPlan(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan,
                                             bool blockIpv6OutsideVpn) {
  using L = FilterLayer;
  const FilterCondition loopback{FilterField::Flags, FilterMatch::FlagsAllSet, FilterValueType::UInt32,
                                 kConditionFlagIsLoopback, 0};
  std::vector<FilterSpec> plan;
  plan.push_back({"TarlixVPN Block All", L::AleAuthConnectV4, FilterAction::Block, 1, {}});
  if (blockIpv6OutsideVpn) plan.push_back({"TarlixVPN Block All", L::AleAuthConnectV6, FilterAction::Block, 1, {}});
  plan.push_back({"TarlixVPN Permit Loopback", L::AleAuthConnectV4, FilterAction::Permit, 10, {loopback}});
  if (blockIpv6OutsideVpn) {
    plan.push_back({"TarlixVPN Permit Loopback", L::AleAuthConnectV6, FilterAction::Permit, 10, {loopback}});
  }
  plan.push_back({"TarlixVPN Permit DHCP",
                  L::AleAuthConnectV4,
                  FilterAction::Permit,
                  10,
                  {{FilterField::IpProtocol, FilterMatch::Equal, FilterValueType::UInt8, kProtocolUdp, 0},
                   {FilterField::IpLocalPort, FilterMatch::Equal, FilterValueType::UInt16, 68, 0}}});
  for (const auto& endpoint : endpoints) {
    plan.push_back({"TarlixVPN Permit VPN Endpoint",
                    L::AleAuthConnectV4,
                    FilterAction::Permit,
                    10,
                    {remoteAddressIn(endpoint.address, 0xFFFFFFFFu),
                     {FilterField::IpRemotePort, FilterMatch::Equal, FilterValueType::UInt16, endpoint.port, 0},
                     {FilterField::IpProtocol, FilterMatch::Equal, FilterValueType::UInt8, endpoint.protocol, 0}}});
  }
  if (allowLan) {
    struct Range {
      const char* name;
      std::uint32_t address;
      std::uint32_t mask;
    };
    static constexpr Range kLan[] = {
        {"TarlixVPN Permit LAN 10/8", ipv4(10, 0, 0, 0), ipv4(255, 0, 0, 0)},
        {"TarlixVPN Permit LAN 172.16/12", ipv4(172, 16, 0, 0), ipv4(255, 240, 0, 0)},
        {"TarlixVPN Permit LAN 192.168/16", ipv4(192, 168, 0, 0), ipv4(255, 255, 0, 0)},
        {"TarlixVPN Permit LAN Link-Local", ipv4(169, 254, 0, 0), ipv4(255, 255, 0, 0)},
    };
    for (const auto& range : kLan) {
      plan.push_back({range.name, L::AleAuthConnectV4, FilterAction::Permit, 10,
                      {remoteAddressIn(range.address, range.mask)}});
    }
  }
  return plan;
}

FilterSpec tunPermitFilter(FilterLayer layer, std::uint64_t interfaceLuid) {
  return {"TarlixVPN Permit TUN Interface",
          layer,
          FilterAction::Permit,
          10,
          {{FilterField::IpLocalInterface, FilterMatch::Equal, FilterValueType::UInt64, interfaceLuid, 0}}};
}

bool KillSwitch::open() {
  if (open_) return true;
  if (engine_.openSession() != kStatusSuccess) return false;
  open_ = true;
  return true;
}

void KillSwitch::close() {
  if (!open_) return;
  engine_.closeSession();
  open_ = false;
}

bool KillSwitch::removeOwnFilters() {
  if (!open_) return false;
  FilterEngine::EnumHandle handle = 0;
  if (engine_.createProviderFilterEnum(&handle) != kStatusSuccess) return false;
  std::vector<std::uint64_t> page;
  for (;;) {
    page.clear();
    if (engine_.enumFilters(handle, kFilterEnumPageSize, &page) != kStatusSuccess || page.empty()) break;
    for (auto id : page) engine_.deleteFilter(id);
  }
  engine_.destroyFilterEnum(handle);
  tunPermitV4_ = 0;
  tunPermitV6_ = 0;
  return true;
}

bool KillSwitch::enable(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan, bool blockIpv6OutsideVpn) {
  if (!open()) return false;
  removeOwnFilters();
  const auto registered = [](std::uint32_t status) {
    return status == kStatusSuccess || status == kStatusAlreadyExists;
  };
  if (!registered(engine_.addProvider())) return false;
  if (!registered(engine_.addSublayer())) return false;
  if (engine_.beginTransaction() != kStatusSuccess) return false;

  bool allAdded = true;
  for (const auto& filter : killSwitchFilterPlan(endpoints, allowLan, blockIpv6OutsideVpn)) {
    std::uint64_t id = 0;
    if (engine_.addFilter(filter, &id) != kStatusSuccess) {
      allAdded = false;
      break;
    }
  }
  if (allAdded) {
    engine_.commitTransaction();
    return true;
  }
  engine_.abortTransaction();
  removeOwnFilters();
  return false;
}

bool KillSwitch::remove() {
  if (!open()) return false;
  removeOwnFilters();
  engine_.deleteSublayer();
  engine_.deleteProvider();
  close();
  return true;
}

bool KillSwitch::isEnabled() {
  if (!open()) return false;
  FilterEngine::EnumHandle handle = 0;
  if (engine_.createProviderFilterEnum(&handle) != kStatusSuccess) return false;
  std::vector<std::uint64_t> page;
  const bool found = engine_.enumFilters(handle, 1, &page) == kStatusSuccess && !page.empty();
  engine_.destroyFilterEnum(handle);
  return found;
}

bool KillSwitch::permitTunInterface(const std::u16string& alias) {
  if (!open()) return false;
  bool previousV4Deleted = true;
  if (tunPermitV4_ != 0) {
    previousV4Deleted = engine_.deleteFilter(tunPermitV4_) == kStatusSuccess;
    tunPermitV4_ = 0;
  }
  if (tunPermitV6_ != 0) {
    if (previousV4Deleted) engine_.deleteFilter(tunPermitV6_);
    tunPermitV6_ = 0;
  }
  std::uint64_t luid = 0;
  if (engine_.interfaceAliasToLuid(alias, &luid) != kStatusSuccess) return false;

  std::uint64_t id = 0;
  if (engine_.addFilter(tunPermitFilter(FilterLayer::AleAuthConnectV4, luid), &id) != kStatusSuccess) return false;
  tunPermitV4_ = id;
  id = 0;
  if (engine_.addFilter(tunPermitFilter(FilterLayer::AleAuthConnectV6, luid), &id) != kStatusSuccess) return false;
  tunPermitV6_ = id;
  return true;
}

bool KillSwitch::revokeTunPermit() {
  if (!open_) return true;
  bool v4Ok = true;
  if (tunPermitV4_ != 0) {
    v4Ok = engine_.deleteFilter(tunPermitV4_) == kStatusSuccess;
    tunPermitV4_ = 0;
  }
  if (tunPermitV6_ != 0) {
    const bool ok = v4Ok && engine_.deleteFilter(tunPermitV6_) == kStatusSuccess;
    tunPermitV6_ = 0;
    return ok;
  }
  return v4Ok;
}

}  // namespace tarlix::host
