#pragma once

// The Windows process list for ending processes by image path: Toolhelp32
// for the list, QueryFullProcessImageNameW for each image. Shared by the
// host (shutdown clean-up), tarlixctl (the installer's stop of a running
// client) and the application library (stale engines at start). Windows only.

#ifdef _WIN32
#include "tarlix/host/image_processes.h"

namespace tarlix::host {

class Win32ProcessTable final : public ProcessTable {
 public:
  std::vector<ProcessEntry> snapshot() override;
  std::uint32_t currentProcessId() override;
  bool terminate(std::uint32_t pid, std::u16string_view expectedImage) override;
  bool waitForExit(const std::vector<std::uint32_t>& pids, std::uint32_t timeoutMs) override;
  // Ordinal, case-insensitive: how the file system compares names.
  bool sameImage(std::u16string_view a, std::u16string_view b) override;
};

// The full image path of this process; empty when Windows cannot tell.
std::u16string currentProgramPath();

// The full image path of a running process; empty when it cannot be read.
std::u16string processImagePath(std::uint32_t pid);

// The long form of an existing path ("C:\PROGRA~1" becomes
// "C:\Program Files"); the path itself when it has none.
std::u16string longPathOf(std::u16string_view path);

// Ends the engine processes started from beside this process's program
// (with their children) and waits up to `waitMs` for them to go.
EndResult endOwnEngineProcesses(std::uint32_t waitMs);

}  // namespace tarlix::host

#endif  // _WIN32
