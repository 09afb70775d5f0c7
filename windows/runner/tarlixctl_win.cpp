// tarlixctl for Windows: the kill switch commands, for the user, support and
// the uninstaller. They open the filtering engine themselves, so they work
// while no TarlixVPN runs (the strict kill switch outlives a host that died).
// Needs administrator rights.

#include "tarlix/host/kill_switch_command.h"
#include "win32_filter_engine.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || !tarlix::host::isKillSwitchCommand(args[0])) {
    std::cerr << "usage: tarlixctl killswitch-remove | killswitch-state\n";
    return 2;
  }
  tarlix::host::Win32FilterEngine engine;
  tarlix::host::KillSwitch killSwitch(engine);
  const int code = tarlix::host::runKillSwitchCommand(args, killSwitch, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
