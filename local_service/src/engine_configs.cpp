// Engine configurations (sing-box format) of the protocol offers. Each one is
// complete: outbounds "proxy" (the tunnel) and "direct", plus the route and DNS
// sections a real service would send. Every address is a loopback address.
#include "core.h"
#include "util.h"

namespace tarlix::local {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. An id added here also needs a branch in engineConfig, whose last branch takes
// whatever the first two do not match.
const std::vector<std::string>& knownProtocols() {
  static const std::vector<std::string> ids{"vless-reality", "hysteria2", "shadowsocks-2022"};
  return ids;
}

namespace {

// A stable UUID text made from the account's secret.
std::string uuidFrom(const std::string& secret) {
  // 32 hex digits are the 128 bits of a UUID before the dashes go in.
  std::string h = sha256Hex("uuid:" + secret).substr(0, 32);
  // In UUID text this digit carries the version and digit 16 the variant, so both are overwritten
  // to keep the result well formed.
  h[12] = '4';
  // The low two bits of the digit pick one of the four allowed variants: 'e' is 14, 14 & 3 is 2,
  // which gives 'a'.
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

// Turns each pair of hex digits into one byte before encoding, so "0aff" becomes two bytes. A last
// digit without a partner is dropped.
std::string base64OfHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return base64Encode(bytes);
}

}  // namespace

// Keys, passwords and ids are derived by hashing the secret or the server id under a prefix per
// use, so the same arguments give the same configuration and nothing has to be stored.
Json engineConfig(const std::string& protocol, const ServerRow& server, const std::string& secret, bool mock,
                  const std::optional<EarlyExit>& earlyExit, std::int64_t logLinesPerSecond) {
  const std::string address = mock ? "<mock>" : server.ip;
  Json proxy;
  if (protocol == "vless-reality") {
    // The 64 hex digits of the hash are 32 bytes, which take 43 base64 characters without padding;
    // the cut at 43 drops the '='.
    proxy = Json{{"type", "vless"},
                 {"tag", "proxy"},
                 {"server", address},
                 {"server_port", server.port},
                 {"uuid", uuidFrom(secret)},
                 {"flow", "xtls-rprx-vision"},
                 {"tls",
                  Json{{"enabled", true},
                       {"server_name", "www.microsoft.com"},
                       {"utls", Json{{"enabled", true}, {"fingerprint", "chrome"}}},
                       {"reality", Json{{"enabled", true},
                                        {"public_key", base64OfHex(sha256Hex("pk:" + server.id)).substr(0, 43)},
                                        {"short_id", sha256Hex("sid:" + server.id).substr(0, 8)}}}}}};
  } else if (protocol == "hysteria2") {
    // The protocols share the server's base port at fixed offsets: with port 4000 they use 4000,
    // 5000 and 6000.
    proxy = Json{{"type", "hysteria2"},
                 {"tag", "proxy"},
                 {"server", address},
                 {"server_port", server.port + 1000},
                 {"password", sha256Hex("hy2:" + secret).substr(0, 32)},
                 {"up_mbps", 100},
                 {"down_mbps", 100},
                 {"tls", Json{{"enabled", true}, {"server_name", server.nodeName + ".tarlix.local"}, {"insecure", true}}}};
  } else {
    // 32 hex digits decode to 16 bytes, the key length that this AES-128 method requires.
    proxy = Json{{"type", "shadowsocks"},
                 {"tag", "proxy"},
                 {"server", address},
                 {"server_port", server.port + 2000},
                 {"method", "2022-blake3-aes-128-gcm"},
                 {"password", base64OfHex(sha256Hex("ss:" + secret).substr(0, 32))}};
  }
  // Rules are tried in order and the first match wins; traffic that none of them sends to "direct"
  // falls through to "proxy".
  Json config{{"log", Json{{"level", "warn"}}},
              {"dns", Json{{"servers", Json::array({Json{{"tag", "dns-remote"}, {"address", "tls://1.1.1.1"}}})}}},
              {"inbounds", Json::array({Json{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"},
                                             {"listen_port", 2080}}})},
              {"outbounds", Json::array({proxy, Json{{"type", "direct"}, {"tag", "direct"}}})},
              {"route", Json{{"rules", Json::array({Json{{"ip_is_private", true}, {"outbound", "direct"}},
                                                    Json{{"port", 53}, {"outbound", "direct"}},
                                                    Json{{"domain_suffix", Json::array({"tarlix.local"})},
                                                         {"outbound", "direct"}}})},
                             {"final", "proxy"}}}};
  Json standin = Json::object();
  if (earlyExit) {
    standin["exit_after_ms"] = earlyExit->afterMs;
    standin["exit_code"] = earlyExit->code;
  }
  if (logLinesPerSecond > 0) standin["log_lines_per_second"] = logLinesPerSecond;
  // The section is added only when an option was set, so an ordinary configuration has no
  // "experimental" key.
  if (!standin.empty()) config["experimental"] = Json{{"tarlix_standin", standin}};
  return config;
}

}  // namespace tarlix::local
