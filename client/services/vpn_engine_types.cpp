/*
 * Turns the answer of "/get-config" into an ordered list of protocol offers and translates the
 * planning enumerations to and from their value names. GetConfigResponse::fromJson drives the
 * parsing: it collects the top-level engine configs, builds offers from the explicit option list,
 * and falls back to one offer derived from the top-level fields when that list yields nothing. The
 * registry supplies descriptor defaults, decides which names belong to the engine, and sorts the
 * result. Required fields are checked last, so a value of the wrong JSON kind is reported before a
 * missing one.
 */
#include "services/vpn_engine_types.h"

#include "services/vpn_protocol_registry.h"

#include <cmath>
#include <limits>

namespace tarlix {

namespace {

// N is deduced from the array reference, so a table can grow without a separate count. The match
// is exact: "TCP" finds nothing where "tcp" does.
template <typename Enum, std::size_t N>
std::optional<Enum> fromName(const QString& name, const std::pair<Enum, const char*> (&table)[N]) {
  for (const auto& [value, text] : table)
    if (name == QLatin1String(text)) return value;
  return std::nullopt;
}

// A value without a row gives an empty string and no error, so a new enumerator needs its row
// before it can be stored or reported.
template <typename Enum, std::size_t N>
QString toName(Enum value, const std::pair<Enum, const char*> (&table)[N]) {
  for (const auto& [candidate, text] : table)
    if (candidate == value) return QString::fromLatin1(text);
  return {};
}

const std::pair<VpnEngineKind, const char*> kEngineKindNames[] = {
    {VpnEngineKind::legacy, "legacy"},
    {VpnEngineKind::libbox, "libbox"},
};
const std::pair<VpnConnectionProtocolType, const char*> kProtocolTypeNames[] = {
    {VpnConnectionProtocolType::unknown, "unknown"},
    {VpnConnectionProtocolType::vlessReality, "vlessReality"},
    {VpnConnectionProtocolType::hysteria2, "hysteria2"},
    {VpnConnectionProtocolType::shadowsocks2022, "shadowsocks2022"},
    {VpnConnectionProtocolType::wireguard, "wireguard"},
};
const std::pair<VpnTransportType, const char*> kTransportNames[] = {
    {VpnTransportType::unknown, "unknown"},
    {VpnTransportType::tcp, "tcp"},
    {VpnTransportType::udp, "udp"},
    {VpnTransportType::quic, "quic"},
};
const std::pair<VpnProtocolPreference, const char*> kProtocolPreferenceNames[] = {
    {VpnProtocolPreference::automatic, "auto"},
    {VpnProtocolPreference::vlessReality, "vlessReality"},
    {VpnProtocolPreference::hysteria2, "hysteria2"},
    {VpnProtocolPreference::shadowsocks2022, "shadowsocks2022"},
    {VpnProtocolPreference::wireguard, "wireguard"},
};
const std::pair<VpnEnginePreference, const char*> kEnginePreferenceNames[] = {
    {VpnEnginePreference::automatic, "auto"},
    {VpnEnginePreference::legacy, "legacy"},
    {VpnEnginePreference::libbox, "libbox"},
};

// The registry answers with an optional; an empty one compares unequal to libbox, so an unknown
// key is simply not an engine key.
bool isEngineKey(const QString& key) {
  return VpnProtocolRegistry::engineKindFromApi(key) == VpnEngineKind::libbox;
}

// Engine configs of one offer element: only the engine kinds the client
// runs are kept; a later entry for the same engine replaces an earlier one.
std::map<VpnEngineKind, VpnProtocolRuntimeConfig> elementRuntimeConfigs(const Json& element) {
  std::map<VpnEngineKind, VpnProtocolRuntimeConfig> configs;
  // Kept in a local because items() refers to the object it walks; calling it on the returned
  // temporary could leave the loop with a dangling reference.
  const Json engineConfigs = json::objectOrEmpty(element, "engine_configs");
  for (const auto& [key, value] : engineConfigs.items()) {
    // The kind is checked before the key, so a string or list under an unrelated key still rejects
    // the answer, while null is skipped.
    if (!value.is_null() && !value.is_object())
      throw RecordUnreadable("expected an object: engine_configs." + key);
    if (value.is_null() || !isEngineKey(QString::fromStdString(key))) continue;
    const QString protocol = json::text(value, "protocol");
    const QString config = json::text(value, "config");
    // An incomplete entry is passed over before the assignment, so it cannot wipe out a complete
    // one already stored.
    if (protocol.isEmpty() || config.isEmpty()) continue;
    configs[VpnEngineKind::libbox] = {VpnEngineKind::libbox, protocol, config};
  }
  return configs;
}

std::optional<VpnProtocolOffer> explicitOffer(const Json& element) {
  const Json* typeValue = json::member(element, "type");
  // A non-null "type" wins even when it is an empty string; "protocol" is read only when "type" is
  // missing or null.
  const QString apiName = (typeValue == nullptr || typeValue->is_null())
                              ? json::text(element, "protocol")
                              : json::textOf(typeValue);
  const VpnProtocolDescriptor base =
      VpnProtocolRegistry::descriptorForType(VpnProtocolRegistry::protocolTypeFromApi(apiName));

  const QString transportText = json::text(element, "transport").trimmed().toLower();
  // Text other than the three known names leaves this at unknown, which later keeps the registry's
  // transport; " TCP " is trimmed and lowered, so it counts as tcp.
  VpnTransportType transport = VpnTransportType::unknown;
  if (transportText == QLatin1String("tcp")) transport = VpnTransportType::tcp;
  else if (transportText == QLatin1String("udp")) transport = VpnTransportType::udp;
  else if (transportText == QLatin1String("quic")) transport = VpnTransportType::quic;

  auto runtimeConfigs = elementRuntimeConfigs(element);
  // Without a usable engine config the option is dropped before its priority and UDP flag are
  // read, so a bad value in those two cannot fail the whole answer for an option that is not
  // offered.
  if (runtimeConfigs.empty()) return std::nullopt;

  VpnProtocolDescriptor descriptor = base;
  const QString id = json::text(element, "id");
  if (!id.isEmpty()) descriptor.id = id;
  const QString label = json::text(element, "label");
  if (!label.isEmpty()) descriptor.label = label;
  if (transport != VpnTransportType::unknown) descriptor.transport = transport;
  // A fraction is cut toward zero, so 10.7 becomes 10; a missing or null priority keeps the
  // registry's.
  descriptor.priority = json::numberAsInteger(element, "priority", base.priority);
  const Json* requiresUdp = json::member(element, "requires_udp");
  if (requiresUdp != nullptr && !requiresUdp->is_null()) {
    // Stricter than json::flag, which reads a wrong kind as false: here 1 or a quoted "true"
    // throws.
    if (!requiresUdp->is_boolean()) throw RecordUnreadable("expected a boolean: requires_udp");
    descriptor.requiresUdp = requiresUdp->get<bool>();
  }
  return VpnProtocolOffer{descriptor, std::move(runtimeConfigs)};
}

QList<VpnProtocolOffer> explicitOffers(const Json* options) {
  QList<VpnProtocolOffer> offers;
  if (options == nullptr || options->is_null()) return offers;
  if (!options->is_array()) throw RecordUnreadable("expected a list: protocol options");
  for (const Json& element : *options) {
    if (element.is_null()) continue;
    if (!element.is_object()) throw RecordUnreadable("expected an object: protocol option");
    // Options without a usable config leave no trace, so a non-empty array can still return an
    // empty list, which makes fromJson derive an offer instead.
    if (auto offer = explicitOffer(element)) offers.append(std::move(*offer));
  }
  return offers;
}

QList<VpnProtocolOffer> derivedOffers(const QString& protocol, const QString& config,
                                      const std::vector<std::pair<QString, VpnEngineConfig>>& engineConfigs) {
  const VpnProtocolDescriptor base =
      VpnProtocolRegistry::descriptorForType(VpnProtocolRegistry::protocolTypeFromApi(protocol));
  // Engine configs alone are not enough: if the top-level protocol maps to unknown there is no
  // descriptor to offer them under.
  if (base.type == VpnConnectionProtocolType::unknown) return {};
  std::map<VpnEngineKind, VpnProtocolRuntimeConfig> runtimeConfigs;
  if (VpnProtocolRegistry::engineKindFromApi(protocol))
    runtimeConfigs[VpnEngineKind::libbox] = {VpnEngineKind::libbox, protocol, config};
  // These entries go in after the top-level config and under the same map key, so they replace it;
  // with several engine keys the last one walked stays.
  for (const auto& [key, entry] : engineConfigs) {
    if (isEngineKey(key))
      runtimeConfigs[VpnEngineKind::libbox] = {VpnEngineKind::libbox, entry.protocol, entry.config};
  }
  if (runtimeConfigs.empty()) return {};
  return {VpnProtocolOffer{base, std::move(runtimeConfigs)}};
}

}  // namespace

QString valueName(VpnEngineKind value) { return toName(value, kEngineKindNames); }
QString valueName(VpnConnectionProtocolType value) { return toName(value, kProtocolTypeNames); }
QString valueName(VpnTransportType value) { return toName(value, kTransportNames); }
QString valueName(VpnProtocolPreference value) { return toName(value, kProtocolPreferenceNames); }
QString valueName(VpnEnginePreference value) { return toName(value, kEnginePreferenceNames); }

std::optional<VpnEngineKind> vpnEngineKindFromValueName(const QString& name) {
  return fromName(name, kEngineKindNames);
}
std::optional<VpnConnectionProtocolType> vpnConnectionProtocolTypeFromValueName(const QString& name) {
  return fromName(name, kProtocolTypeNames);
}
std::optional<VpnTransportType> vpnTransportTypeFromValueName(const QString& name) {
  return fromName(name, kTransportNames);
}
std::optional<VpnProtocolPreference> vpnProtocolPreferenceFromValueName(const QString& name) {
  return fromName(name, kProtocolPreferenceNames);
}
std::optional<VpnEnginePreference> vpnEnginePreferenceFromValueName(const QString& name) {
  return fromName(name, kEnginePreferenceNames);
}

// The switch has no default label, so compilers that check enumerations can point out a newly
// added preference; until it has a case it would act as no restriction.
VpnConnectionProtocolType protocolTypeOf(VpnProtocolPreference preference) {
  switch (preference) {
    case VpnProtocolPreference::vlessReality: return VpnConnectionProtocolType::vlessReality;
    case VpnProtocolPreference::hysteria2: return VpnConnectionProtocolType::hysteria2;
    case VpnProtocolPreference::shadowsocks2022: return VpnConnectionProtocolType::shadowsocks2022;
    case VpnProtocolPreference::wireguard: return VpnConnectionProtocolType::wireguard;
    case VpnProtocolPreference::automatic: break;
  }
  return VpnConnectionProtocolType::unknown;
}

std::optional<VpnEngineConfig> VpnEngineConfig::tryParse(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  // json::text also accepts other kinds: a "config" given as an object becomes its compact JSON
  // text and counts as non-empty.
  VpnEngineConfig parsed{json::text(map, "protocol"), json::text(map, "config")};
  if (parsed.protocol.isEmpty() || parsed.config.isEmpty()) return std::nullopt;
  return parsed;
}

// A case-sensitive substring test over the whole text, so "cdn.example.com" anywhere in a longer
// configuration is enough.
bool VpnProtocolRuntimeConfig::looksMock() const {
  return config.contains(QLatin1String("<mock>")) || config.contains(QLatin1String("example.com"));
}

std::optional<VpnProtocolRuntimeConfig> VpnProtocolOffer::configForEngine(VpnEngineKind kind) const {
  const auto it = runtimeConfigs.find(kind);
  if (it == runtimeConfigs.end()) return std::nullopt;
  return it->second;
}

// A single config that is not a placeholder makes the whole offer count as real.
bool VpnProtocolOffer::looksMock() const {
  for (const auto& [kind, config] : runtimeConfigs)
    if (!config.looksMock()) return false;
  return true;
}

GetConfigResponse GetConfigResponse::fromJson(const Json& map) {
  if (!map.is_object()) throw RecordUnreadable("expected an object: get-config answer");

  const QString protocol = json::text(map, "protocol");
  const Json server = json::objectOrEmpty(map, "server");
  GetConfigResponse response;
  response.serverId = json::text(server, "id");
  // Only the name is trimmed, so a blank one counts as absent and leaves serverName unset; the id
  // and country are kept as sent.
  const QString serverName = json::text(server, "name").trimmed();
  response.country = json::text(server, "country");
  // Required by the check below, but not stored in the response.
  const QString assignedIp = json::text(map, "assigned_ip");
  response.config = json::text(map, "config");

  std::vector<std::pair<QString, VpnEngineConfig>> engineConfigs;
  const Json topEngineConfigs = json::objectOrEmpty(map, "engine_configs");
  for (const auto& [key, value] : topEngineConfigs.items()) {
    if (value.is_null()) continue;
    if (!value.is_object()) throw RecordUnreadable("expected an object: engine_configs." + key);
    // Complete entries are kept whatever their key; derivedOffers picks out the engine keys later.
    if (auto parsed = VpnEngineConfig::tryParse(value))
      engineConfigs.emplace_back(QString::fromStdString(key), std::move(*parsed));
  }

  const Json* options = json::member(map, "protocol_options");
  // Only a missing or null "protocol_options" moves on to "connection_options"; an empty array is
  // taken as it is and leads to the derived offer.
  if (options == nullptr || options->is_null()) options = json::member(map, "connection_options");

  const QList<VpnProtocolOffer> explicitList = explicitOffers(options);
  response.protocolOffers = VpnProtocolRegistry::sortOffers(
      explicitList.isEmpty() ? derivedOffers(protocol, response.config, engineConfigs) : explicitList);

  // The top-level config is required even when explicit options bring their own. An empty offer
  // list is not a failure here, so a caller can receive a response with nothing to try.
  if (protocol.isEmpty() || response.serverId.isEmpty() || response.country.isEmpty() ||
      assignedIp.isEmpty() || response.config.isEmpty()) {
    throw VpnApiException(QStringLiteral("invalid_get_config_response"),
                          QStringLiteral("Missing required fields"));
  }
  if (!serverName.isEmpty()) response.serverName = serverName;
  return response;
}

}  // namespace tarlix
