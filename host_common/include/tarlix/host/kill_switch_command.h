#pragma once

// The kill switch commands of tarlixctl, for the user, support and an
// uninstaller: a way out of a block that no running host will lift (the
// strict kill switch outlives a host that died).
//
//   tarlixctl killswitch-remove   removes every filter of ours, the provider
//                                 and the sublayer; prints {"removed":true}
//   tarlixctl killswitch-state    prints {"armed":BOOL}
//
// Exit 0 on success, 1 when the filtering engine cannot be reached (missing
// rights: administrator on Windows, CAP_NET_ADMIN on Linux), 2 for bad
// arguments.

#include "tarlix/host/kill_switch.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarlix::host {

inline constexpr std::string_view kKillSwitchRemoveCommand = "killswitch-remove";
inline constexpr std::string_view kKillSwitchStateCommand = "killswitch-state";

bool isKillSwitchCommand(std::string_view command);

// `args` excludes the program name; args[0] is one of the commands above.
int runKillSwitchCommand(const std::vector<std::string>& args, KillSwitch& killSwitch, std::ostream& out,
                         std::ostream& err);

}  // namespace tarlix::host
