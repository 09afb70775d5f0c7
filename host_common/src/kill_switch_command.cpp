/*
 * Runs the two kill switch commands of the command line: one removes the filters, the other
 * reports whether there are any. Results go to out as a line of JSON and messages to err, while
 * the return value separates success, an unavailable engine and bad arguments.
 */
#include "tarlix/host/kill_switch_command.h"

namespace tarlix::host {

namespace {

constexpr int kOk = 0;
constexpr int kEngineUnavailable = 1;
constexpr int kBadArguments = 2;

}  // namespace

bool isKillSwitchCommand(std::string_view command) {
  return command == kKillSwitchRemoveCommand || command == kKillSwitchStateCommand;
}

int runKillSwitchCommand(const std::vector<std::string>& args, KillSwitch& killSwitch, std::ostream& out,
                         std::ostream& err) {
  if (args.empty() || !isKillSwitchCommand(args[0])) {
    err << "tarlixctl: unknown kill switch command\n";
    return kBadArguments;
  }
  if (args.size() > 1) {
    err << "tarlixctl: " << args[0] << " takes no arguments\n";
    return kBadArguments;
  }
  if (args[0] == kKillSwitchRemoveCommand) {
    if (!killSwitch.remove()) {
      err << "tarlixctl: the filtering engine cannot be opened (run as administrator / with CAP_NET_ADMIN)\n";
      return kEngineUnavailable;
    }
    out << "{\"removed\":true}\n";
    return kOk;
  }
  const bool armed = killSwitch.isEnabled();
  // isEnabled() also returns false when the engine did not open, so this check keeps that failure
  // from being printed as not armed.
  if (!killSwitch.engineOpen()) {
    err << "tarlixctl: the filtering engine cannot be opened (run as administrator / with CAP_NET_ADMIN)\n";
    return kEngineUnavailable;
  }
  // Closing this session later removes nothing a host armed.
  out << "{\"armed\":" << (armed ? "true" : "false") << "}\n";
  return kOk;
}

}  // namespace tarlix::host
