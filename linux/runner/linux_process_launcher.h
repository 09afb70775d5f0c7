#pragma once

// Starting outside processes for the host on Linux: the installer hand-over
// (an executable file is run with its parameters as words, any other file is
// opened with xdg-open) and the engine clean-up at shutdown.

#include "tarlix/host/process_launcher.h"

#include <sys/types.h>

#include <chrono>
#include <map>

namespace tarlix::linuxhost {

inline constexpr const char* kEngineProcessName = "sing-box";

class LinuxProcessLauncher final : public host::ProcessLauncher {
 public:
  explicit LinuxProcessLauncher(std::chrono::milliseconds engineStopGrace = std::chrono::milliseconds(1500))
      : engineStopGrace_(engineStopGrace) {}
  ~LinuxProcessLauncher() override;

  ShellOpenResult shellOpen(const host::ShellOpenRequest& request) override;
  void waitForInputIdle(ProcessHandle process, std::uint32_t timeoutMs) override;
  bool waitForExit(ProcessHandle process, std::uint32_t timeoutMs) override;
  std::uint32_t exitCode(ProcessHandle process) override;
  void closeProcess(ProcessHandle process) override;
  // The engine clean-up command of the host ends every engine process of
  // this user (and its children); any other command line is split into
  // words and started without a shell.
  bool startHidden(const std::u16string& commandLine) override;

 private:
  std::chrono::milliseconds engineStopGrace_;
  // Started processes and, once reaped, their wait status.
  std::map<pid_t, std::optional<int>> processes_;
};

}  // namespace tarlix::linuxhost
