/*
 * Rewrites the service's engine configuration into the text the engine is started with. The bypass
 * lists are cleaned once, and the same cleaned lists then feed the DNS rules, the TUN exclusions
 * and the route rules, so a bypassed domain is both resolved locally and sent out directly. Log,
 * DNS, inbounds and route are replaced, while every other top-level key stays as received. The new
 * sections refer to outbounds tagged "proxy" and "direct", which are not created here and have to
 * come from the service's own outbounds.
 */
#include "services/windows_singbox_config.h"

#include "services/split_rule_checks.h"
#include "services/subsystem_log.h"

#include <QSet>

namespace tarlix {

namespace {

const char* kInvalidConfig = "Invalid sing-box JSON config from backend";

Json textList(const QStringList& items) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.toStdString());
  return list;
}

// Keeps the first of entries equal when lower-cased, in its own letter case.
QStringList uniqueIgnoringCase(const QStringList& items) {
  QStringList result;
  QSet<QString> seen;
  for (const auto& item : items) {
    const QString key = item.toLower();
    if (seen.contains(key)) continue;
    seen.insert(key);
    result << item;
  }
  return result;
}

// Names go to remote-dns through the tunnel unless a bypass rule picks local-dns. Address ranges
// have no part here, because a query is matched by its name or by the asking program before an
// address is known. With the single domain example.com and no applications, the only rule is
// {"domain_suffix":["example.com"],"server":"local-dns"}.
Json dnsSection(const QStringList& domains, const QStringList& apps) {
  Json remote;
  remote["tag"] = "remote-dns";
  remote["address"] = "https://1.1.1.1/dns-query";
  remote["detour"] = "proxy";
  Json local;
  local["tag"] = "local-dns";
  local["type"] = "local";
  local["detour"] = "direct";

  Json dns;
  dns["servers"] = Json::array({remote, local});
  Json rules = Json::array();
  if (!domains.isEmpty()) {
    Json rule;
    rule["domain_suffix"] = textList(domains);
    rule["server"] = "local-dns";
    rules.push_back(std::move(rule));
  }
  // Applications get a rule of their own because different kinds of condition inside one rule must
  // all match. Merged with the domains, the rule would cover only bypassed programs asking for
  // bypassed names.
  if (!apps.isEmpty()) {
    Json rule;
    rule["process_path"] = textList(apps);
    rule["server"] = "local-dns";
    rules.push_back(std::move(rule));
  }
  if (!rules.empty()) dns["rules"] = std::move(rules);
  dns["final"] = "remote-dns";
  dns["strategy"] = "prefer_ipv4";
  return dns;
}

// The client's TUN inbound comes first and is the only one: inbounds of type "tun" from the
// service are left out, its other inbound objects are copied unchanged. A missing or non-array
// section leaves just the client's own.
Json inboundsSection(const Json* serviceInbounds, const QStringList& cidrs) {
  Json tun;
  tun["type"] = "tun";
  tun["tag"] = "tun-in";
  tun["interface_name"] = WindowsSingboxConfig::kTunInterfaceName;
  tun["address"] = Json::array({"172.19.0.1/30"});
  tun["auto_route"] = true;
  tun["stack"] = "system";
  // Excluded ranges are kept out of the routes that lead into the TUN interface; routeSection adds
  // a direct rule for the same ranges.
  if (!cidrs.isEmpty()) {
    tun["route_exclude_address"] = textList(cidrs);
  }

  Json inbounds = Json::array({std::move(tun)});
  if (serviceInbounds != nullptr && serviceInbounds->is_array()) {
    for (const Json& inbound : *serviceInbounds) {
      if (inbound.is_object() && json::text(inbound, "type") != QLatin1String("tun"))
        inbounds.push_back(inbound);
    }
  }
  return inbounds;
}

// Two kinds of service rule would undercut the client's settings. A rule with ip_is_private true
// would decide local network access in place of allowLan, and one sending port 53 to "direct"
// would take DNS around the tunnel. {"port":53,"outbound":"direct"} is dropped, while the same
// port with outbound "proxy" is kept.
bool isDroppedServiceRule(const Json& rule) {
  const Json* privateRange = json::member(rule, "ip_is_private");
  if (privateRange != nullptr && privateRange->is_boolean() && privateRange->get<bool>()) return true;
  const Json* port = json::member(rule, "port");
  const Json* outbound = json::member(rule, "outbound");
  return port != nullptr && port->is_number() && *port == 53 && outbound != nullptr &&
         outbound->is_string() && outbound->get_ref<const std::string&>() == "direct";
}

// The engine tries rules from top to bottom, so the client's bypass rules precede the service's
// and win over them. Only "rules" and "final" are taken from the service's route; its other keys
// are not carried over.
Json routeSection(const Json* serviceRoute, bool allowLan, const QStringList& domains,
                  const QStringList& apps, const QStringList& cidrs) {
  Json route;
  route["auto_detect_interface"] = true;
  Json resolver;
  resolver["server"] = "local-dns";
  route["default_domain_resolver"] = std::move(resolver);

  Json rules = Json::array();
  // Sniffing has to run first: traffic entering through the TUN is addressed by IP, and the
  // domain_suffix rules below need the host name read from the connection.
  Json sniff;
  sniff["action"] = "sniff";
  rules.push_back(std::move(sniff));
  // Captures `rules` by reference, so it may be called only before `rules` is moved into the
  // route.
  const auto directRule = [&rules](const char* key, Json value) {
    Json rule;
    rule[key] = std::move(value);
    rule["outbound"] = "direct";
    rules.push_back(std::move(rule));
  };
  if (!cidrs.isEmpty()) directRule("ip_cidr", textList(cidrs));
  if (!domains.isEmpty()) directRule("domain_suffix", textList(domains));
  if (!apps.isEmpty()) directRule("process_path", textList(apps));
  if (allowLan) directRule("ip_is_private", true);

  const bool routeIsObject = serviceRoute != nullptr && serviceRoute->is_object();
  if (routeIsObject) {
    const Json* serviceRules = json::member(*serviceRoute, "rules");
    if (serviceRules != nullptr && serviceRules->is_array()) {
      for (const Json& rule : *serviceRules)
        if (rule.is_object() && !isDroppedServiceRule(rule)) rules.push_back(rule);
    }
  }
  route["rules"] = std::move(rules);
  if (routeIsObject) {
    const Json* final = json::member(*serviceRoute, "final");
    // Without a "final" from the service the key stays absent, and the engine falls back to its
    // own default outbound.
    if (final != nullptr) route["final"] = *final;
  }
  return route;
}

}  // namespace

namespace {

// One bypass list as the engine gets it, and what was left out of it.
struct CleanedList {
  QStringList entries;
  qsizetype invalid = 0;    // entries that are no rule of their kind
  qsizetype overLimit = 0;  // valid entries beyond the limit
};

// Each entry in the engine's form (empty: not a rule of this kind, left
// out); blanks skipped, duplicates dropped, at most `limit` kept.
CleanedList cleanList(const QStringList& items, QString (*toEngine)(const QString&), int limit) {
  // Suppose six items hold one blank, one that is no rule and four usable ones, two of them equal,
  // with a limit of 2. The blank vanishes uncounted, invalid becomes 1, the duplicate goes, and of
  // the three left two are kept with overLimit at 1.
  CleanedList out;
  QStringList usable;
  for (const auto& item : items) {
    if (item.trimmed().isEmpty()) continue;
    const QString entry = toEngine(item);
    if (entry.isEmpty()) {
      ++out.invalid;
    } else {
      usable << entry;
    }
  }
  // Duplicates are removed after conversion, so different spellings of one engine form collapse,
  // and before the limit, so they do not use up places.
  out.entries = uniqueIgnoringCase(usable);
  if (out.entries.size() > limit) {
    out.overLimit = out.entries.size() - limit;
    out.entries.resize(limit);
  }
  return out;
}

// Adapts the path check to cleanList's convention, in which an empty result means the entry is
// left out.
QString engineAppPath(const QString& path) { return bypassAppPathProblem(path) ? QString() : path.trimmed(); }

CleanedList cleanDomains(const QStringList& domains) { return cleanList(domains, engineDomain, kMaxBypassDomains); }
CleanedList cleanCidrs(const QStringList& cidrs) { return cleanList(cidrs, engineCidr, kMaxBypassCidrs); }
CleanedList cleanAppPaths(const QStringList& paths) { return cleanList(paths, engineAppPath, kMaxBypassApps); }

// Logs counts only, never the entries themselves.
void reportLeftOut(const CleanedList& list, const char* kind, int limit) {
  if (list.invalid > 0) {
    qCWarning(lcEngine).noquote() << QStringLiteral("[WindowsSingboxConfig] %1 invalid bypass %2 left out")
                                         .arg(list.invalid)
                                         .arg(QLatin1String(kind));
  }
  if (list.overLimit > 0) {
    qCWarning(lcEngine).noquote() << QStringLiteral("[WindowsSingboxConfig] %1 bypass %2 beyond the limit of %3 left out")
                                         .arg(list.overLimit)
                                         .arg(QLatin1String(kind))
                                         .arg(limit);
  }
}

}  // namespace

QStringList WindowsSingboxConfig::normalizeDomains(const QStringList& domains) { return cleanDomains(domains).entries; }

QStringList WindowsSingboxConfig::normalizeCidrs(const QStringList& cidrs) { return cleanCidrs(cidrs).entries; }

QStringList WindowsSingboxConfig::normalizeAppPaths(const QStringList& appPaths) {
  return cleanAppPaths(appPaths).entries;
}

QString WindowsSingboxConfig::build(bool allowLan, const QString& configText, const QStringList& appPaths,
                                    const QStringList& domains, const QStringList& cidrs) {
  std::optional<Json> parsed = json::parseBounded(configText.toStdString());
  // Text that fails to parse becomes a null value, which the other overload rejects with the same
  // exception as any non-object.
  return build(allowLan, parsed ? std::move(*parsed) : Json(), appPaths, domains, cidrs);
}

QString WindowsSingboxConfig::build(bool allowLan, Json root, const QStringList& appPaths, const QStringList& domains,
                                    const QStringList& cidrs) {
  if (!root.is_object()) throw SingboxConfigFormatError(QString::fromLatin1(kInvalidConfig));

  const CleanedList cleanedDomains = cleanDomains(domains);
  const CleanedList cleanedApps = cleanAppPaths(appPaths);
  const CleanedList cleanedCidrs = cleanCidrs(cidrs);
  reportLeftOut(cleanedDomains, "domains", kMaxBypassDomains);
  reportLeftOut(cleanedApps, "applications", kMaxBypassApps);
  reportLeftOut(cleanedCidrs, "address ranges", kMaxBypassCidrs);
  const QStringList& normalizedDomains = cleanedDomains.entries;
  const QStringList& normalizedApps = cleanedApps.entries;
  const QStringList& normalizedCidrs = cleanedCidrs.entries;

  Json log;
  log["level"] = "info";
  log["timestamp"] = true;
  // Both sections read the service's originals through pointers into `root`, so they are built
  // before anything in `root` is overwritten.
  Json inbounds = inboundsSection(json::member(root, "inbounds"), normalizedCidrs);
  Json route = routeSection(json::member(root, "route"), allowLan, normalizedDomains, normalizedApps,
                            normalizedCidrs);

  // Assigning through operator[] keeps an existing key in its place and
  // appends a new one.
  root["log"] = std::move(log);
  root["dns"] = dnsSection(normalizedDomains, normalizedApps);
  root["inbounds"] = std::move(inbounds);
  root["route"] = std::move(route);
  // The replace handler substitutes invalid UTF-8 from the service; the default handler would
  // throw here.
  return QString::fromStdString(root.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace tarlix
