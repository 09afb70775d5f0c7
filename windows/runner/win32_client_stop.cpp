/*
 * Turns a folder into two full image paths, one for the host and one for the engine, and clears
 * the processes running from them. Hosts go first: their top-level windows are asked to close, and
 * hosts that remain after closeMs are ended. Engines are ended afterwards whether or not a host
 * was found, which also covers an engine left without its host. The counts and the verdict travel
 * in ClientStopResult to the command, which prints them and picks the exit code.
 */
#include "win32_client_stop.h"

#include "tarlix/host/win32_process_table.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <vector>

namespace tarlix::host {

namespace {

// How long one window may take to answer the end-of-session question.
constexpr UINT kAnswerTimeoutMs = 2000;

struct WindowSearch {
  std::vector<std::uint32_t> pids;
  std::vector<HWND> windows;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (std::find(search->pids.begin(), search->pids.end(), pid) != search->pids.end()) {
    search->windows.push_back(window);
  }
  // TRUE keeps the enumeration going after a match, since one process can own several top-level
  // windows.
  return TRUE;
}

// What the Restart Manager does: the application is told the session ends
// for an update (ENDSESSION_CLOSEAPP), then asked to close.
void askToClose(const std::vector<std::uint32_t>& pids) {
  WindowSearch search{pids, {}};
  EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&search));
  for (HWND window : search.windows) {
    DWORD_PTR answer = 0;
    // Both sends give up early on a hung window; otherwise each may take 2000 ms, so one window
    // can hold the loop for about 4 seconds before the closeMs wait even starts. The answer is not
    // consulted.
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                        &answer);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                        &answer);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

// Stops at three characters so that a drive root such as "C:\" keeps its separator, while
// "C:\App\\" becomes "C:\App".
std::u16string withoutTrailingSeparators(std::u16string path) {
  while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  return path;
}

}  // namespace

ClientStopResult stopClientIn(const std::u16string& folder, ClientStopWaits waits) {
  ClientStopResult result;
  const std::u16string base = withoutTrailingSeparators(longPathOf(withoutTrailingSeparators(folder))) + u"\\";
  const std::u16string host = base + std::u16string(kHostImageName);
  const std::u16string engine = base + std::u16string(kEngineImageName);

  Win32ProcessTable table;
  const auto hosts = processesRunning(table, table.snapshot(), host, false, table.currentProcessId());
  result.hostsFound = static_cast<int>(hosts.size());
  if (!hosts.empty()) {
    std::vector<std::uint32_t> pids;
    for (const auto& process : hosts) pids.push_back(process.pid);
    askToClose(pids);
    if (!table.waitForExit(pids, waits.closeMs)) {
      // A fresh snapshot counts what outlasted the wait: with 3 hosts found and 1 left, hostsEnded
      // is 1 and hostsClosed becomes 2.
      const auto left = processesRunning(table, table.snapshot(), host, false, table.currentProcessId());
      result.hostsEnded = static_cast<int>(left.size());
      result.allGone = endProcessesRunning(table, host, waits.terminateMs).allGone;
    }
    result.hostsClosed = result.hostsFound - result.hostsEnded;
  }
  const EndResult engines = endProcessesRunning(table, engine, waits.terminateMs);
  result.enginesEnded = engines.ended;
  // The flag starts out true, so it stays true when no host ran, and a failure on either the host
  // or the engine side turns it false.
  result.allGone = result.allGone && engines.allGone;
  return result;
}

int runStopClientCommand(const std::u16string& folder, std::ostream& out, std::ostream& err) {
  if (folder.empty()) {
    err << "tarlixctl: stop-client needs the installation folder\n";
    return 2;
  }
  const ClientStopResult result = stopClientIn(folder);
  out << "{\"hosts\":" << result.hostsFound << ",\"closed\":" << result.hostsClosed
      << ",\"ended\":" << result.hostsEnded << ",\"engines\":" << result.enginesEnded
      << ",\"stopped\":" << (result.allGone ? "true" : "false") << "}\n";
  if (!result.allGone) {
    err << "tarlixctl: some processes of the folder still run\n";
    return 1;
  }
  return 0;
}

}  // namespace tarlix::host
