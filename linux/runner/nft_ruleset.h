#pragma once

// The kill switch as an nftables table of its own. The filters of the kill
// switch plan become rules of its output chain (outbound filters) and input
// chain (inbound filters, strict mode only); the whole table is replaced
// at once by a ruleset that nft reads from its standard input, so other
// programs see either the old table or the complete new one.

#include "tarlix/host/kill_switch.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarlix::linuxhost {

inline constexpr std::string_view kNftFamily = "inet";
inline constexpr std::string_view kNftTable = "tarlix_killswitch";
inline constexpr std::string_view kNftChain = "output";
inline constexpr std::string_view kNftInputChain = "input";

// True for an interface name that can stand in a rule between double
// quotes: 1 to 15 letters, digits, '_', '-' or '.' (not "." or "..").
bool isValidInterfaceName(std::string_view name);

struct NftRule {
  std::uint64_t id = 0;
  host::FilterSpec filter;
};

// What the table holds: whether the table (the provider) and its hooked
// chain (the sublayer) exist, the rules, and the interface names that stand
// behind the interface identifiers of TUN permits.
struct NftTableState {
  bool table = false;
  bool chain = false;
  std::vector<NftRule> rules;
  std::map<std::uint64_t, std::string> interfaceNames;
};

// One rule's nft statement, e.g.
//   meta nfproto ipv4 meta l4proto 17 th sport 68 accept comment "TarlixVPN Permit DHCP"
// or nullopt when the filter has a condition nft cannot express here.
std::optional<std::string> renderRule(const host::FilterSpec& filter,
                                      const std::map<std::uint64_t, std::string>& interfaceNames);

// The complete ruleset for `nft -f -`: it creates the table when missing,
// deletes it, and (when the state has a table) declares it anew with its
// chain and rules, highest weight first. nullopt when a rule cannot be
// rendered.
std::optional<std::string> renderRuleset(const NftTableState& state);

// The ruleset that only removes the table (and succeeds when there is none).
std::string removalRuleset();

}  // namespace tarlix::linuxhost
