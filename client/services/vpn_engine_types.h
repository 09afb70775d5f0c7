#pragma once

// Connection planning types: the enumerations shared by connection planning
// and the engine, the protocol offer records, and the answer of
// "/get-config".
//
// Enumerations are stored, sent and reported only by their value names
// (valueName) or by the storage texts of their codecs, never by position.

#include "services/vpn_json.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tarlix {

// Only `libbox` is ever produced.
enum class VpnEngineKind { legacy, libbox };

// `wireguard` has no registry row.
enum class VpnConnectionProtocolType { unknown, vlessReality, hysteria2, shadowsocks2022, wireguard };

enum class VpnTransportType { unknown, tcp, udp, quic };

// `automatic` (value name "auto") means no restriction; every other value
// names the protocol type of the same name.
enum class VpnProtocolPreference { automatic, vlessReality, hysteria2, shadowsocks2022, wireguard };

// `automatic` has the value name "auto".
enum class VpnEnginePreference { automatic, legacy, libbox };

// Value names: "legacy", "libbox"; "unknown", "vlessReality", "hysteria2",
// "shadowsocks2022", "wireguard"; "unknown", "tcp", "udp", "quic"; "auto", ...
QString valueName(VpnEngineKind value);
QString valueName(VpnConnectionProtocolType value);
QString valueName(VpnTransportType value);
QString valueName(VpnProtocolPreference value);
QString valueName(VpnEnginePreference value);

// Exact (case-sensitive) inverse of valueName; nothing for any other text.
std::optional<VpnEngineKind> vpnEngineKindFromValueName(const QString& name);
std::optional<VpnConnectionProtocolType> vpnConnectionProtocolTypeFromValueName(const QString& name);
std::optional<VpnTransportType> vpnTransportTypeFromValueName(const QString& name);
std::optional<VpnProtocolPreference> vpnProtocolPreferenceFromValueName(const QString& name);
std::optional<VpnEnginePreference> vpnEnginePreferenceFromValueName(const QString& name);

// The protocol type a preference names; `automatic` names `unknown` (no
// restriction).
VpnConnectionProtocolType protocolTypeOf(VpnProtocolPreference preference);

// One entry of the answer's top-level "engine_configs" object.
struct VpnEngineConfig {
  QString protocol;
  QString config;

  // "protocol" and "config" read as text; nothing unless both are non-empty.
  // `map` that is no object gives nothing.
  static std::optional<VpnEngineConfig> tryParse(const Json& map);

  bool operator==(const VpnEngineConfig&) const = default;
};

struct VpnProtocolRuntimeConfig {
  VpnEngineKind engine = VpnEngineKind::libbox;
  QString protocol;  // protocol name given for that engine
  QString config;    // complete engine configuration as JSON text

  // True for placeholder configurations: the text holds "<mock>" or the
  // documentation domain "example.com".
  bool looksMock() const;

  bool operator==(const VpnProtocolRuntimeConfig&) const = default;
};

struct VpnProtocolDescriptor {
  VpnConnectionProtocolType type = VpnConnectionProtocolType::unknown;
  QString id;     // identifier used in start results, reports and stored state
  QString label;  // display name
  VpnTransportType transport = VpnTransportType::unknown;
  qint64 priority = 9999;  // lower is tried first
  QList<VpnEngineKind> supportedEngines;
  bool requiresUdp = false;

  bool operator==(const VpnProtocolDescriptor&) const = default;
};

struct VpnProtocolOffer {
  VpnProtocolDescriptor descriptor;
  // At most one entry per engine kind.
  std::map<VpnEngineKind, VpnProtocolRuntimeConfig> runtimeConfigs;

  std::optional<VpnProtocolRuntimeConfig> configForEngine(VpnEngineKind kind) const;
  // True when every runtime config looks like a placeholder (vacuously true
  // for an offer without runtime configs, which is never offered).
  bool looksMock() const;

  bool operator==(const VpnProtocolOffer&) const = default;
};

// The answer of "/get-config".
struct GetConfigResponse {
  QString serverId;
  std::optional<QString> serverName;
  QString country;
  QString config;  // top-level engine configuration
  QList<VpnProtocolOffer> protocolOffers;  // filtered and ordered

  // Reads the answer object. Missing required fields give VpnApiException
  // "invalid_get_config_response" / "Missing required fields"; a value of the
  // wrong JSON kind where an object, list, number or boolean is required
  // gives RecordUnreadable.
  static GetConfigResponse fromJson(const Json& map);
};

}  // namespace tarlix
