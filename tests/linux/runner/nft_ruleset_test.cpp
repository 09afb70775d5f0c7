/*
 * Checks the text that filters turn into, without running nft. The lower level is renderRule,
 * which makes one rule from one filter or returns no value when the filter cannot be expressed.
 * The upper level is renderRuleset, which takes a whole NftTableState, sorts its rules into chains
 * and adds the frame that replaces the old table. Most inputs come from the host's own plan
 * functions, so a change in a plan shows up here as well as a change in the rendering. Comparisons
 * are exact, down to blanks and line ends.
 */
#include "nft_ruleset.h"

#include <gtest/gtest.h>

namespace tarlix::linuxhost {
namespace {

using host::FilterAction;
using host::FilterCondition;
using host::FilterField;
using host::FilterLayer;
using host::FilterMatch;
using host::FilterSpec;
using host::FilterValueType;

constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Matches when the remote address, cut down by the mask, equals the given one; a mask of
// 0xFF000000 stands for a /8.
FilterCondition remote(std::uint32_t address, std::uint32_t mask) {
  return {FilterField::IpRemoteAddress, FilterMatch::Equal, FilterValueType::V4AddrMask, address, mask};
}

TEST(NftRuleset, EachFilterOfThePlanBecomesOneRule) {
  const auto plan = host::killSwitchFilterPlan({{ipv4(203, 0, 113, 7), 443, 6}, {0, 8443, 17}}, true, true);
  const std::vector<std::string> expected = {
      "meta nfproto ipv4 reject with icmpx admin-prohibited comment \"TarlixVPN Block All\"",
      "meta nfproto ipv6 reject with icmpx admin-prohibited comment \"TarlixVPN Block All\"",
      "meta nfproto ipv4 oifname \"lo\" accept comment \"TarlixVPN Permit Loopback\"",
      "meta nfproto ipv6 oifname \"lo\" accept comment \"TarlixVPN Permit Loopback\"",
      "meta nfproto ipv4 meta l4proto 17 th sport 68 accept comment \"TarlixVPN Permit DHCP\"",
      "meta nfproto ipv4 meta l4proto 6 ip daddr 203.0.113.7/32 th dport 443 accept comment \"TarlixVPN Permit VPN "
      "Endpoint\"",
      "meta nfproto ipv4 meta l4proto 17 ip daddr 0.0.0.0/32 th dport 8443 accept comment \"TarlixVPN Permit VPN "
      "Endpoint\"",
      "meta nfproto ipv4 ip daddr 10.0.0.0/8 accept comment \"TarlixVPN Permit LAN 10/8\"",
      "meta nfproto ipv4 ip daddr 172.16.0.0/12 accept comment \"TarlixVPN Permit LAN 172.16/12\"",
      "meta nfproto ipv4 ip daddr 192.168.0.0/16 accept comment \"TarlixVPN Permit LAN 192.168/16\"",
      "meta nfproto ipv4 ip daddr 169.254.0.0/16 accept comment \"TarlixVPN Permit LAN Link-Local\"",
  };
  // Has to be fatal, because the loop below uses one index for both lists.
  ASSERT_EQ(plan.size(), expected.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(renderRule(plan[i], {}), expected[i]) << plan[i].name;
  }
}

TEST(NftRuleset, ConditionsNftCannotExpressAreRefused) {
  // A filter names its interface by number and the rule needs the name, looked up in this map.
  // Number 1 is left out on purpose. The quote in entry 9 would end the quoted name early, and nft
  // would read the rest as a statement of its own.
  const std::map<std::uint64_t, std::string> names = {{7, "TarlixTun"}, {8, "bad name"}, {9, "x\"; flush ruleset"}};
  struct Case {
    const char* name;
    FilterSpec filter;
    // No value means that the filter must be refused and not rendered in part: a permit that lost
    // a condition would let more through than was asked for.
    std::optional<std::string> rule;
  };
  const Case cases[] = {
      {"TUN permit, IPv4", host::tunPermitFilter(FilterLayer::AleAuthConnectV4, 7),
       "meta nfproto ipv4 oifname \"TarlixTun\" accept comment \"TarlixVPN Permit TUN Interface\""},
      {"TUN permit, IPv6", host::tunPermitFilter(FilterLayer::AleAuthConnectV6, 7),
       "meta nfproto ipv6 oifname \"TarlixTun\" accept comment \"TarlixVPN Permit TUN Interface\""},
      {"unknown interface", host::tunPermitFilter(FilterLayer::AleAuthConnectV4, 1), std::nullopt},
      {"interface name with a blank", host::tunPermitFilter(FilterLayer::AleAuthConnectV4, 8), std::nullopt},
      {"interface name with a quote", host::tunPermitFilter(FilterLayer::AleAuthConnectV4, 9), std::nullopt},
      {"IPv4 address on the IPv6 layer",
       {"x", FilterLayer::AleAuthConnectV6, FilterAction::Permit, 10, {remote(ipv4(10, 0, 0, 0), 0xFF000000)}},
       std::nullopt},
      {"a flag other than loopback",
       {"x", FilterLayer::AleAuthConnectV4, FilterAction::Permit, 10,
        {{FilterField::Flags, FilterMatch::FlagsAllSet, FilterValueType::UInt32, 0x4, 0}}},
       std::nullopt},
      {"a port beyond 16 bits",
       {"x", FilterLayer::AleAuthConnectV4, FilterAction::Permit, 10,
        {{FilterField::IpRemotePort, FilterMatch::Equal, FilterValueType::UInt16, 70000, 0}}},
       std::nullopt},
      {"a mask that is not a prefix",
       {"Odd", FilterLayer::AleAuthConnectV4, FilterAction::Block, 1, {remote(ipv4(10, 1, 2, 3), 0xFF00FF00)}},
       "meta nfproto ipv4 ip daddr & 255.0.255.0 == 10.0.2.0 reject with icmpx admin-prohibited comment \"Odd\""},
      {"a name that would need quoting is left out as comment",
       {"a \"b\"", FilterLayer::AleAuthConnectV4, FilterAction::Permit, 10, {}}, "meta nfproto ipv4 accept"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderRule(c.filter, names), c.rule) << c.name;
}

TEST(NftRuleset, TheTableIsReplacedAsAWholeWithPermitsBeforeBlocks) {
  NftTableState state;
  state.table = state.chain = true;
  std::uint64_t id = 1;
  // This plan starts with its block and the TUN permit is added last, so the expected text proves
  // that renderRuleset reorders the rules. In nft the first accept or reject reached in a chain
  // decides, and a leading block would make the permits below it useless.
  for (auto& filter : host::killSwitchFilterPlan({}, false, false)) state.rules.push_back({id++, filter});
  state.interfaceNames[3] = "TarlixTun";
  state.rules.push_back({id++, host::tunPermitFilter(FilterLayer::AleAuthConnectV4, 3)});

  // The first line creates the table if it is missing, so that the delete after it cannot fail;
  // nft applies one input as a whole, so there is no moment without rules between the old table
  // and the new one. The reply rule comes first and lets answers out on connections that were
  // opened from the other side.
  EXPECT_EQ(renderRuleset(state),
            "table inet tarlix_killswitch\n"
            "delete table inet tarlix_killswitch\n"
            "table inet tarlix_killswitch {\n"
            "  chain output {\n"
            "    type filter hook output priority filter; policy accept;\n"
            "    ct direction reply accept\n"
            "    meta nfproto ipv4 oifname \"lo\" accept comment \"TarlixVPN Permit Loopback\"\n"
            "    meta nfproto ipv4 meta l4proto 17 th sport 68 accept comment \"TarlixVPN Permit DHCP\"\n"
            "    meta nfproto ipv4 oifname \"TarlixTun\" accept comment \"TarlixVPN Permit TUN Interface\"\n"
            "    meta nfproto ipv4 reject with icmpx admin-prohibited comment \"TarlixVPN Block All\"\n"
            "  }\n"
            "}\n");
}

TEST(NftRuleset, StrictFiltersFillAnInputChainWithLocalAndRemoteSwapped) {
  NftTableState state;
  state.table = state.chain = true;
  std::uint64_t id = 1;
  // LAN is allowed and the IPv6 flag is false, yet the expected text still ends in an IPv6 block:
  // strict mode blocks IPv6 whatever the flag says.
  for (auto& filter : host::killSwitchFilterPlan({{ipv4(203, 0, 113, 7), 443, 6}}, true, false,
                                                 host::KillSwitchMode::Strict)) {
    state.rules.push_back({id++, filter});
  }
  state.interfaceNames[3] = "TarlixTun";
  // In strict mode the TUN permit is four filters, IPv4 and IPv6 in each direction, all resolved
  // through the single name entry for interface 3.
  for (auto& filter : host::tunPermitPlan(host::KillSwitchMode::Strict, 3)) state.rules.push_back({id++, filter});

  EXPECT_EQ(renderRuleset(state),
            "table inet tarlix_killswitch\n"
            "delete table inet tarlix_killswitch\n"
            "table inet tarlix_killswitch {\n"
            "  chain output {\n"
            "    type filter hook output priority filter; policy accept;\n"
            "    ct direction reply accept\n"
            "    meta nfproto ipv4 oifname \"lo\" accept comment \"TarlixVPN Permit Loopback\"\n"
            "    meta nfproto ipv6 oifname \"lo\" accept comment \"TarlixVPN Permit Loopback\"\n"
            "    meta nfproto ipv4 meta l4proto 6 ip daddr 203.0.113.7/32 th dport 443 accept comment \"TarlixVPN "
            "Permit VPN Endpoint\"\n"
            "    meta nfproto ipv4 oifname \"TarlixTun\" accept comment \"TarlixVPN Permit TUN Interface\"\n"
            "    meta nfproto ipv6 oifname \"TarlixTun\" accept comment \"TarlixVPN Permit TUN Interface\"\n"
            "    meta nfproto ipv4 meta l4proto 17 th dport 53 reject with icmpx admin-prohibited comment \"TarlixVPN "
            "Block DNS\"\n"
            "    meta nfproto ipv4 meta l4proto 6 th dport 53 reject with icmpx admin-prohibited comment \"TarlixVPN "
            "Block DNS\"\n"
            "    meta nfproto ipv4 meta l4proto 6 th dport 853 reject with icmpx admin-prohibited comment \"TarlixVPN "
            "Block DNS\"\n"
            "    meta nfproto ipv4 meta l4proto 17 th sport 68 th dport 67 accept comment \"TarlixVPN Permit DHCP\"\n"
            "    meta nfproto ipv6 meta l4proto 17 th sport 546 th dport 547 accept comment \"TarlixVPN Permit "
            "DHCPv6\"\n"
            "    meta nfproto ipv6 meta l4proto 58 icmpv6 type 133 accept comment \"TarlixVPN Permit NDP\"\n"
            "    meta nfproto ipv6 meta l4proto 58 icmpv6 type 135 accept comment \"TarlixVPN Permit NDP\"\n"
            "    meta nfproto ipv6 meta l4proto 58 icmpv6 type 136 accept comment \"TarlixVPN Permit NDP\"\n"
            "    meta nfproto ipv4 ip daddr 10.0.0.0/8 accept comment \"TarlixVPN Permit LAN 10/8\"\n"
            "    meta nfproto ipv4 ip daddr 172.16.0.0/12 accept comment \"TarlixVPN Permit LAN 172.16/12\"\n"
            "    meta nfproto ipv4 ip daddr 192.168.0.0/16 accept comment \"TarlixVPN Permit LAN 192.168/16\"\n"
            "    meta nfproto ipv4 ip daddr 169.254.0.0/16 accept comment \"TarlixVPN Permit LAN Link-Local\"\n"
            "    meta nfproto ipv4 reject with icmpx admin-prohibited comment \"TarlixVPN Block All\"\n"
            "    meta nfproto ipv6 reject with icmpx admin-prohibited comment \"TarlixVPN Block All\"\n"
            "  }\n"
            "  chain input {\n"
            "    type filter hook input priority filter; policy accept;\n"
            "    ct direction reply accept\n"
            "    meta nfproto ipv4 iifname \"lo\" accept comment \"TarlixVPN Permit Loopback Inbound\"\n"
            "    meta nfproto ipv6 iifname \"lo\" accept comment \"TarlixVPN Permit Loopback Inbound\"\n"
            "    meta nfproto ipv4 iifname \"TarlixTun\" accept comment \"TarlixVPN Permit TUN Interface Inbound\"\n"
            "    meta nfproto ipv6 iifname \"TarlixTun\" accept comment \"TarlixVPN Permit TUN Interface Inbound\"\n"
            "    meta nfproto ipv4 meta l4proto 17 th dport 68 th sport 67 accept comment \"TarlixVPN Permit DHCP "
            "Inbound\"\n"
            "    meta nfproto ipv6 meta l4proto 17 th dport 546 th sport 547 accept comment \"TarlixVPN Permit DHCPv6 "
            "Inbound\"\n"
            "    meta nfproto ipv6 meta l4proto 58 icmpv6 type 134 accept comment \"TarlixVPN Permit NDP Inbound\"\n"
            "    meta nfproto ipv6 meta l4proto 58 icmpv6 type 135 accept comment \"TarlixVPN Permit NDP Inbound\"\n"
            "    meta nfproto ipv6 meta l4proto 58 icmpv6 type 136 accept comment \"TarlixVPN Permit NDP Inbound\"\n"
            "    meta nfproto ipv6 meta l4proto 58 icmpv6 type 137 accept comment \"TarlixVPN Permit NDP Inbound\"\n"
            "    meta nfproto ipv4 ip saddr 10.0.0.0/8 accept comment \"TarlixVPN Permit LAN Inbound 10/8\"\n"
            "    meta nfproto ipv4 ip saddr 172.16.0.0/12 accept comment \"TarlixVPN Permit LAN Inbound 172.16/12\"\n"
            "    meta nfproto ipv4 ip saddr 192.168.0.0/16 accept comment \"TarlixVPN Permit LAN Inbound 192.168/16\"\n"
            "    meta nfproto ipv4 ip saddr 169.254.0.0/16 accept comment \"TarlixVPN Permit LAN Inbound Link-Local\"\n"
            "    meta nfproto ipv4 drop comment \"TarlixVPN Block All Inbound\"\n"
            "    meta nfproto ipv6 drop comment \"TarlixVPN Block All Inbound\"\n"
            "  }\n"
            "}\n");
}

TEST(NftRuleset, StatesWithoutRules) {
  struct Case {
    const char* name;
    bool table, chain;
    std::string ruleset;
  };
  const std::string removal = "table inet tarlix_killswitch\ndelete table inet tarlix_killswitch\n";
  // Without a table the text is the bare removal, which also works when there is nothing to
  // remove. An empty output chain gets no reply rule, and no input chain appears, because both
  // depend on there being rules to go with them.
  const Case cases[] = {
      {"no table", false, false, removal},
      {"table only", true, false, removal + "table inet tarlix_killswitch {\n}\n"},
      {"table and chain", true, true,
       removal + "table inet tarlix_killswitch {\n  chain output {\n"
                 "    type filter hook output priority filter; policy accept;\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    NftTableState state;
    state.table = c.table;
    state.chain = c.chain;
    EXPECT_EQ(renderRuleset(state), c.ruleset) << c.name;
  }
  // The shortcut for removal has to give the same text as rendering an empty state.
  EXPECT_EQ(removalRuleset(), removal);
}

TEST(NftRuleset, InterfaceNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  // The limit is 15 characters, as Linux keeps 16 bytes for a name with its final zero: the name
  // ending in o just fits and the one ending in p is one too long. A lone dot, two dots and a
  // slash are refused, as the kernel refuses them too. Blanks, quotes, line breaks and bytes
  // beyond ASCII are kept out of the rule text.
  const Case cases[] = {
      {"TarlixTun", true}, {"tun0", true}, {"eth0.100", true}, {"wg-home_1", true}, {"abcdefghijklmno", true},
      {"", false}, {"abcdefghijklmnop", false}, {".", false}, {"..", false}, {"a b", false}, {"a\"b", false},
      {"a/b", false}, {"a\nb", false}, {"\xD0\xB0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidInterfaceName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace tarlix::linuxhost
