/*
 * Starts an installer in the folder that holds it and watches it for a short time. An exit within
 * that time counts as a failed launch, whatever the exit code, while an installer still running
 * afterwards counts as started.
 */
#include "tarlix/host/process_launcher.h"

namespace tarlix::host {

// Accepts both kinds of slash; a path without one gives an empty directory.
std::u16string workingDirectoryOf(std::u16string_view filePath) {
  const auto cut = filePath.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos) return {};
  return std::u16string(filePath.substr(0, cut));
}

InstallerLaunchResult launchInstaller(ProcessLauncher& launcher, const std::u16string& filePath,
                                      const std::u16string& parameters, InstallerWaits waits) {
  const auto opened = launcher.shellOpen({filePath, parameters, workingDirectoryOf(filePath)});
  if (!opened.ok) {
    return {false, std::nullopt, "shell_execute_failed:" + std::to_string(opened.lastError)};
  }
  // Without a process handle there is nothing to wait on or close, so the launch is reported as
  // started.
  if (opened.process == 0) return {true, std::nullopt, {}};

  launcher.waitForInputIdle(opened.process, waits.inputIdleMs);
  if (launcher.waitForExit(opened.process, waits.earlyExitMs)) {
    // The code has to be read while the handle is still open.
    const std::uint32_t code = launcher.exitCode(opened.process);
    launcher.closeProcess(opened.process);
    return {false, static_cast<std::int32_t>(code), "installer_exited_early:" + std::to_string(code)};
  }
  launcher.closeProcess(opened.process);
  return {true, std::nullopt, {}};
}

}  // namespace tarlix::host
