#pragma once

// Starting outside processes for the host: the installer hand-over of the
// update flow and the engine clean-up at shutdown. ProcessLauncher is the
// narrow seam to the platform (ShellExecuteExW and CreateProcessW on Windows).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarlix::host {

struct ShellOpenRequest {
  std::u16string file;
  std::u16string parameters;        // empty: none
  std::u16string workingDirectory;  // empty: none
  friend bool operator==(const ShellOpenRequest&, const ShellOpenRequest&) = default;
};

class ProcessLauncher {
 public:
  using ProcessHandle = std::uintptr_t;  // 0: none

  struct ShellOpenResult {
    bool ok = false;
    std::uint32_t lastError = 0;  // when !ok
    ProcessHandle process = 0;    // when ok; may be 0 (no process came back)
  };

  virtual ~ProcessLauncher() = default;
  // Opens the file through the shell (verb "open", show normal) and asks for
  // the process handle.
  virtual ShellOpenResult shellOpen(const ShellOpenRequest& request) = 0;
  virtual void waitForInputIdle(ProcessHandle process, std::uint32_t timeoutMs) = 0;
  // True when the process ended within the time.
  virtual bool waitForExit(ProcessHandle process, std::uint32_t timeoutMs) = 0;
  virtual std::uint32_t exitCode(ProcessHandle process) = 0;
  virtual void closeProcess(ProcessHandle process) = 0;
  // Starts a command line hidden, without a console window or inherited
  // handles, and does not wait for it. False when it cannot start.
  virtual bool startHidden(const std::u16string& commandLine) = 0;
};

struct InstallerWaits {
  std::uint32_t inputIdleMs = 5000;
  std::uint32_t earlyExitMs = 1500;
};

// Outcome of an installer start, as the update flow reads it.
struct InstallerLaunchResult {
  bool started = false;
  std::optional<std::int32_t> earlyExitCode;
  std::string error;  // empty when started
  friend bool operator==(const InstallerLaunchResult&, const InstallerLaunchResult&) = default;
};

// The file path up to, not including, its last "\" or "/"; empty when it has none.
std::u16string workingDirectoryOf(std::u16string_view filePath);

// Starts the installer and watches it for the grace time: an installer that
// ends within that time is reported with its exit code.
InstallerLaunchResult launchInstaller(ProcessLauncher& launcher, const std::u16string& filePath,
                                      const std::u16string& parameters, InstallerWaits waits = {});

}  // namespace tarlix::host
