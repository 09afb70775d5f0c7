/*
 * Builds the lists of network filters that make up the kill switch and installs or removes them
 * through a filter engine session. killSwitchFilterPlan() picks the standard or strict plan
 * without touching the engine; KillSwitch::enable() opens the kind of session the mode calls for,
 * clears earlier filters and adds the plan in one transaction. Permits for the tunnel interface
 * are added separately by permitTunInterface(), and tunPermits_ keeps their ids for later removal.
 * Where a block and a permit both match, their weights decide between them.
 */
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
    // Digits past the limit are still consumed but no longer added up, so a long run cannot
    // overflow v: for 2561 it stays at 256.
    if (!tooBig) {
      v = v * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      if (v > 255) tooBig = true;
    }
    ++pos;
  }
  if (pos == digitsStart) return false;
  // A minus sign is tolerated only before zero: -0 reads as 0, while -1 fails.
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

// Returns 0 for text that does not parse, so a failure looks the same as 0.0.0.0. Blanks and a
// sign may precede a number, and text after the fourth field is ignored: "10.0. +0.1x" yields
// 10.0.0.1.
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

// The comparison is exact, so every text other than lower-case udp counts as TCP.
std::uint8_t protocolNumber(std::string_view protocol) { return protocol == "udp" ? kProtocolUdp : kProtocolTcp; }

std::string_view killSwitchModeName(KillSwitchMode mode) {
  return mode == KillSwitchMode::Strict ? "strict" : "standard";
}

namespace {

using L = FilterLayer;

FilterCondition loopbackCondition() {
  return {FilterField::Flags, FilterMatch::FlagsAllSet, FilterValueType::UInt32, kConditionFlagIsLoopback, 0};
}
FilterCondition protocolIs(std::uint8_t protocol) {
  return {FilterField::IpProtocol, FilterMatch::Equal, FilterValueType::UInt8, protocol, 0};
}
FilterCondition localPortIs(std::uint16_t port) {
  return {FilterField::IpLocalPort, FilterMatch::Equal, FilterValueType::UInt16, port, 0};
}
FilterCondition remotePortIs(std::uint16_t port) {
  return {FilterField::IpRemotePort, FilterMatch::Equal, FilterValueType::UInt16, port, 0};
}
// On the Windows Filtering Platform the ICMP type shares the local port's condition field, which
// is 16 bits wide; hence UInt16 for a type that fits a byte.
FilterCondition icmpTypeIs(std::uint8_t type) {
  return {FilterField::IcmpType, FilterMatch::Equal, FilterValueType::UInt16, type, 0};
}

struct LanRange {
  const char* name;
  const char* inboundName;
  std::uint32_t address;
  std::uint32_t mask;
};
constexpr LanRange kLanRanges[] = {
    {"TarlixVPN Permit LAN 10/8", "TarlixVPN Permit LAN Inbound 10/8", ipv4(10, 0, 0, 0), ipv4(255, 0, 0, 0)},
    {"TarlixVPN Permit LAN 172.16/12", "TarlixVPN Permit LAN Inbound 172.16/12", ipv4(172, 16, 0, 0),
     ipv4(255, 240, 0, 0)},
    {"TarlixVPN Permit LAN 192.168/16", "TarlixVPN Permit LAN Inbound 192.168/16", ipv4(192, 168, 0, 0),
     ipv4(255, 255, 0, 0)},
    {"TarlixVPN Permit LAN Link-Local", "TarlixVPN Permit LAN Inbound Link-Local", ipv4(169, 254, 0, 0),
     ipv4(255, 255, 0, 0)},
};

constexpr std::uint16_t kDhcpClientPort = 68;
constexpr std::uint16_t kDhcpServerPort = 67;
constexpr std::uint16_t kDhcpv6ClientPort = 546;
constexpr std::uint16_t kDhcpv6ServerPort = 547;
constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint16_t kDnsOverTlsPort = 853;
// Neighbour discovery: router solicitation and advertisement, neighbour
// solicitation and advertisement, redirect.
constexpr std::uint8_t kNdpSent[] = {133, 135, 136};
constexpr std::uint8_t kNdpReceived[] = {134, 135, 136, 137};

// The all-ones mask admits a single address, and port and protocol have to match as well. The
// caller passes the weight because strict mode needs this permit above its DNS blocks.
FilterSpec endpointPermit(const KillSwitchEndpoint& endpoint, std::uint8_t weight) {
  return {"TarlixVPN Permit VPN Endpoint",
          L::AleAuthConnectV4,
          FilterAction::Permit,
          weight,
          {remoteAddressIn(endpoint.address, 0xFFFFFFFFu), remotePortIs(endpoint.port), protocolIs(endpoint.protocol)}};
}

// Filters outbound connections only. Unless blockIpv6OutsideVpn is set, the plan has no IPv6
// filter at all, so it leaves IPv6 traffic alone.
std::vector<FilterSpec> standardPlan(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan,
                                     bool blockIpv6OutsideVpn) {
  std::vector<FilterSpec> plan;
  plan.push_back({"TarlixVPN Block All", L::AleAuthConnectV4, FilterAction::Block, kWeightBlockAll, {}});
  if (blockIpv6OutsideVpn) {
    plan.push_back({"TarlixVPN Block All", L::AleAuthConnectV6, FilterAction::Block, kWeightBlockAll, {}});
  }
  plan.push_back({"TarlixVPN Permit Loopback", L::AleAuthConnectV4, FilterAction::Permit, kWeightPermit,
                  {loopbackCondition()}});
  if (blockIpv6OutsideVpn) {
    plan.push_back({"TarlixVPN Permit Loopback", L::AleAuthConnectV6, FilterAction::Permit, kWeightPermit,
                    {loopbackCondition()}});
  }
  // Only the local port is tied down here; the strict plan also requires the server's port.
  plan.push_back({"TarlixVPN Permit DHCP", L::AleAuthConnectV4, FilterAction::Permit, kWeightPermit,
                  {protocolIs(kProtocolUdp), localPortIs(kDhcpClientPort)}});
  for (const auto& endpoint : endpoints) plan.push_back(endpointPermit(endpoint, kWeightPermit));
  if (allowLan) {
    for (const auto& range : kLanRanges) {
      plan.push_back({range.name, L::AleAuthConnectV4, FilterAction::Permit, kWeightPermit,
                      {remoteAddressIn(range.address, range.mask)}});
    }
  }
  return plan;
}

// Inbound as well as outbound; DNS only through the tunnel; DHCP only between
// its ports; IPv6 outside the tunnel always blocked, with DHCPv6 and the
// neighbour discovery of the local link let through unless the user blocks
// IPv6 altogether.
std::vector<FilterSpec> strictPlan(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan,
                                   bool blockIpv6OutsideVpn) {
  const auto block = FilterAction::Block;
  const auto permit = FilterAction::Permit;
  std::vector<FilterSpec> plan;
  plan.push_back({"TarlixVPN Block All", L::AleAuthConnectV4, block, kWeightBlockAll, {}});
  plan.push_back({"TarlixVPN Block All", L::AleAuthConnectV6, block, kWeightBlockAll, {}});
  plan.push_back({"TarlixVPN Block All Inbound", L::AleAuthRecvAcceptV4, block, kWeightBlockAll, {}});
  plan.push_back({"TarlixVPN Block All Inbound", L::AleAuthRecvAcceptV6, block, kWeightBlockAll, {}});
  plan.push_back({"TarlixVPN Block DNS", L::AleAuthConnectV4, block, kWeightBlockDns,
                  {protocolIs(kProtocolUdp), remotePortIs(kDnsPort)}});
  plan.push_back({"TarlixVPN Block DNS", L::AleAuthConnectV4, block, kWeightBlockDns,
                  {protocolIs(kProtocolTcp), remotePortIs(kDnsPort)}});
  plan.push_back({"TarlixVPN Block DNS", L::AleAuthConnectV4, block, kWeightBlockDns,
                  {protocolIs(kProtocolTcp), remotePortIs(kDnsOverTlsPort)}});
  // Loopback goes above the DNS blocks so that a resolver running on this machine can still be
  // reached.
  for (auto layer : {L::AleAuthConnectV4, L::AleAuthConnectV6}) {
    plan.push_back({"TarlixVPN Permit Loopback", layer, permit, kWeightPermitAboveDns, {loopbackCondition()}});
  }
  for (auto layer : {L::AleAuthRecvAcceptV4, L::AleAuthRecvAcceptV6}) {
    plan.push_back(
        {"TarlixVPN Permit Loopback Inbound", layer, permit, kWeightPermitAboveDns, {loopbackCondition()}});
  }
  const std::vector<FilterCondition> dhcp = {protocolIs(kProtocolUdp), localPortIs(kDhcpClientPort),
                                             remotePortIs(kDhcpServerPort)};
  plan.push_back({"TarlixVPN Permit DHCP", L::AleAuthConnectV4, permit, kWeightPermit, dhcp});
  plan.push_back({"TarlixVPN Permit DHCP Inbound", L::AleAuthRecvAcceptV4, permit, kWeightPermit, dhcp});
  if (!blockIpv6OutsideVpn) {
    const std::vector<FilterCondition> dhcpv6 = {protocolIs(kProtocolUdp), localPortIs(kDhcpv6ClientPort),
                                                 remotePortIs(kDhcpv6ServerPort)};
    plan.push_back({"TarlixVPN Permit DHCPv6", L::AleAuthConnectV6, permit, kWeightPermit, dhcpv6});
    plan.push_back({"TarlixVPN Permit DHCPv6 Inbound", L::AleAuthRecvAcceptV6, permit, kWeightPermit, dhcpv6});
    for (auto type : kNdpSent) {
      plan.push_back({"TarlixVPN Permit NDP", L::AleAuthConnectV6, permit, kWeightPermit,
                      {protocolIs(kProtocolIcmpV6), icmpTypeIs(type)}});
    }
    for (auto type : kNdpReceived) {
      plan.push_back({"TarlixVPN Permit NDP Inbound", L::AleAuthRecvAcceptV6, permit, kWeightPermit,
                      {protocolIs(kProtocolIcmpV6), icmpTypeIs(type)}});
    }
  }
  // Weighted above the DNS blocks because a VPN server may itself listen on port 53 or 853.
  for (const auto& endpoint : endpoints) plan.push_back(endpointPermit(endpoint, kWeightPermitAboveDns));
  if (allowLan) {
    for (const auto& range : kLanRanges) {
      plan.push_back({range.name, L::AleAuthConnectV4, permit, kWeightPermit,
                      {remoteAddressIn(range.address, range.mask)}});
    }
    // Strict mode blocks inbound connections too, so LAN peers need this second set of permits to
    // connect to this machine.
    for (const auto& range : kLanRanges) {
      plan.push_back({range.inboundName, L::AleAuthRecvAcceptV4, permit, kWeightPermit,
                      {remoteAddressIn(range.address, range.mask)}});
    }
  }
  return plan;
}

}  // namespace

std::vector<FilterSpec> killSwitchFilterPlan(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan,
                                             bool blockIpv6OutsideVpn, KillSwitchMode mode) {
  return mode == KillSwitchMode::Strict ? strictPlan(endpoints, allowLan, blockIpv6OutsideVpn)
                                        : standardPlan(endpoints, allowLan, blockIpv6OutsideVpn);
}

// Matches by the local interface rather than by address, so the permit does not depend on which
// addresses the tunnel is given.
FilterSpec tunPermitFilter(FilterLayer layer, std::uint64_t interfaceLuid) {
  return {"TarlixVPN Permit TUN Interface",
          layer,
          FilterAction::Permit,
          kWeightPermit,
          {{FilterField::IpLocalInterface, FilterMatch::Equal, FilterValueType::UInt64, interfaceLuid, 0}}};
}

std::vector<FilterSpec> tunPermitPlan(KillSwitchMode mode, std::uint64_t interfaceLuid) {
  std::vector<FilterSpec> plan = {tunPermitFilter(L::AleAuthConnectV4, interfaceLuid),
                                  tunPermitFilter(L::AleAuthConnectV6, interfaceLuid)};
  if (mode != KillSwitchMode::Strict) return plan;
  // The tunnel is the way DNS is meant to take in strict mode; at the plain permit weight, lookups
  // through it would still hit the DNS blocks.
  for (auto& filter : plan) filter.weight = kWeightPermitAboveDns;
  // The standard plan has no inbound blocks, so only strict mode needs inbound permits.
  for (auto layer : {L::AleAuthRecvAcceptV4, L::AleAuthRecvAcceptV6}) {
    auto inbound = tunPermitFilter(layer, interfaceLuid);
    inbound.name = "TarlixVPN Permit TUN Interface Inbound";
    inbound.weight = kWeightPermitAboveDns;
    plan.push_back(std::move(inbound));
  }
  return plan;
}

// Opens a session or reuses the open one. Without a kind, whichever session is open will do, and a
// new one is dynamic; this lets isEnabled() or permitTunInterface() run without disturbing a
// lasting session. A request for the other kind empties and closes the current session first.
bool KillSwitch::open(std::optional<SessionKind> kind) {
  if (open_ && (!kind || *kind == session_)) return true;
  if (open_) {
    // The other kind of session is wanted: nothing of ours may stay behind
    // from this one (a dynamic session's objects would go with it anyway, a
    // lasting one's would not).
    removeOwnFilters();
    // The filters have to go first, then the sublayer, then the provider: Windows refuses to
    // delete an object that others still refer to.
    engine_.deleteSublayer();
    engine_.deleteProvider();
    close();
  }
  const SessionKind wanted = kind.value_or(SessionKind::Dynamic);
  if (engine_.openSession(wanted) != kStatusSuccess) return false;
  open_ = true;
  session_ = wanted;
  return true;
}

void KillSwitch::close() {
  if (!open_) return;
  engine_.closeSession();
  open_ = false;
  // A dynamic session's filters vanish with it, so their mode is forgotten. A lasting session's
  // filters stay in force after the close, and armedMode_ stays with them.
  if (session_ == SessionKind::Dynamic) armedMode_.reset();
  tunPermits_.clear();
}

// Finds the filters by enumeration instead of by remembered ids, so those left by an earlier run
// are covered too. True means that the enumeration could be started; the single deletions are not
// reported.
bool KillSwitch::removeOwnFilters() {
  if (!open_) return false;
  FilterEngine::EnumHandle handle = 0;
  if (engine_.createProviderFilterEnum(&handle) != kStatusSuccess) return false;
  std::vector<std::uint64_t> page;
  for (;;) {
    page.clear();
    if (engine_.enumFilters(handle, kFilterEnumPageSize, &page) != kStatusSuccess || page.empty()) break;
    // Deleting inside the loop does not upset the paging on Windows, where an enumeration works on
    // a snapshot taken when its handle was created.
    for (auto id : page) engine_.deleteFilter(id);
  }
  engine_.destroyFilterEnum(handle);
  tunPermits_.clear();
  armedMode_.reset();
  return true;
}

// Replaces the present filters with the plan for the given mode. The old ones are removed before
// the transaction begins, so a failure after that point does not bring the earlier plan back.
bool KillSwitch::enable(const std::vector<KillSwitchEndpoint>& endpoints, bool allowLan, bool blockIpv6OutsideVpn,
                        KillSwitchMode mode) {
  if (!open(sessionKindFor(mode))) return false;
  removeOwnFilters();
  // Provider and sublayer may still be there from an earlier run, so finding them already
  // registered counts as success.
  const auto registered = [](std::uint32_t status) {
    return status == kStatusSuccess || status == kStatusAlreadyExists;
  };
  if (!registered(engine_.addProvider())) return false;
  if (!registered(engine_.addSublayer())) return false;
  if (engine_.beginTransaction() != kStatusSuccess) return false;

  bool allAdded = true;
  for (const auto& filter : killSwitchFilterPlan(endpoints, allowLan, blockIpv6OutsideVpn, mode)) {
    std::uint64_t id = 0;
    if (engine_.addFilter(filter, &id) != kStatusSuccess) {
      allAdded = false;
      break;
    }
  }
  if (allAdded) {
    engine_.commitTransaction();
    armedMode_ = mode;
    return true;
  }
  engine_.abortTransaction();
  removeOwnFilters();
  return false;
}

// Opens a session if there is none, so it can also clear up after an earlier run. The result is
// false only when no session could be opened.
bool KillSwitch::remove() {
  if (!open()) return false;
  removeOwnFilters();
  engine_.deleteSublayer();
  engine_.deleteProvider();
  close();
  return true;
}

// Asks the engine rather than a stored flag, and one filter is enough for a yes. False can also
// mean that the engine could not be opened or enumerated; the session stays open afterwards, so
// engineOpen() can tell a failed open apart.
bool KillSwitch::isEnabled() {
  if (!open()) return false;
  FilterEngine::EnumHandle handle = 0;
  if (engine_.createProviderFilterEnum(&handle) != kStatusSuccess) return false;
  std::vector<std::uint64_t> page;
  const bool found = engine_.enumFilters(handle, 1, &page) == kStatusSuccess && !page.empty();
  engine_.destroyFilterEnum(handle);
  return found;
}

KillSwitchState KillSwitch::state() {
  KillSwitchState out;
  out.armed = isEnabled();
  if (!out.armed) {
    armedMode_.reset();
    return out;
  }
  // armedMode_ gets its value in enable(), so filters found from an earlier run are reported as
  // armed with no mode.
  out.mode = armedMode_;
  return out;
}

// Deletes the TUN permits in order; after a failed deletion the later ones
// are only forgotten. True when every deletion that ran succeeded.
bool KillSwitch::dropTunPermits() {
  bool ok = true;
  for (auto id : tunPermits_) {
    if (id == 0) continue;
    if (ok) ok = engine_.deleteFilter(id) == kStatusSuccess;
  }
  tunPermits_.clear();
  return ok;
}

bool KillSwitch::permitTunInterface(const std::u16string& alias) {
  if (!open()) return false;
  // The previous permits are dropped before the alias is looked up, so repeated calls do not pile
  // up filters for interfaces no longer in use.
  dropTunPermits();
  std::uint64_t luid = 0;
  if (engine_.interfaceAliasToLuid(alias, &luid) != kStatusSuccess) return false;

  // With no known mode the standard permits are used: outbound only, at the plain weight.
  for (const auto& filter : tunPermitPlan(armedMode_.value_or(KillSwitchMode::Standard), luid)) {
    std::uint64_t id = 0;
    if (engine_.addFilter(filter, &id) != kStatusSuccess) return false;
    // Recorded one by one, so that if a later addFilter() fails, the permits already added can
    // still be deleted by the next dropTunPermits().
    tunPermits_.push_back(id);
  }
  return true;
}

bool KillSwitch::revokeTunPermit() {
  // close() clears tunPermits_, so without a session there is no recorded permit to delete, and
  // opening one just for this would be pointless.
  if (!open_) return true;
  return dropTunPermits();
}

}  // namespace tarlix::host
