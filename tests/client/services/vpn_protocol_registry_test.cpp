/*
 * Checks the tables and text rules that the rest of the client uses to name protocols, engines and
 * preferences. Text reaches the enums by separate routes that accept different spellings: names
 * from the API, values kept in storage, and exact value names. A protocol type then leads to a
 * registry descriptor, or to a shared fallback when it has no row. The descriptor's priority is
 * what sortOffers orders by. A spelling added to one route does not become valid in the others,
 * and several rows here exist to hold that line.
 */
#include "services/vpn_protocol_registry.h"

#include <gtest/gtest.h>

using namespace tarlix;

namespace {

// Starts from the fallback descriptor because sorting looks at priority and at whether a config
// exists, so the other fields can stay neutral.
VpnProtocolOffer offer(const char* id, qint64 priority, bool withConfig = true) {
  VpnProtocolOffer result;
  result.descriptor = VpnProtocolRegistry::fallbackDescriptor();
  result.descriptor.id = id;
  result.descriptor.priority = priority;
  // Without this entry the offer has no engine config at all, which is what makes sortOffers drop
  // it.
  if (withConfig)
    result.runtimeConfigs[VpnEngineKind::libbox] = {VpnEngineKind::libbox, "p", "{}"};
  return result;
}

}  // namespace

TEST(VpnProtocolRegistry, TableRowsInOrder) {
  const auto& rows = VpnProtocolRegistry::descriptors();
  // Has to stop the test on a mismatch, since the loop below indexes three rows.
  ASSERT_EQ(rows.size(), 3);
  struct Row {
    VpnConnectionProtocolType type;
    const char* id;
    const char* label;
    VpnTransportType transport;
    qint64 priority;
    bool requiresUdp;
  } expected[] = {
      {VpnConnectionProtocolType::vlessReality, "vless-reality", "VLESS Reality", VpnTransportType::tcp, 100, false},
      {VpnConnectionProtocolType::hysteria2, "hysteria2", "Hysteria2", VpnTransportType::quic, 200, true},
      {VpnConnectionProtocolType::shadowsocks2022, "shadowsocks-2022", "Shadowsocks 2022", VpnTransportType::tcp, 300, false},
  };
  // Position matters as well as content: the rows must stand in ascending priority, 100, 200, 300.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(rows[i].type, expected[i].type);
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].label, expected[i].label);
    EXPECT_EQ(rows[i].transport, expected[i].transport);
    EXPECT_EQ(rows[i].priority, expected[i].priority);
    // Each row lists libbox alone, so adding an engine to a protocol means changing this
    // expectation too.
    EXPECT_EQ(rows[i].supportedEngines, QList<VpnEngineKind>{VpnEngineKind::libbox});
    EXPECT_EQ(rows[i].requiresUdp, expected[i].requiresUdp);
  }
}

// wireguard is a proper enum value without a row, so its descriptor comes back with type unknown,
// not wireguard. Callers cannot recover the requested type from the descriptor.
TEST(VpnProtocolRegistry, FallbackForTypesWithoutRow) {
  for (auto type : {VpnConnectionProtocolType::unknown, VpnConnectionProtocolType::wireguard}) {
    const auto d = VpnProtocolRegistry::descriptorForType(type);
    EXPECT_EQ(d.type, VpnConnectionProtocolType::unknown);
    EXPECT_EQ(d.id, "unknown");
    EXPECT_EQ(d.label, "Unknown");
    EXPECT_EQ(d.transport, VpnTransportType::unknown);
    // Far above the 100 to 300 of the table, so an offer of an unknown protocol sorts behind the
    // known ones unless it brings its own priority.
    EXPECT_EQ(d.priority, 9999);
    EXPECT_TRUE(d.supportedEngines.isEmpty());
    EXPECT_FALSE(d.requiresUdp);
  }
}

// Input is trimmed, including tabs and line ends, and compared without regard to case. Whatever is
// not a listed alias becomes unknown instead of raising an error.
TEST(VpnProtocolRegistry, ProtocolTypeFromApi) {
  // "sing-box" is an alias of vless-reality here, yet "singbox" and "libbox" are not; those two
  // are engine names, which engineKindFromApi accepts. wireguard maps to unknown although the enum
  // has a value for it.
  struct Case {
    const char* text;
    VpnConnectionProtocolType type;
  } cases[] = {
      {"xray", VpnConnectionProtocolType::vlessReality},
      {" VLESS-Reality ", VpnConnectionProtocolType::vlessReality},
      {"vless_reality", VpnConnectionProtocolType::vlessReality},
      {"Sing-Box", VpnConnectionProtocolType::vlessReality},
      {"hysteria2", VpnConnectionProtocolType::hysteria2},
      {"HY2", VpnConnectionProtocolType::hysteria2},
      {"shadowsocks2022", VpnConnectionProtocolType::shadowsocks2022},
      {"shadowsocks-2022", VpnConnectionProtocolType::shadowsocks2022},
      {"\tss2022\n", VpnConnectionProtocolType::shadowsocks2022},
      {"wireguard", VpnConnectionProtocolType::unknown},
      {"singbox", VpnConnectionProtocolType::unknown},
      {"libbox", VpnConnectionProtocolType::unknown},
      {"", VpnConnectionProtocolType::unknown},
      {"hysteria", VpnConnectionProtocolType::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VpnProtocolRegistry::protocolTypeFromApi(c.text), c.type);
  }
}

// An unknown engine gives no value, not a default, which lets a caller skip configs it cannot run.
TEST(VpnProtocolRegistry, EngineKindFromApi) {
  for (const char* text : {"libbox", "sing-box", "singbox", "  SingBox ", "LIBBOX"})
    EXPECT_EQ(VpnProtocolRegistry::engineKindFromApi(text), VpnEngineKind::libbox) << text;
  // Only the hyphen is accepted as a separator: a blank or an underscore inside the name is
  // refused. "legacy" is refused too, although it is a value of the enum.
  for (const char* text : {"", "legacy", "xray", "sing box", "sing_box"})
    EXPECT_EQ(VpnProtocolRegistry::engineKindFromApi(text), std::nullopt) << text;
}

// automatic has no protocol of its own and wireguard has no row, so both end at the fallback
// descriptor.
TEST(VpnProtocolRegistry, DescriptorForPreference) {
  struct Case {
    VpnProtocolPreference preference;
    const char* id;
  } cases[] = {
      {VpnProtocolPreference::automatic, "unknown"},
      {VpnProtocolPreference::vlessReality, "vless-reality"},
      {VpnProtocolPreference::hysteria2, "hysteria2"},
      {VpnProtocolPreference::shadowsocks2022, "shadowsocks-2022"},
      {VpnProtocolPreference::wireguard, "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VpnProtocolRegistry::descriptorForPreference(c.preference).id, c.id) << c.id;
}

TEST(VpnProtocolRegistry, SortOffersDropsEmptyAndIsStable) {
  // The offer without a config has priority 1, which would place it second. Its absence from the
  // result therefore comes from the filter, not from its rank.
  const QList<VpnProtocolOffer> input = {offer("c", 300), offer("a1", 100), offer("empty", 1, false),
                                         offer("b", 150), offer("a2", 100), offer("d", -5)};
  const auto sorted = VpnProtocolRegistry::sortOffers(input);
  QStringList ids;
  for (const auto& o : sorted) ids << o.descriptor.id;
  // Traced: the offer without a config goes, then -5, 100, 100, 150, 300 remain. a1 stays before
  // a2 because it came first in the input, and a negative priority is valid and sorts ahead. The
  // extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(ids, (QStringList{"d", "a1", "a2", "b", "c"}));
  EXPECT_TRUE(VpnProtocolRegistry::sortOffers({}).isEmpty());
}

// One stored text is read in two ways, as a mode and as an override, and the two differ in what
// they do with unusable input.
TEST(VpnProtocolPreferenceCodec, RoundTripAndReading) {
  struct Case {
    VpnProtocolPreference value;
    const char* storage;
  } cases[] = {
      {VpnProtocolPreference::automatic, "auto"},
      {VpnProtocolPreference::vlessReality, "vless-reality"},
      {VpnProtocolPreference::hysteria2, "hysteria2"},
      {VpnProtocolPreference::shadowsocks2022, "shadowsocks-2022"},
      {VpnProtocolPreference::wireguard, "wireguard"},
  };
  for (const auto& c : cases) EXPECT_EQ(VpnProtocolPreferenceCodec::toStorage(c.value), c.storage);

  // An unreadable mode becomes automatic, while an unreadable override becomes no override at all.
  // "wireguard" shows the gap: as a mode it reads as automatic, as an override it is kept. Neither
  // the value name "vlessReality" nor the API alias "hy2" is valid storage text.
  struct Read {
    QString text;
    VpnProtocolPreference preference;
    std::optional<VpnProtocolPreference> override;
  } reads[] = {
      {"vless-reality", VpnProtocolPreference::vlessReality, VpnProtocolPreference::vlessReality},
      {" Hysteria2 ", VpnProtocolPreference::hysteria2, VpnProtocolPreference::hysteria2},
      {"SHADOWSOCKS-2022", VpnProtocolPreference::shadowsocks2022, VpnProtocolPreference::shadowsocks2022},
      {"wireguard", VpnProtocolPreference::automatic, VpnProtocolPreference::wireguard},
      {"auto", VpnProtocolPreference::automatic, std::nullopt},
      {"vlessReality", VpnProtocolPreference::automatic, std::nullopt},
      {"hy2", VpnProtocolPreference::automatic, std::nullopt},
      {"", VpnProtocolPreference::automatic, std::nullopt},
      {QString(), VpnProtocolPreference::automatic, std::nullopt},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.text.toStdString());
    EXPECT_EQ(VpnProtocolPreferenceCodec::fromStorage(r.text), r.preference);
    EXPECT_EQ(VpnProtocolPreferenceCodec::overrideFromStorage(r.text), r.override);
  }
}

// Writing and reading are not symmetric: legacy is written as "legacy" but read back as automatic,
// so a stored choice of the old engine has no lasting effect.
TEST(VpnEnginePreferenceCodec, Reading) {
  EXPECT_EQ(VpnEnginePreferenceCodec::toStorage(VpnEnginePreference::automatic), "auto");
  EXPECT_EQ(VpnEnginePreferenceCodec::toStorage(VpnEnginePreference::libbox), "libbox");
  EXPECT_EQ(VpnEnginePreferenceCodec::toStorage(VpnEnginePreference::legacy), "legacy");
  // Trimming and case folding apply, but the engine's API alias "sing-box" is not understood here.
  struct Case {
    QString text;
    VpnEnginePreference value;
  } cases[] = {
      {"libbox", VpnEnginePreference::libbox},   {" LibBox ", VpnEnginePreference::libbox},
      {"legacy", VpnEnginePreference::automatic}, {"auto", VpnEnginePreference::automatic},
      {"sing-box", VpnEnginePreference::automatic}, {QString(), VpnEnginePreference::automatic},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VpnEnginePreferenceCodec::fromStorage(c.text), c.value) << c.text.toStdString();
}

// Value names are a third spelling beside storage and API text: this type is "shadowsocks2022"
// here, but "shadowsocks-2022" in storage. The loops convert each listed value to its name and
// back, so two values sharing a name would be caught.
TEST(VpnEngineTypes, ValueNamesRoundTrip) {
  EXPECT_EQ(valueName(VpnEngineKind::libbox), "libbox");
  EXPECT_EQ(valueName(VpnEngineKind::legacy), "legacy");
  EXPECT_EQ(valueName(VpnProtocolPreference::automatic), "auto");
  EXPECT_EQ(valueName(VpnEnginePreference::automatic), "auto");
  EXPECT_EQ(valueName(VpnConnectionProtocolType::shadowsocks2022), "shadowsocks2022");
  EXPECT_EQ(valueName(VpnTransportType::quic), "quic");
  for (auto v : {VpnConnectionProtocolType::unknown, VpnConnectionProtocolType::vlessReality,
                 VpnConnectionProtocolType::hysteria2, VpnConnectionProtocolType::shadowsocks2022,
                 VpnConnectionProtocolType::wireguard})
    EXPECT_EQ(vpnConnectionProtocolTypeFromValueName(valueName(v)), v);
  for (auto v : {VpnTransportType::unknown, VpnTransportType::tcp, VpnTransportType::udp, VpnTransportType::quic})
    EXPECT_EQ(vpnTransportTypeFromValueName(valueName(v)), v);
  for (auto v : {VpnProtocolPreference::automatic, VpnProtocolPreference::vlessReality,
                 VpnProtocolPreference::hysteria2, VpnProtocolPreference::shadowsocks2022,
                 VpnProtocolPreference::wireguard})
    EXPECT_EQ(vpnProtocolPreferenceFromValueName(valueName(v)), v);
  for (auto v : {VpnEnginePreference::automatic, VpnEnginePreference::legacy, VpnEnginePreference::libbox})
    EXPECT_EQ(vpnEnginePreferenceFromValueName(valueName(v)), v);
  EXPECT_EQ(vpnEngineKindFromValueName("libbox"), VpnEngineKind::libbox);
  // Value names are matched exactly, without the case folding that engineKindFromApi does.
  EXPECT_EQ(vpnEngineKindFromValueName("LIBBOX"), std::nullopt);
  // The enumerator is called automatic but its value name is "auto", so the enumerator's spelling
  // must not be accepted.
  EXPECT_EQ(vpnProtocolPreferenceFromValueName("automatic"), std::nullopt);
}
