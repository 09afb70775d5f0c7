/*
 * Decodes method calls that arrive as encoded messages, carries them out on the parts of the
 * HostController and encodes the reply. handleNativeMessage() is the entry for raw bytes, and
 * handleNativeMethod() dispatches on the method name. Helpers turn the loosely typed arguments
 * into request structs: most gaps are filled with defaults, and an error text comes back only
 * where the call cannot go on.
 */
#include "tarlix/host/native_methods.h"

#include "tarlix/host/text.h"

namespace tarlix::host {

namespace {

// A missing key and a value that is not a bool both give the fallback.
bool boolMember(const codec::Map& map, std::string_view key, bool fallback) {
  const auto it = map.find(key);
  if (it == map.end()) return fallback;
  return it->second.asBool().value_or(fallback);
}

}  // namespace

// Takes either a bare bool or a map with a connected member; other arguments count as
// disconnected.
bool trayStateArgument(const codec::Value& argument) {
  if (const auto flag = argument.asBool()) return *flag;
  if (const auto* map = argument.asMap()) return boolMember(*map, "connected", false);
  return false;
}

// A missing member keeps the default of KillSwitchEndpoint, as does an ip or port of the wrong
// type. A protocol that is present but not text becomes TCP, and an ip that does not parse becomes
// 0.
KillSwitchEndpoint endpointArgument(const codec::Map& endpoint) {
  KillSwitchEndpoint out;
  if (const auto it = endpoint.find("ip"); it != endpoint.end()) {
    if (const auto* text = it->second.asText()) out.address = parseIpv4Address(*text);
  }
  if (const auto it = endpoint.find("port"); it != endpoint.end()) {
    // Only the low 16 bits are kept, so 65537 turns into port 1.
    if (const auto port = it->second.asInt32()) out.port = static_cast<std::uint16_t>(*port & 0xFFFF);
  }
  if (const auto it = endpoint.find("protocol"); it != endpoint.end()) {
    const auto* text = it->second.asText();
    out.protocol = text ? protocolNumber(*text) : kProtocolTcp;
  }
  return out;
}

std::variant<KillSwitchRequest, std::string> killSwitchArgument(const codec::Value& argument) {
  const auto* map = argument.asMap();
  if (!map) return std::string("Expected map");
  KillSwitchRequest request;
  if (const auto it = map->find("endpoints"); it != map->end()) {
    if (const auto* list = it->second.asList()) {
      for (const auto& element : *list) {
        // Elements that are not maps are skipped. The list may end up empty, and the plan then has
        // no endpoint permit.
        if (const auto* endpoint = element.asMap()) request.endpoints.push_back(endpointArgument(*endpoint));
      }
    }
  }
  request.allowLan = boolMember(*map, "allowLan", true);
  request.blockIpv6OutsideVpn = boolMember(*map, "blockIpv6OutsideVpn", true);
  request.mode = boolMember(*map, "strict", false) ? KillSwitchMode::Strict : KillSwitchMode::Standard;
  return request;
}

codec::Value killSwitchStateReply(const KillSwitchState& state) {
  codec::Map map;
  map.emplace("armed", state.armed);
  // The mode is sent only while armed, and reads unknown when the filters were not armed through
  // this KillSwitch object.
  if (state.armed) map.emplace("mode", std::string(state.mode ? killSwitchModeName(*state.mode) : "unknown"));
  return map;
}

std::u16string tunAliasArgument(const codec::Value& argument) {
  if (const auto* name = argument.find("interfaceName")) {
    if (const auto* text = name->asText()) return widenBytes(*text);
  }
  return std::u16string(kDefaultTunAlias);
}

std::variant<InstallerRequest, std::string> installerArgument(const codec::Value& argument) {
  const auto* map = argument.asMap();
  if (!map) return std::string("Expected map");
  const auto path = map->find("filePath");
  if (path == map->end()) return std::string("Missing filePath");
  const auto* pathText = path->second.asText();
  if (!pathText || pathText->empty()) return std::string("Invalid filePath");
  auto filePath = utf8ToUtf16(*pathText);
  if (!filePath || filePath->empty()) return std::string("Invalid UTF-8 filePath");

  InstallerRequest request{std::move(*filePath), {}};
  if (const auto args = map->find("arguments"); args != map->end()) {
    if (const auto* text = args->second.asText()) {
      // Parameters that are not valid UTF-8 are dropped and the request goes on without them,
      // whereas a bad path above is an error.
      if (auto parameters = utf8ToUtf16(*text)) request.parameters = std::move(*parameters);
    }
  }
  return request;
}

codec::Value installerReply(const InstallerLaunchResult& result) {
  codec::Map map;
  map.emplace("started", result.started);
  // The exit code is sent whenever there is one, independent of started; the error text goes only
  // with a failed start.
  if (result.earlyExitCode) map.emplace("earlyExitCode", *result.earlyExitCode);
  if (!result.started) map.emplace("error", result.error);
  return map;
}

// A success reply means that the call was understood, not that it worked: the outcome is its
// value, so a kill switch that could not be enabled replies success with false. Error replies are
// for arguments that cannot be used.
codec::Reply handleNativeMethod(HostController& host, std::string_view method, const codec::Value& argument,
                                InstallerWaits waits) {
  auto& killSwitch = host.killSwitch();
  if (method == "setTrayConnectionState") {
    host.tray().setConnected(trayStateArgument(argument));
    return codec::Reply::success(true);
  }
  if (method == "launchInstallerUi") {
    auto request = installerArgument(argument);
    if (const auto* message = std::get_if<std::string>(&request)) {
      return codec::Reply::error(std::string(kBadArgs), *message);
    }
    const auto& installer = std::get<InstallerRequest>(request);
    return codec::Reply::success(
        installerReply(launchInstaller(host.launcher(), installer.filePath, installer.parameters, waits)));
  }
  if (method == "enableKillSwitch") {
    auto request = killSwitchArgument(argument);
    if (const auto* message = std::get_if<std::string>(&request)) {
      return codec::Reply::error(std::string(kBadArgs), *message);
    }
    const auto& ks = std::get<KillSwitchRequest>(request);
    return codec::Reply::success(killSwitch.enable(ks.endpoints, ks.allowLan, ks.blockIpv6OutsideVpn, ks.mode));
  }
  // Both names can share one path because remove() opens a session by itself and finds filters
  // from earlier runs.
  if (method == "disableKillSwitch" || method == "cleanupStaleKillSwitch") {
    return codec::Reply::success(killSwitch.remove());
  }
  if (method == "isKillSwitchEnabled") return codec::Reply::success(killSwitch.isEnabled());
  if (method == "killSwitchState") return codec::Reply::success(killSwitchStateReply(killSwitch.state()));
  if (method == "permitTunInterface") {
    return codec::Reply::success(killSwitch.permitTunInterface(tunAliasArgument(argument)));
  }
  if (method == "revokeTunPermit") return codec::Reply::success(killSwitch.revokeTunPermit());
  return codec::Reply::notImplemented();
}

codec::Bytes handleNativeMessage(HostController& host, codec::ByteView message, InstallerWaits waits) {
  const auto call = codec::decodeMethodCall(message);
  // Bytes that do not decode still get an encoded error reply, so the sender can tell them from an
  // unknown method.
  if (!call) return codec::encodeReply(codec::Reply::error(std::string(kBadArgs), "Malformed method call"));
  return codec::encodeReply(handleNativeMethod(host, call->method, call->arguments, waits));
}

// The opposite direction: a call encoded here for the other side, with a default-constructed value
// because the toggle carries no data.
codec::Bytes trayToggleMessage() {
  return codec::encodeMethodCall({std::string(kTrayToggleMethod), codec::Value()});
}

}  // namespace tarlix::host
