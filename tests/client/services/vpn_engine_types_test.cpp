/*
 * Feeds JSON answers to GetConfigResponse::fromJson and checks the offers, server fields and
 * errors that come out. Offers come from protocol_options, or from connection_options if the
 * former is absent; when that yields nothing usable, a single offer may be derived from the
 * top-level protocol, config and engine_configs. Usable offers end up sorted by priority. Two
 * failures are kept apart: a member of the wrong JSON kind throws RecordUnreadable, while an
 * absent or empty required field throws VpnApiException. The last tests take the smaller pieces
 * alone: placeholder detection and the parsing of one engine config.
 */
#include "services/vpn_engine_types.h"

#include <gtest/gtest.h>

using namespace tarlix;

namespace {

// A valid answer with every required field; `extra` members are merged in
// (a null member removes the key).
Json answer(const char* extra) {
  // The config member is JSON text inside a string, so parsing the answer unescapes it once and
  // leaves {"outbounds":[]} as plain text.
  Json base = Json::parse(R"({"protocol":"vless-reality","assigned_ip":"10.0.0.2",
    "server":{"id":"s1","name":"Node","country":"NL"},"config":"{\"outbounds\":[]}"})");
  const Json changes = Json::parse(extra);
  // The merge is shallow: a "server" member replaces the whole object, so a case that changes the
  // name must repeat id and country. Nulls deeper down, such as an offer's null type, are kept as
  // they are.
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) base.erase(key);
    else base[key] = value;
  }
  return base;
}

// "id/type/label/transport/priority/udp/protocol/config" per offer, "; "-joined.
std::string summary(const QList<VpnProtocolOffer>& offers) {
  QStringList parts;
  for (const auto& o : offers) {
    const auto& d = o.descriptor;
    // Only the libbox config is shown. An offer holding nothing but a config for another engine
    // would print "none/none".
    const auto rc = o.configForEngine(VpnEngineKind::libbox);
    // Each arg() call fills the lowest-numbered places still open, so the chain must follow the
    // pattern: four names, the priority, the UDP mark, then protocol and config. The seventh field
    // is the engine config's protocol, not the offer's type, hence "vless" in a hysteria2 row.
    parts << QStringLiteral("%1/%2/%3/%4/%5/%6/%7/%8")
                 .arg(d.id, valueName(d.type), d.label, valueName(d.transport))
                 .arg(d.priority)
                 .arg(d.requiresUdp ? "udp" : "-")
                 .arg(rc ? rc->protocol : "none", rc ? rc->config : "none");
  }
  // List order is kept in the text, so one string comparison checks sorting as well as content. No
  // offers give an empty string.
  return parts.join("; ").toStdString();
}

// Pasted in as the value of engine_configs; the "}]}" after it in the rows closes the element, the
// list and the answer.
const char* kLibbox = R"({"libbox":{"protocol":"vless","config":"C"}})";

}  // namespace

// The base answer says "vless-reality", for which no offer is derived from the top-level config.
// Rows that expect a derived offer therefore set the protocol to "sing-box", and rows that expect
// an empty result rely on the default.
TEST(GetConfigResponse, OfferCases) {
  // In the long sorting row the null element is skipped, 150.9 becomes 150, and "first" inherits
  // 100 from its registry row while "second" states 100. The result is first, second, mid (150),
  // hysteria2 (200), shadowsocks-2022 (300): equal numbers keep the order of the answer.
  struct Case {
    const char* name;
    std::string extra;
    // Explicit values replace those of the registry row one by one. " UDP " is trimmed and lowered
    // to udp, while the unlisted "ws" leaves hysteria2 at quic. Since "libbox" and "singbox" mean
    // the same engine, config B replaces config A.
    const char* offers;
  } cases[] = {
      {"empty protocol_options falls back to derived, connection_options ignored",
       std::string(R"({"protocol":"sing-box","protocol_options":[],"connection_options":[{"type":"hy2","engine_configs":)") +
           kLibbox + "}]}",
       R"(vless-reality/vlessReality/VLESS Reality/tcp/100/-/sing-box/{"outbounds":[]})"},
      {"null protocol_options uses connection_options",
       std::string(R"({"protocol_options":null,"connection_options":[{"type":"hy2","engine_configs":)") + kLibbox + "}]}",
       "hysteria2/hysteria2/Hysteria2/quic/200/udp/vless/C"},
      {"hy2 element takes the registry row",
       std::string(R"({"protocol_options":[{"type":"hy2","engine_configs":)") + kLibbox + "}]}",
       "hysteria2/hysteria2/Hysteria2/quic/200/udp/vless/C"},
      {"protocol used when type is null",
       std::string(R"({"protocol_options":[{"type":null,"protocol":"ss2022","engine_configs":)") + kLibbox + "}]}",
       "shadowsocks-2022/shadowsocks2022/Shadowsocks 2022/tcp/300/-/vless/C"},
      {"explicit values override the row",
       std::string(R"({"protocol_options":[{"type":"xray","id":"vr-2","label":"Reserve","transport":" UDP ",)"
                   R"("priority":7,"requires_udp":true,"source_protocol":"x","engine_configs":)") + kLibbox + "}]}",
       "vr-2/vlessReality/Reserve/udp/7/udp/vless/C"},
      {"unlisted transport keeps the base transport",
       std::string(R"({"protocol_options":[{"type":"hysteria2","transport":"ws","engine_configs":)") + kLibbox + "}]}",
       "hysteria2/hysteria2/Hysteria2/quic/200/udp/vless/C"},
      {"unknown protocol still yields an offer",
       std::string(R"({"protocol_options":[{"type":"wireguard","engine_configs":)") + kLibbox + "}]}",
       "unknown/unknown/Unknown/unknown/9999/-/vless/C"},
      {"engine key in mixed case with blanks",
       R"({"protocol_options":[{"type":"hy2","engine_configs":{" Sing-Box ":{"protocol":"hy","config":"H"}}}]})",
       "hysteria2/hysteria2/Hysteria2/quic/200/udp/hy/H"},
      {"only an xray engine config yields no offer",
       R"({"protocol_options":[{"type":"hy2","engine_configs":{"xray":{"protocol":"hy","config":"H"}}}]})", ""},
      {"empty protocol or config in the engine config yields no offer",
       R"({"protocol_options":[{"type":"hy2","engine_configs":{"libbox":{"protocol":"","config":"H"},"singbox":{"protocol":"p"}}}]})",
       ""},
      {"later entry for the same engine wins, null skipped",
       R"({"protocol_options":[{"type":"hy2","engine_configs":{"libbox":{"protocol":"a","config":"A"},"singbox":{"protocol":"b","config":"B"},"sing-box":null}}]})",
       "hysteria2/hysteria2/Hysteria2/quic/200/udp/b/B"},
      {"fractional priority truncated, equal priorities keep answer order",
       R"({"protocol_options":[null,
           {"type":"ss2022","engine_configs":{"libbox":{"protocol":"s","config":"S"}}},
           {"type":"hy2","engine_configs":{"libbox":{"protocol":"h","config":"H"}}},
           {"type":"xray","id":"mid","priority":150.9,"engine_configs":{"libbox":{"protocol":"m","config":"M"}}},
           {"type":"xray","id":"first","engine_configs":{"libbox":{"protocol":"f","config":"F"}}},
           {"type":"xray","id":"second","priority":100,"engine_configs":{"libbox":{"protocol":"g","config":"G"}}}]})",
       "first/vlessReality/VLESS Reality/tcp/100/-/f/F; second/vlessReality/VLESS Reality/tcp/100/-/g/G; "
       "mid/vlessReality/VLESS Reality/tcp/150/-/m/M; hysteria2/hysteria2/Hysteria2/quic/200/udp/h/H; "
       "shadowsocks-2022/shadowsocks2022/Shadowsocks 2022/tcp/300/-/s/S"},
      {"numbers read as text in engine config",
       R"({"protocol_options":[{"type":"hy2","engine_configs":{"libbox":{"protocol":2,"config":17}}}]})",
       "hysteria2/hysteria2/Hysteria2/quic/200/udp/2/17"},
      {"derived: vless-reality with nothing else gives no offers", R"({"protocol":"vless-reality"})", ""},
      {"derived: sing-box protocol uses the top-level config", R"({"protocol":"sing-box"})",
       R"(vless-reality/vlessReality/VLESS Reality/tcp/100/-/sing-box/{"outbounds":[]})"},
      {"derived: wireguard has no offers even with engine configs",
       R"({"protocol":"wireguard","engine_configs":{"libbox":{"protocol":"wg","config":"W"}}})", ""},
      {"derived: top-level engine config replaces the protocol's own",
       R"({"protocol":"sing-box","engine_configs":{"xray":{"protocol":"x","config":"X"},"LibBox":{"protocol":"e","config":"E"},"other":null}})",
       "vless-reality/vlessReality/VLESS Reality/tcp/100/-/e/E"},
      {"derived: hy2 with a singbox engine config",
       R"({"protocol":"hy2","engine_configs":{" singbox":{"protocol":"h","config":"H"}}})",
       "hysteria2/hysteria2/Hysteria2/quic/200/udp/h/H"},
      {"explicit offers without usable configs fall back to derived",
       R"({"protocol":"sing-box","protocol_options":[{"type":"hy2","engine_configs":{}}]})",
       R"(vless-reality/vlessReality/VLESS Reality/tcp/100/-/sing-box/{"outbounds":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = GetConfigResponse::fromJson(answer(c.extra.c_str()));
    EXPECT_EQ(summary(response.protocolOffers), c.offers);
  }
}

// Blanks are treated differently per field: the id is kept exactly as sent, while the name is
// trimmed and becomes unset when nothing remains.
TEST(GetConfigResponse, ServerFields) {
  // A numeric id is read as text, and node_name does not step in for the blank name.
  const auto numeric = GetConfigResponse::fromJson(answer(R"({"server":{"id":17,"name":"   ","country":"DE","node_name":"n"}})"));
  EXPECT_EQ(numeric.serverId, "17");
  EXPECT_EQ(numeric.serverName, std::nullopt);
  EXPECT_EQ(numeric.country, "DE");
  EXPECT_EQ(numeric.config, R"({"outbounds":[]})");

  const auto named = GetConfigResponse::fromJson(answer(R"({"server":{"id":" s 1 ","name":"  Amsterdam ","country":"NL"}})"));
  EXPECT_EQ(named.serverId, " s 1 ");
  EXPECT_EQ(named.serverName, "Amsterdam");
}

// Absent and empty values end in the same error, whose text does not say which field was missing.
TEST(GetConfigResponse, MissingRequiredFields) {
  // For the server object both id and country are needed; the name is not, as the numeric case in
  // ServerFields shows.
  const char* cases[] = {
      R"({"assigned_ip":""})",
      R"({"assigned_ip":null})",
      R"({"protocol":null})",
      R"({"config":""})",
      R"({"server":null})",
      R"({"server":{"id":"s","name":"n"}})",
      R"({"server":{"country":"NL"}})",
      // Valid offers do not save an answer without an address.
      R"({"assigned_ip":null,"protocol_options":[{"type":"hy2","engine_configs":{"libbox":{"protocol":"h","config":"H"}}}]})",
  };
  for (const char* extra : cases) {
    SCOPED_TRACE(extra);
    try {
      GetConfigResponse::fromJson(answer(extra));
      // Reached only if nothing was thrown. An exception of another type is not caught below, so
      // it fails the test as well.
      ADD_FAILURE() << "parsed";
    } catch (const VpnApiException& e) {
      EXPECT_EQ(e.error(), "invalid_get_config_response");
      EXPECT_EQ(e.message(), "Missing required fields");
      EXPECT_EQ(e.status(), std::nullopt);
    }
  }
}

// Strictness here protects callers from half-read answers: one malformed member rejects the answer
// instead of being skipped.
TEST(GetConfigResponse, WrongKindsFailTheParse) {
  // Even an engine key nobody uses must hold an object or null, so {"unused":5} fails. Priority
  // and requires_udp are not converted from text, unlike protocol and config, where numbers are
  // accepted as text. 1e300 is a number, but far outside the range of a 64-bit integer.
  const char* cases[] = {
      R"({"server":"s1"})",
      R"({"server":[]})",
      R"({"engine_configs":[]})",
      R"({"engine_configs":{"libbox":"x"}})",
      R"({"engine_configs":{"unused":5}})",
      R"({"protocol_options":{"type":"hy2"}})",
      R"({"protocol_options":"hy2"})",
      R"({"protocol_options":null,"connection_options":7})",
      R"({"protocol_options":["hy2"]})",
      R"({"protocol_options":[{"type":"hy2","engine_configs":[]}]})",
      R"({"protocol_options":[{"type":"hy2","engine_configs":{"xray":"text"}}]})",
      R"({"protocol_options":[{"type":"hy2","priority":"1","engine_configs":{"libbox":{"protocol":"h","config":"H"}}}]})",
      R"({"protocol_options":[{"type":"hy2","requires_udp":"true","engine_configs":{"libbox":{"protocol":"h","config":"H"}}}]})",
      R"({"protocol_options":[{"type":"hy2","priority":1e300,"engine_configs":{"libbox":{"protocol":"h","config":"H"}}}]})",
  };
  for (const char* extra : cases) {
    SCOPED_TRACE(extra);
    EXPECT_THROW(GetConfigResponse::fromJson(answer(extra)), RecordUnreadable);
  }
  // The offer list is read before the required fields are checked.
  EXPECT_THROW(GetConfigResponse::fromJson(answer(R"({"assigned_ip":null,"protocol_options":5})")), RecordUnreadable);
  // The answer itself must be an object; a top-level null is refused too, although null members
  // inside an answer are often tolerated.
  for (const char* text : {"[]", "null", "\"x\"", "5"})
    EXPECT_THROW(GetConfigResponse::fromJson(Json::parse(text)), RecordUnreadable) << text;
}

TEST(GetConfigResponse, ElementWithoutConfigsIsNotCheckedFurther) {
  // Without a usable engine config the element's other members are never read.
  const auto response = GetConfigResponse::fromJson(
      answer(R"({"protocol":"sing-box","protocol_options":[{"type":"hy2","priority":"x","requires_udp":3}]})"));
  // The single offer is the derived one: the hy2 element yields nothing, and the protocol
  // "sing-box" turns the top-level config into a vless-reality offer.
  EXPECT_EQ(response.protocolOffers.size(), 1);
  EXPECT_EQ(response.protocolOffers[0].descriptor.id, "vless-reality");
}

// An offer counts as a placeholder only if all its configs do, so one real config is enough to
// keep it.
TEST(VpnProtocolOffer, LooksMock) {
  // Detection goes by text inside the config. A host under the reserved .com example domain counts
  // as a placeholder; its .org sibling does not.
  struct Case {
    QStringList configs;
    bool mock;
  } cases[] = {
      {{"{\"server\":\"<mock>\"}"}, true},
      {{"{\"server\":\"vpn.example.com\"}"}, true},
      {{"{\"server\":\"1.2.3.4\"}"}, false},
      {{"{\"server\":\"example.org\"}"}, false},
  };
  for (const auto& c : cases) {
    // The same config is judged alone and as the sole entry of an offer, and both answers must
    // agree.
    VpnProtocolRuntimeConfig rc{VpnEngineKind::libbox, "p", c.configs[0]};
    EXPECT_EQ(rc.looksMock(), c.mock) << c.configs[0].toStdString();
    VpnProtocolOffer single;
    single.runtimeConfigs[VpnEngineKind::libbox] = rc;
    EXPECT_EQ(single.looksMock(), c.mock);
  }
  VpnProtocolOffer mixed;
  mixed.runtimeConfigs[VpnEngineKind::libbox] = {VpnEngineKind::libbox, "p", "<mock>"};
  mixed.runtimeConfigs[VpnEngineKind::legacy] = {VpnEngineKind::legacy, "p", "{\"server\":\"1.2.3.4\"}"};
  EXPECT_FALSE(mixed.looksMock());
  EXPECT_EQ(mixed.configForEngine(VpnEngineKind::legacy)->engine, VpnEngineKind::legacy);
  // Works on a copy, so turning the second config into a placeholder leaves the mixed offer
  // unchanged.
  VpnProtocolOffer bothMock = mixed;
  bothMock.runtimeConfigs[VpnEngineKind::legacy].config = "example.com";
  EXPECT_TRUE(bothMock.looksMock());
  EXPECT_EQ(VpnProtocolOffer{}.configForEngine(VpnEngineKind::libbox), std::nullopt);
}

// Unlike fromJson, this parser reports unusable input by returning nothing, even for an array.
TEST(VpnEngineConfig, TryParse) {
  // Only truly empty text is refused: a protocol of one blank passes untrimmed, and the number 5
  // is read as "5".
  struct Case {
    const char* json;
    bool ok;
    const char* protocol;
    const char* config;
  } cases[] = {
      {R"({"protocol":"vless","config":"{}"})", true, "vless", "{}"},
      {R"({"protocol":" ","config":5})", true, " ", "5"},
      {R"({"protocol":"","config":"{}"})", false, "", ""},
      {R"({"protocol":"vless"})", false, "", ""},
      {R"({"protocol":null,"config":"{}"})", false, "", ""},
      {R"([])", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto parsed = VpnEngineConfig::tryParse(Json::parse(c.json));
    // Stops at the first mismatch between outcome and expectation, so later rows are not run after
    // it.
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (parsed) {
      EXPECT_EQ(parsed->protocol, c.protocol);
      EXPECT_EQ(parsed->config, c.config);
    }
  }
}
