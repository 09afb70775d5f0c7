/*
 * Checks an engine configuration section by section and collects what the run needs into a
 * RunPlan. The order matters: outbound tags are gathered first, then the DNS servers, whose
 * detours name outbounds, and last the route rules, which refer to both. Each broken rule goes
 * through fail(), so the first problem ends the check and no partial plan gets out. Members that
 * the code does not look at are passed over without complaint.
 */
#include "config_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace tarlix::standin {

namespace {

// Being noreturn, it lets callers use a value right after the test that guards it, without an else
// branch.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Returns a reference into object, so the object must outlive the result; do not pass a temporary.
// A configuration without DNS fails with: dns: missing "dns".
const Json& member(const Json& object, const char* key, const char* where) {
  auto it = object.find(key);
  if (it == object.end()) fail(std::string(where) + ": missing \"" + key + "\"");
  return *it;
}

// A missing member and a wrong kind both fail, but an empty string is accepted.
std::string text(const Json& object, const char* key, const char* where) {
  const Json& v = member(object, key, where);
  if (!v.is_string()) fail(std::string(where) + ": \"" + key + "\" must be a string");
  return v.get<std::string>();
}

// Missing and null both give an empty result, so the caller chooses the default. Anything else
// must be an integer within the inclusive bounds: for server_port, 65535 passes, while 70000 and
// 443.0 fail.
std::optional<std::int64_t> integer(const Json& object, const char* key, std::int64_t min, std::int64_t max,
                                    const char* where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) fail(std::string(where) + ": \"" + key + "\" must be an integer");
  const auto v = it->get<std::int64_t>();
  if (v < min || v > max) fail(std::string(where) + ": \"" + key + "\" out of range");
  return v;
}

}  // namespace

bool isIpv4Cidr(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos || slash + 1 >= text.size() || text.size() - slash > 3) return false;
  in_addr addr{};
  if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &addr) != 1) return false;
  const std::string bits = text.substr(slash + 1);
  // Needed before std::stoi, which would throw on letters and would accept a sign, as in "+8".
  if (!std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoi(bits) <= 32;
}

RunPlan checkConfig(const Json& config) {
  RunPlan plan;
  if (!config.is_object()) fail("configuration must be a JSON object");
  // The section may be left out, but when present it must be an object; null fails too.
  if (auto log = config.find("log"); log != config.end() && !log->is_object()) fail("log: must be an object");

  // Outbounds first: the other sections refer to them by tag.
  const Json& outbounds = member(config, "outbounds", "outbounds");
  if (!outbounds.is_array() || outbounds.empty()) fail("outbounds: must be a non-empty list");
  std::set<std::string> tags;
  for (const Json& o : outbounds) {
    if (!o.is_object()) fail("outbounds: every entry must be an object");
    Outbound out{text(o, "type", "outbound"), text(o, "tag", "outbound"), "", 0};
    // Tags are the keys by which other sections refer to outbounds, so each must be unique;
    // insert() reports a repeat through second.
    if (!tags.insert(out.tag).second) fail("outbound: duplicate tag " + out.tag);
    // A server that is not a string is left empty here, which matters only for the proxy outbound
    // below.
    if (auto s = o.find("server"); s != o.end() && s->is_string()) out.server = s->get<std::string>();
    // A missing port becomes 0, and the proxy test below treats 0 as missing, so writing 0
    // explicitly fails there as well.
    out.port = integer(o, "server_port", 0, 65535, "outbound").value_or(0);
    plan.outbounds.push_back(out);
  }
  for (const char* required : {"proxy", "direct"}) {
    if (!tags.count(required)) fail(std::string("outbounds: missing outbound \"") + required + "\"");
  }
  for (const auto& o : plan.outbounds) {
    if (o.tag == "direct" && o.type != "direct") fail("outbound direct: type must be direct");
    if (o.tag == "proxy" && (o.server.empty() || o.port == 0)) fail("outbound proxy: missing server or server_port");
  }
  // An absent key is fine; a present one must be a string naming a known outbound, so null fails.
  // It looks in tags, which has to be complete before the first call.
  auto requireOutbound = [&](const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_string() || !tags.count(it->get<std::string>())) {
      fail(where + ": unknown outbound " + (it->is_string() ? it->get<std::string>() : it->dump()));
    }
  };

  // TUN inbound at the front.
  const Json& inbounds = member(config, "inbounds", "inbounds");
  if (!inbounds.is_array() || inbounds.empty()) fail("inbounds: must be a non-empty list");
  const Json& tun = inbounds.front();
  if (!tun.is_object() || tun.value("type", "") != "tun") fail("inbounds: the first inbound must be of type tun");
  if (tun.value("tag", "") != "tun-in") fail("inbound tun: tag must be tun-in");
  if (tun.value("interface_name", "") != "TarlixTun") fail("inbound tun: interface_name must be TarlixTun");
  const Json& addresses = member(tun, "address", "inbound tun");
  if (!addresses.is_array() || addresses.empty()) fail("inbound tun: address must be a non-empty list");
  for (const Json& a : addresses) {
    if (!a.is_string() || !isIpv4Cidr(a.get<std::string>())) fail("inbound tun: bad address " + a.dump());
  }
  // Every address was checked above, but only the first enters the plan.
  plan.tunAddress = addresses.front().get<std::string>();
  if (auto ex = tun.find("route_exclude_address"); ex != tun.end()) {
    if (!ex->is_array()) fail("inbound tun: route_exclude_address must be a list");
    for (const Json& a : *ex) {
      // Looser than the address check: only a slash is required, so an IPv6 range such as
      // "fe80::/10" passes here while isIpv4Cidr() would refuse it.
      if (!a.is_string() || a.get<std::string>().find('/') == std::string::npos) {
        fail("inbound tun: bad route_exclude_address entry " + a.dump());
      }
    }
  }
  // Starts at 1 because entry 0 is the tun inbound just checked.
  for (std::size_t i = 1; i < inbounds.size(); ++i) {
    if (!inbounds[i].is_object()) fail("inbounds: every entry must be an object");
    if (inbounds[i].value("type", "") == "tun") fail("inbounds: only one tun inbound is allowed");
  }

  // DNS.
  const Json& dns = member(config, "dns", "dns");
  if (!dns.is_object()) fail("dns: must be an object");
  const Json& servers = member(dns, "servers", "dns");
  if (!servers.is_array()) fail("dns: servers must be a list");
  for (const Json& s : servers) {
    if (!s.is_object()) fail("dns: every server must be an object");
    plan.dnsServers.push_back(text(s, "tag", "dns server"));
    requireOutbound(s, "detour", "dns server " + plan.dnsServers.back());
  }
  for (const char* required : {"remote-dns", "local-dns"}) {
    if (std::find(plan.dnsServers.begin(), plan.dnsServers.end(), required) == plan.dnsServers.end()) {
      fail(std::string("dns: missing server \"") + required + "\"");
    }
  }
  // The DNS counterpart of requireOutbound, with the same rule for absent keys. It searches
  // plan.dnsServers, so it can be used only after the loop above has filled that list.
  auto requireDns = [&](const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_string() ||
        std::find(plan.dnsServers.begin(), plan.dnsServers.end(), it->get<std::string>()) == plan.dnsServers.end()) {
      fail(where + ": unknown dns server " + it->dump());
    }
  };
  requireDns(dns, "final", "dns");
  if (auto rules = dns.find("rules"); rules != dns.end()) {
    if (!rules->is_array()) fail("dns: rules must be a list");
    for (const Json& r : *rules) {
      if (!r.is_object()) fail("dns: every rule must be an object");
      requireDns(r, "server", "dns rule");
    }
  }

  // Route.
  const Json& route = member(config, "route", "route");
  if (!route.is_object()) fail("route: must be an object");
  const Json& rules = member(route, "rules", "route");
  if (!rules.is_array()) fail("route: rules must be a list");
  static const std::set<std::string> actions{"route", "sniff", "reject", "hijack-dns", "resolve", "route-options"};
  for (const Json& r : rules) {
    if (!r.is_object()) fail("route: every rule must be an object");
    requireOutbound(r, "outbound", "route rule");
    if (auto a = r.find("action"); a != r.end() && (!a->is_string() || !actions.count(a->get<std::string>()))) {
      fail("route rule: unknown action " + a->dump());
    }
    // Either member is enough: {"action": "sniff"} and {"outbound": "proxy"} pass, while {"port":
    // 53} alone fails.
    if (!r.contains("outbound") && !r.contains("action")) fail("route rule: needs an outbound or an action");
  }
  // Only the number of rules is kept in the plan, not the rules.
  plan.routeRules = rules.size();
  requireOutbound(route, "final", "route");
  // An object without a server member passes, since requireDns accepts an absent key.
  if (auto resolver = route.find("default_domain_resolver"); resolver != route.end()) {
    if (!resolver->is_object()) fail("route: default_domain_resolver must be an object");
    requireDns(*resolver, "server", "route default_domain_resolver");
  }

  // Settings of the stand-in itself.
  if (auto ex = config.find("experimental"); ex != config.end() && ex->is_object()) {
    // An experimental section that is not an object is skipped silently, but this block inside it
    // must be an object.
    if (auto s = ex->find("tarlix_standin"); s != ex->end()) {
      if (!s->is_object()) fail("experimental.tarlix_standin: must be an object");
      // Stays empty when not given, which differs from 0, a valid delay of no milliseconds.
      plan.exitAfterMs = integer(*s, "exit_after_ms", 0, 600000, "experimental.tarlix_standin");
      // The fallbacks here and below repeat the defaults in RunPlan, which apply when the whole
      // block is absent. Change both together, or an empty block and a missing one will behave
      // differently.
      plan.exitCode = integer(*s, "exit_code", 0, 255, "experimental.tarlix_standin").value_or(1);
      plan.trafficIntervalMs =
          integer(*s, "traffic_interval_ms", 50, 600000, "experimental.tarlix_standin").value_or(5000);
      plan.logLinesPerSecond =
          integer(*s, "log_lines_per_second", 0, 1000000, "experimental.tarlix_standin").value_or(0);
    }
  }
  return plan;
}

}  // namespace tarlix::standin
