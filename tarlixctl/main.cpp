#include "tarlixctl_main.h"

#include "tarlix/host/kill_switch_command.h"

#ifdef TARLIX_CTL_NFTABLES
#include "nft_filter_engine.h"
#endif

#include <iostream>

namespace {

// The kill switch commands talk to the filtering engine directly: they must
// work when no host runs (the strict kill switch outlives a host that died).
int killSwitchCommand(const std::vector<std::string>& args) {
#ifdef TARLIX_CTL_NFTABLES
  tarlix::linuxhost::NftProgram nft;
  tarlix::linuxhost::NftFilterEngine engine(nft, [](const std::string& message) {
    std::cerr << "tarlixctl: " << message << '\n';
  });
  tarlix::host::KillSwitch killSwitch(engine);
  return tarlix::host::runKillSwitchCommand(args, killSwitch, std::cout, std::cerr);
#else
  std::cerr << "tarlixctl: " << args[0] << " is not available on this platform\n";
  return 2;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = !args.empty() && tarlix::host::isKillSwitchCommand(args[0])
                       ? killSwitchCommand(args)
                       : tarlix::runTarlixctl(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
