// tarlixctl for Windows: the kill switch commands, for the user, support and
// the uninstaller, and stop-client for the installer. The kill switch
// commands open the filtering engine themselves, so they work while no
// TarlixVPN runs (the strict kill switch outlives a host that died). Both
// need administrator rights.

#include "tarlix/host/kill_switch_command.h"
#include "win32_client_stop.h"
#include "win32_filter_engine.h"
#include "win32_text.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kStopClientCommand = "stop-client";

// The arguments as UTF-16, so that a folder with any name arrives intact.
std::vector<std::u16string> wideArguments() {
  std::vector<std::u16string> args;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return args;
  for (int i = 1; i < count; ++i) args.push_back(tarlix::host::toU16(words[i]));
  LocalFree(words);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == kStopClientCommand) {
    const auto wide = wideArguments();
    if (wide.size() != 2) {
      std::cerr << "usage: tarlixctl stop-client FOLDER\n";
      return 2;
    }
    const int code = tarlix::host::runStopClientCommand(wide[1], std::cout, std::cerr);
    std::cout.flush();
    return code;
  }
  if (args.empty() || !tarlix::host::isKillSwitchCommand(args[0])) {
    std::cerr << "usage: tarlixctl killswitch-remove | killswitch-state | stop-client FOLDER\n";
    return 2;
  }
  tarlix::host::Win32FilterEngine engine;
  tarlix::host::KillSwitch killSwitch(engine);
  const int code = tarlix::host::runKillSwitchCommand(args, killSwitch, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
