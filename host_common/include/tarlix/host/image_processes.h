#pragma once

// Ending processes by the full path of their program image, never by name
// alone: other VPN and proxy clients run an engine under the same file name,
// and only the one beside our own host is ours. ProcessTable is the narrow
// seam to the platform's process list (Toolhelp32 on Windows).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarlix::host {

// The engine program's file name beside the Windows host.
inline constexpr std::u16string_view kEngineImageName = u"sing-box.exe";
// The host program's file name on Windows.
inline constexpr std::u16string_view kHostImageName = u"TarlixVPN.exe";

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parentPid = 0;
  std::u16string image;         // full path; empty when it cannot be read
  std::uint64_t startTime = 0;  // creation time in any monotonic unit; 0 unknown
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual std::vector<ProcessEntry> snapshot() = 0;
  virtual std::uint32_t currentProcessId() = 0;
  // Ends the process when it still runs the expected image (a process id may
  // have been reused since the snapshot); false when it was not ended.
  virtual bool terminate(std::uint32_t pid, std::u16string_view expectedImage) = 0;
  // True when every process in the list has ended within the time.
  virtual bool waitForExit(const std::vector<std::uint32_t>& pids, std::uint32_t timeoutMs) = 0;
  // Whether two image paths name the same file. The default compares with
  // "/" and "\" alike and ASCII letters in either case.
  virtual bool sameImage(std::u16string_view a, std::u16string_view b);
};

// "\\?\C:\x" and "C:/x" become "C:\x".
std::u16string normalizedImagePath(std::u16string_view path);

// The path of `fileName` in the folder of `programPath`; empty when the
// program path has no folder.
std::u16string fileBeside(std::u16string_view programPath, std::u16string_view fileName);

// The processes running `image` and, when `withChildren`, every process
// started by one of them (a child must not have started before its parent,
// so a reused parent id draws in nobody). Never `self`. Parents come first.
std::vector<ProcessEntry> processesRunning(ProcessTable& table, const std::vector<ProcessEntry>& processes,
                                           std::u16string_view image, bool withChildren, std::uint32_t self);

struct EndResult {
  int matched = 0;     // processes found (with their children)
  int ended = 0;       // of which terminate() succeeded
  bool allGone = true; // every matched process had ended within the wait
  friend bool operator==(const EndResult&, const EndResult&) = default;
};

// Ends every process running `image` and its child processes, then waits up
// to `waitMs` for them to go.
EndResult endProcessesRunning(ProcessTable& table, std::u16string_view image, std::uint32_t waitMs);

}  // namespace tarlix::host
