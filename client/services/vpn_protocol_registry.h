#pragma once

// The fixed table of known protocols and the text codecs of the protocol and
// engine preferences.

#include "services/vpn_engine_types.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarlix {

class VpnProtocolRegistry {
 public:
  // The known protocols, in table order: VLESS Reality, Hysteria2,
  // Shadowsocks 2022.
  static const QList<VpnProtocolDescriptor>& descriptors();
  // Returned for every type without a row (`unknown`, `wireguard`).
  static const VpnProtocolDescriptor& fallbackDescriptor();

  // Service protocol names, trimmed and lower-cased; unknown names give
  // `unknown`.
  static VpnConnectionProtocolType protocolTypeFromApi(const QString& text);
  // "libbox", "sing-box", "singbox" (trimmed, any case) give `libbox`.
  static std::optional<VpnEngineKind> engineKindFromApi(const QString& text);

  static VpnProtocolDescriptor descriptorForType(VpnConnectionProtocolType type);
  static VpnProtocolDescriptor descriptorForPreference(VpnProtocolPreference preference);

  // Offers with at least one runtime config, by ascending priority; equal
  // priorities keep their input order.
  static QList<VpnProtocolOffer> sortOffers(const QList<VpnProtocolOffer>& offers);
};

// The user's connection mode ("vpn_protocol_preference") and the protocol
// override ("vpn_protocol_override_preference").
class VpnProtocolPreferenceCodec {
 public:
  // "auto", "vless-reality", "hysteria2", "shadowsocks-2022", "wireguard".
  static QString toStorage(VpnProtocolPreference preference);
  // Trimmed and lower-cased; only the three protocol texts are recognised,
  // anything else (a null text, "auto" and "wireguard" included) is
  // `automatic`.
  static VpnProtocolPreference fromStorage(const QString& text);
  // The override: the same texts plus "wireguard"; anything else (a null
  // text and "auto" included) means no override.
  static std::optional<VpnProtocolPreference> overrideFromStorage(const QString& text);
};

class VpnEnginePreferenceCodec {
 public:
  // "auto", "legacy", "libbox".
  static QString toStorage(VpnEnginePreference preference);
  // Trimmed and lower-cased; "libbox" gives `libbox`, anything else
  // ("legacy" included) `automatic`.
  static VpnEnginePreference fromStorage(const QString& text);
};

}  // namespace tarlix
