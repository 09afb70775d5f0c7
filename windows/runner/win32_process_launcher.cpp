#include "win32_process_launcher.h"

#include "tarlix/host/host_controller.h"
#include "tarlix/host/win32_process_table.h"
#include "win32_text.h"

#include <shellapi.h>

#include <string>
#include <vector>

namespace tarlix::host {

namespace {
// How long the shutdown clean-up waits for ended engine processes to go.
constexpr std::uint32_t kEngineEndWaitMs = 2000;

HANDLE toHandle(ProcessLauncher::ProcessHandle process) { return reinterpret_cast<HANDLE>(process); }

// The command interpreter from the system directory, so that a "cmd.exe"
// beside the program or in the working directory is never the one started.
std::wstring systemCommandInterpreter() {
  wchar_t dir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(dir, length) + L"\\cmd.exe";
}
}  // namespace

ProcessLauncher::ShellOpenResult Win32ProcessLauncher::shellOpen(const ShellOpenRequest& request) {
  const std::wstring file = toWide(request.file);
  const std::wstring parameters = toWide(request.parameters);
  const std::wstring directory = toWide(request.workingDirectory);

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No error dialog from the shell: the caller reports failures itself and
  // the UI thread must not wait on a message box.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner_;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return {false, static_cast<std::uint32_t>(GetLastError()), 0};
  return {true, 0, reinterpret_cast<ProcessHandle>(info.hProcess)};
}

void Win32ProcessLauncher::waitForInputIdle(ProcessHandle process, std::uint32_t timeoutMs) {
  WaitForInputIdle(toHandle(process), timeoutMs);
}

bool Win32ProcessLauncher::waitForExit(ProcessHandle process, std::uint32_t timeoutMs) {
  return WaitForSingleObject(toHandle(process), timeoutMs) == WAIT_OBJECT_0;
}

std::uint32_t Win32ProcessLauncher::exitCode(ProcessHandle process) {
  DWORD code = 0;
  GetExitCodeProcess(toHandle(process), &code);
  return code;
}

void Win32ProcessLauncher::closeProcess(ProcessHandle process) { CloseHandle(toHandle(process)); }

bool Win32ProcessLauncher::startHidden(const std::u16string& commandLine) {
  if (commandLine == kEngineCleanupCommand) {
    endOwnEngineProcesses(kEngineEndWaitMs);
    return true;
  }
  std::wstring text = toWide(commandLine);
  std::vector<wchar_t> mutableLine(text.begin(), text.end());
  mutableLine.push_back(L'\0');
  const std::wstring interpreter = text.rfind(L"cmd.exe ", 0) == 0 ? systemCommandInterpreter() : std::wstring();

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(interpreter.empty() ? nullptr : interpreter.c_str(), mutableLine.data(), nullptr, nullptr,
                      FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace tarlix::host
