/*
 * Turns protocol and engine names, whether sent by the service or stored as preferences, into enum
 * values and back, and looks up protocol descriptors. Unrecognised text is not an error: it ends
 * as `unknown`, as no value or as `automatic`. Descriptor lookups scan one constant table and end
 * at a fallback row, so callers get a usable descriptor for every type. The functions share only
 * constant tables and may be called in any order.
 */
#include "services/vpn_protocol_registry.h"

#include <algorithm>

namespace tarlix {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const QList<VpnProtocolDescriptor>& VpnProtocolRegistry::descriptors() {
  static const QList<VpnProtocolDescriptor> table = {
      {VpnConnectionProtocolType::vlessReality, QStringLiteral("vless-reality"),
       QStringLiteral("VLESS Reality"), VpnTransportType::tcp, 100, {VpnEngineKind::libbox}, false},
      {VpnConnectionProtocolType::hysteria2, QStringLiteral("hysteria2"), QStringLiteral("Hysteria2"),
       VpnTransportType::quic, 200, {VpnEngineKind::libbox}, true},
      {VpnConnectionProtocolType::shadowsocks2022, QStringLiteral("shadowsocks-2022"),
       QStringLiteral("Shadowsocks 2022"), VpnTransportType::tcp, 300, {VpnEngineKind::libbox}, false},
  };
  return table;
}

// Its 9999 places it behind the rows of the table when offers are sorted, and its engine list is
// empty.
const VpnProtocolDescriptor& VpnProtocolRegistry::fallbackDescriptor() {
  static const VpnProtocolDescriptor fallback{VpnConnectionProtocolType::unknown,
                                              QStringLiteral("unknown"),
                                              QStringLiteral("Unknown"),
                                              VpnTransportType::unknown,
                                              9999,
                                              {},
                                              false};
  return fallback;
}

// Several spellings fold into one type, but the match is exact after trimming: " HY2 " gives
// `hysteria2`, "hysteria_2" gives `unknown`. "sing-box" means a protocol here and an engine in
// engineKindFromApi, so the two functions are not interchangeable.
VpnConnectionProtocolType VpnProtocolRegistry::protocolTypeFromApi(const QString& text) {
  const QString name = text.trimmed().toLower();
  if (name == QLatin1String("xray") || name == QLatin1String("vless-reality") ||
      name == QLatin1String("vless_reality") || name == QLatin1String("sing-box"))
    return VpnConnectionProtocolType::vlessReality;
  if (name == QLatin1String("hysteria2") || name == QLatin1String("hy2"))
    return VpnConnectionProtocolType::hysteria2;
  if (name == QLatin1String("shadowsocks2022") || name == QLatin1String("shadowsocks-2022") ||
      name == QLatin1String("ss2022"))
    return VpnConnectionProtocolType::shadowsocks2022;
  return VpnConnectionProtocolType::unknown;
}

std::optional<VpnEngineKind> VpnProtocolRegistry::engineKindFromApi(const QString& text) {
  const QString name = text.trimmed().toLower();
  if (name == QLatin1String("libbox") || name == QLatin1String("sing-box") ||
      name == QLatin1String("singbox"))
    return VpnEngineKind::libbox;
  return std::nullopt;
}

// Returns a copy of the first row with this type, so a type must not appear twice in the table.
VpnProtocolDescriptor VpnProtocolRegistry::descriptorForType(VpnConnectionProtocolType type) {
  for (const auto& descriptor : descriptors())
    if (descriptor.type == type) return descriptor;
  return fallbackDescriptor();
}

VpnProtocolDescriptor VpnProtocolRegistry::descriptorForPreference(VpnProtocolPreference preference) {
  return descriptorForType(protocolTypeOf(preference));
}

// Works on a copy and drops offers without a config before sorting. With priorities 300, 100 and
// 200, where the second offer has no config, the result is 200, 300.
QList<VpnProtocolOffer> VpnProtocolRegistry::sortOffers(const QList<VpnProtocolOffer>& offers) {
  QList<VpnProtocolOffer> sorted;
  for (const auto& offer : offers)
    if (!offer.runtimeConfigs.empty()) sorted.append(offer);
  std::stable_sort(sorted.begin(), sorted.end(), [](const VpnProtocolOffer& a, const VpnProtocolOffer& b) {
    return a.descriptor.priority < b.descriptor.priority;
  });
  return sorted;
}

// These texts must match those in overrideFromStorage; a text changed on one side only makes a
// saved choice read back as no override.
QString VpnProtocolPreferenceCodec::toStorage(VpnProtocolPreference preference) {
  switch (preference) {
    case VpnProtocolPreference::vlessReality: return QStringLiteral("vless-reality");
    case VpnProtocolPreference::hysteria2: return QStringLiteral("hysteria2");
    case VpnProtocolPreference::shadowsocks2022: return QStringLiteral("shadowsocks-2022");
    case VpnProtocolPreference::wireguard: return QStringLiteral("wireguard");
    // Leaves the switch for the "auto" below. Without a default label, compilers can warn when a
    // new enumerator is not handled.
    case VpnProtocolPreference::automatic: break;
  }
  return QStringLiteral("auto");
}

// Reads through overrideFromStorage, then maps a missing value and `wireguard` to `automatic`. A
// stored "wireguard" therefore survives only when read as an override.
VpnProtocolPreference VpnProtocolPreferenceCodec::fromStorage(const QString& text) {
  const auto override = overrideFromStorage(text);
  if (!override || *override == VpnProtocolPreference::wireguard) return VpnProtocolPreference::automatic;
  return *override;
}

// Accepts only the spellings that toStorage writes, not the service's aliases: "hy2" gives nothing
// here.
std::optional<VpnProtocolPreference> VpnProtocolPreferenceCodec::overrideFromStorage(const QString& text) {
  const QString name = text.trimmed().toLower();
  if (name == QLatin1String("vless-reality")) return VpnProtocolPreference::vlessReality;
  if (name == QLatin1String("hysteria2")) return VpnProtocolPreference::hysteria2;
  if (name == QLatin1String("shadowsocks-2022")) return VpnProtocolPreference::shadowsocks2022;
  if (name == QLatin1String("wireguard")) return VpnProtocolPreference::wireguard;
  return std::nullopt;
}

QString VpnEnginePreferenceCodec::toStorage(VpnEnginePreference preference) {
  switch (preference) {
    case VpnEnginePreference::legacy: return QStringLiteral("legacy");
    case VpnEnginePreference::libbox: return QStringLiteral("libbox");
    case VpnEnginePreference::automatic: break;
  }
  return QStringLiteral("auto");
}

// Only `libbox` and `automatic` come back from storage; a stored "legacy" reads as `automatic`.
VpnEnginePreference VpnEnginePreferenceCodec::fromStorage(const QString& text) {
  return text.trimmed().toLower() == QLatin1String("libbox") ? VpnEnginePreference::libbox
                                                            : VpnEnginePreference::automatic;
}

}  // namespace tarlix
