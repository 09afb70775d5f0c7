// The kill switch half of the Linux host, as a process the probe matrix can
// kill: the host's channel handler on the host's nftables filtering engine.
// It arms the kill switch with the very channel messages the application
// sends (enableKillSwitch, then permitTunInterface), prints the replies and
// "[Host] armed", and then waits to be killed.
//
//   killswitch_host_child off|standard|strict ALLOW_LAN(0|1) BLOCK_IPV6(0|1) ENDPOINT_IP ENDPOINT_PORT

#include "nft_filter_engine.h"
#include "tarlix/host/host_controller.h"
#include "tarlix/host/native_methods.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using namespace tarlix;

class NoTray final : public host::ShellNotify {
 public:
  bool addIcon(const host::TrayAppearance&) override { return false; }
  void setVersion() override {}
  void modifyIcon(const host::TrayAppearance&) override {}
  void showBalloon(std::string_view, std::string_view) override {}
  void deleteIcon() override {}
};

class NoLauncher final : public host::ProcessLauncher {
 public:
  ShellOpenResult shellOpen(const host::ShellOpenRequest&) override { return {false, 1, 0}; }
  void waitForInputIdle(ProcessHandle, std::uint32_t) override {}
  bool waitForExit(ProcessHandle, std::uint32_t) override { return true; }
  std::uint32_t exitCode(ProcessHandle) override { return 0; }
  void closeProcess(ProcessHandle) override {}
  bool startHidden(const std::u16string&) override { return false; }
};

class NoWindow final : public host::HostWindow {
 public:
  void restoreWindow() override {}
  void hideWindow() override {}
  void postClose() override {}
  void sendTrayToggle() override {}
};

// One call through the channel's byte encoding, as the application makes it.
codec::Value call(host::HostController& controller, const std::string& method, codec::Value argument) {
  const auto message = codec::encodeMethodCall({method, std::move(argument)});
  const auto replyBytes = host::handleNativeMessage(controller, codec::ByteView(message.data(), message.size()));
  const auto reply = codec::decodeReply(codec::ByteView(replyBytes.data(), replyBytes.size()));
  const codec::Value value = reply && (*reply).ok() ? (*reply).value : codec::Value();
  std::cout << "[Host] " << method << " -> " << codec::describe(value) << std::endl;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: killswitch_host_child off|standard|strict ALLOW_LAN BLOCK_IPV6 ENDPOINT_IP ENDPOINT_PORT\n";
    return 2;
  }
  const std::string mode = argv[1];
  const bool allowLan = std::string(argv[2]) == "1";
  const bool blockIpv6 = std::string(argv[3]) == "1";
  const std::string endpointIp = argv[4];
  const std::int32_t endpointPort = std::stoi(argv[5]);

  linuxhost::NftProgram nft;
  linuxhost::NftFilterEngine filters(nft, [](const std::string& message) {
    std::cout << "[KillSwitch] " << message << std::endl;
  });
  NoTray tray;
  NoLauncher launcher;
  NoWindow window;
  host::HostController controller(filters, tray, launcher, window);

  // What the application does at start, then at a connect.
  call(controller, "cleanupStaleKillSwitch", {});
  if (mode != "off") {
    codec::List endpoints;
    for (const char* protocol : {"tcp", "udp"}) {
      endpoints.push_back(codec::Map{{"ip", endpointIp}, {"port", endpointPort}, {"protocol", protocol}});
    }
    codec::Map arguments{{"endpoints", std::move(endpoints)},
                         {"allowLan", allowLan},
                         {"blockIpv6OutsideVpn", blockIpv6},
                         {"strict", mode == "strict"}};
    if (call(controller, "enableKillSwitch", std::move(arguments)) != codec::Value(true)) return 1;
    if (call(controller, "permitTunInterface", codec::Map{{"interfaceName", "TarlixTun"}}) != codec::Value(true)) {
      return 1;
    }
  }
  call(controller, "killSwitchState", {});
  std::cout << "[Host] armed" << std::endl;
  for (;;) ::pause();
}
