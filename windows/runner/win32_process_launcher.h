#pragma once

// Starting processes on Windows: the shell for the installer hand-over,
// CreateProcessW for hidden commands. The host's engine clean-up request
// ends only the engine processes beside the host program (by image path).

#include "tarlix/host/process_launcher.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace tarlix::host {

class Win32ProcessLauncher : public ProcessLauncher {
 public:
  void setOwner(HWND window) { owner_ = window; }

  ShellOpenResult shellOpen(const ShellOpenRequest& request) override;
  void waitForInputIdle(ProcessHandle process, std::uint32_t timeoutMs) override;
  bool waitForExit(ProcessHandle process, std::uint32_t timeoutMs) override;
  std::uint32_t exitCode(ProcessHandle process) override;
  void closeProcess(ProcessHandle process) override;
  bool startHidden(const std::u16string& commandLine) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace tarlix::host
