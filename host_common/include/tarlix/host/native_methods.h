#pragma once

// The host's side of the "vpn/native" channel: reading the argument of every
// method the application calls, the replies, and the one call the host makes.

#include "tarlix/host/host_controller.h"
#include "tarlix/standard_codec.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarlix::host {

inline constexpr std::string_view kNativeChannelName = "vpn/native";
inline constexpr std::string_view kTrayToggleMethod = "trayToggleVpn";
inline constexpr std::string_view kBadArgs = "bad_args";

// setTrayConnectionState: a bare bool, or a map whose "connected" is a bool;
// false for anything else.
bool trayStateArgument(const codec::Value& argument);

struct KillSwitchRequest {
  std::vector<KillSwitchEndpoint> endpoints;
  bool allowLan = true;
  bool blockIpv6OutsideVpn = true;
  KillSwitchMode mode = KillSwitchMode::Standard;  // "strict": true gives Strict
  friend bool operator==(const KillSwitchRequest&, const KillSwitchRequest&) = default;
};

// enableKillSwitch: the request, or the bad_args message.
std::variant<KillSwitchRequest, std::string> killSwitchArgument(const codec::Value& argument);

// killSwitchState: {"armed": bool, "mode": "standard" | "strict" | "unknown"};
// "mode" is absent when nothing is armed and "unknown" for filters this host
// did not arm.
codec::Value killSwitchStateReply(const KillSwitchState& state);

// One endpoint map; fields that are missing or of another type stay zero.
KillSwitchEndpoint endpointArgument(const codec::Map& endpoint);

// permitTunInterface: "TarlixTun" unless the argument maps "interfaceName" to a text.
std::u16string tunAliasArgument(const codec::Value& argument);

struct InstallerRequest {
  std::u16string filePath;
  std::u16string parameters;
  friend bool operator==(const InstallerRequest&, const InstallerRequest&) = default;
};

// launchInstallerUi: the request, or the bad_args message.
std::variant<InstallerRequest, std::string> installerArgument(const codec::Value& argument);
codec::Value installerReply(const InstallerLaunchResult& result);

// Answers one method call; unknown names get the not-implemented reply.
codec::Reply handleNativeMethod(HostController& host, std::string_view method, const codec::Value& argument,
                                InstallerWaits waits = {});

// Decodes one message of the channel, answers it and encodes the reply. A
// message that does not decode as a method call gets a bad_args error.
codec::Bytes handleNativeMessage(HostController& host, codec::ByteView message, InstallerWaits waits = {});

// The host's trayToggleVpn call (null argument).
codec::Bytes trayToggleMessage();

}  // namespace tarlix::host
