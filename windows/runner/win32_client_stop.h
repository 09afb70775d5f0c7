#pragma once

// Stops a running client installed in one folder, for the installer and the
// uninstaller: each TarlixVPN.exe of that folder is asked to close the way
// Windows asks at the end of a session (it removes its kill switch and ends
// its engine), ended when it has not gone within the wait, and then every
// sing-box.exe of that folder is ended. Programs of the same names in other
// folders are never touched.

#include <cstdint>
#include <ostream>
#include <string>

namespace tarlix::host {

struct ClientStopWaits {
  std::uint32_t closeMs = 8000;     // for the hosts to close on their own
  std::uint32_t terminateMs = 3000; // for ended processes to go
};

struct ClientStopResult {
  int hostsFound = 0;
  int hostsClosed = 0;    // went on their own
  int hostsEnded = 0;     // still ran after the wait and were ended (with their children)
  int enginesEnded = 0;
  bool allGone = true;
};

ClientStopResult stopClientIn(const std::u16string& folder, ClientStopWaits waits = {});

// tarlixctl stop-client FOLDER: prints the result as JSON; exit 0 when
// nothing of the folder runs any more, 1 otherwise, 2 for bad arguments.
int runStopClientCommand(const std::u16string& folder, std::ostream& out, std::ostream& err);

}  // namespace tarlix::host
