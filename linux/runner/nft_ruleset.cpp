#include "nft_ruleset.h"

#include <algorithm>
#include <bit>

namespace tarlix::linuxhost {
namespace {

using host::FilterAction;
using host::FilterCondition;
using host::FilterField;
using host::FilterLayer;
using host::FilterMatch;
using host::FilterSpec;
using host::FilterValueType;

std::string dotted(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Rule comments are the fixed filter names; anything else is left out
// rather than quoted.
bool isPlainComment(std::string_view text) {
  if (text.empty() || text.size() > 120) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '/' ||
           c == '.' || c == '-' || c == '_';
  });
}

// Conditions keep their local/remote sense: on the inbound chain the local
// port is the destination port and the remote address the source.
std::optional<std::string> renderCondition(const FilterCondition& c, FilterLayer layer,
                                           const std::map<std::uint64_t, std::string>& interfaceNames) {
  const bool inbound = host::isInbound(layer);
  const std::string interfaceMatch = inbound ? "iifname" : "oifname";
  switch (c.field) {
    case FilterField::Flags:
      // Loopback is the only flag the kill switch asks about.
      if (c.match == FilterMatch::FlagsAllSet && c.value == host::kConditionFlagIsLoopback) {
        return interfaceMatch + " \"lo\"";
      }
      return std::nullopt;
    case FilterField::IpProtocol:
      if (c.match != FilterMatch::Equal || c.value > 255) return std::nullopt;
      return "meta l4proto " + std::to_string(c.value);
    case FilterField::IpLocalPort:
      if (c.match != FilterMatch::Equal || c.value > 65535) return std::nullopt;
      return (inbound ? "th dport " : "th sport ") + std::to_string(c.value);
    case FilterField::IpRemotePort:
      if (c.match != FilterMatch::Equal || c.value > 65535) return std::nullopt;
      return (inbound ? "th sport " : "th dport ") + std::to_string(c.value);
    case FilterField::IcmpType:
      if (c.match != FilterMatch::Equal || c.value > 255) return std::nullopt;
      return (host::isIpv6(layer) ? "icmpv6 type " : "icmp type ") + std::to_string(c.value);
    case FilterField::IpRemoteAddress: {
      if (host::isIpv6(layer) || c.match != FilterMatch::Equal || c.type != FilterValueType::V4AddrMask ||
          c.value > 0xFFFFFFFFull) {
        return std::nullopt;
      }
      const std::string match = inbound ? "ip saddr " : "ip daddr ";
      const auto mask = c.mask;
      const auto address = static_cast<std::uint32_t>(c.value) & mask;
      const int prefix = std::popcount(mask);
      const bool contiguous = prefix == 0 ? mask == 0 : (mask >> (32 - prefix)) << (32 - prefix) == mask;
      if (contiguous) return match + dotted(address) + "/" + std::to_string(prefix);
      return match + "& " + dotted(mask) + " == " + dotted(address);
    }
    case FilterField::IpLocalInterface: {
      if (c.match != FilterMatch::Equal) return std::nullopt;
      const auto it = interfaceNames.find(c.value);
      if (it == interfaceNames.end() || !isValidInterfaceName(it->second)) return std::nullopt;
      return interfaceMatch + " \"" + it->second + "\"";
    }
  }
  return std::nullopt;
}

// Protocol matches go first so that port matches read the header of the
// protocol they were meant for.
int conditionOrder(const FilterCondition& c) { return c.field == FilterField::IpProtocol ? 0 : 1; }

}  // namespace

bool isValidInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::optional<std::string> renderRule(const FilterSpec& filter,
                                      const std::map<std::uint64_t, std::string>& interfaceNames) {
  std::string rule = host::isIpv6(filter.layer) ? "meta nfproto ipv6" : "meta nfproto ipv4";
  std::vector<const FilterCondition*> ordered;
  for (const auto& c : filter.conditions) ordered.push_back(&c);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return conditionOrder(*a) < conditionOrder(*b); });
  for (const auto* c : ordered) {
    auto text = renderCondition(*c, filter.layer, interfaceNames);
    if (!text) return std::nullopt;
    rule += " " + *text;
  }
  // A refused outbound connection fails at once, as it does under the Windows
  // filters, instead of hanging until the connect times out. A refused
  // inbound one is dropped without an answer, as Windows discards it.
  if (filter.action == FilterAction::Permit) {
    rule += " accept";
  } else {
    rule += host::isInbound(filter.layer) ? " drop" : " reject with icmpx admin-prohibited";
  }
  if (isPlainComment(filter.name)) rule += " comment \"" + filter.name + "\"";
  return rule;
}

std::string removalRuleset() {
  const std::string table = std::string("table ") + std::string(kNftFamily) + " " + std::string(kNftTable);
  // Declaring the table first makes the deletion succeed when it is absent.
  return table + "\ndelete " + table + "\n";
}

namespace {

// One base chain with the rules of one direction, highest weight first; at
// equal weight a block comes before a permit.
std::optional<std::string> renderChain(std::string_view name, std::string_view hook,
                                       std::vector<const NftRule*> rules,
                                       const std::map<std::uint64_t, std::string>& interfaceNames) {
  std::stable_sort(rules.begin(), rules.end(), [](const NftRule* a, const NftRule* b) {
    if (a->filter.weight != b->filter.weight) return a->filter.weight > b->filter.weight;
    return a->filter.action == FilterAction::Block && b->filter.action != FilterAction::Block;
  });
  std::string out = "  chain " + std::string(name) + " {\n";
  out += "    type filter hook " + std::string(hook) + " priority filter; policy accept;\n";
  if (!rules.empty()) {
    // Only new connections are filtered: packets that answer a connection
    // made in the other direction pass.
    out += "    ct direction reply accept\n";
  }
  for (const auto* rule : rules) {
    auto text = renderRule(rule->filter, interfaceNames);
    if (!text) return std::nullopt;
    out += "    " + *text + "\n";
  }
  out += "  }\n";
  return out;
}

}  // namespace

std::optional<std::string> renderRuleset(const NftTableState& state) {
  std::string out = removalRuleset();
  if (!state.table) return out;
  out += "table " + std::string(kNftFamily) + " " + std::string(kNftTable) + " {\n";
  if (state.chain) {
    std::vector<const NftRule*> outbound, inbound;
    for (const auto& rule : state.rules) (host::isInbound(rule.filter.layer) ? inbound : outbound).push_back(&rule);
    auto output = renderChain(kNftChain, "output", std::move(outbound), state.interfaceNames);
    if (!output) return std::nullopt;
    out += *output;
    // The inbound chain exists only while inbound filters do (strict mode).
    if (!inbound.empty()) {
      auto input = renderChain(kNftInputChain, "input", std::move(inbound), state.interfaceNames);
      if (!input) return std::nullopt;
      out += *input;
    }
  }
  out += "}\n";
  return out;
}

}  // namespace tarlix::linuxhost
