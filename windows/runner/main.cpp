// Process entry of the Windows host: hand-over to a running instance,
// elevation, single instance, console, and the window's message loop.

#include "main_window.h"
#include "tarlix/host/text.h"
#include "win32_text.h"

#include <objbase.h>
#include <shellapi.h>

#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace tarlix::host;

// The Local prefix keeps the name inside one logon session, so each signed-in user session can
// have its own instance.
constexpr wchar_t kSingleInstanceMutex[] = L"Local\\TarlixVPN.SingleInstance";

// Asks whether the Administrators group is enabled in the current token. An administrator's
// unelevated token under UAC holds that group for denying only, so the answer is false there. A
// failed call counts as not elevated.
bool isElevated() {
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member == TRUE;
}

// Starts this program again with the same arguments through the elevation prompt and returns the
// exit code for the current process.
int relaunchElevated(const wchar_t* commandLineTail, int showCommand) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length equal to MAX_PATH means the path was cut off, and a cut path must not be started.
  if (length == 0 || length == MAX_PATH) return 1;
  const bool hasTail = commandLineTail && commandLineTail[0] != L'\0';
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", path, hasTail ? commandLineTail : nullptr, nullptr, showCommand));
  // ShellExecuteW reports success with values above 32. A refused prompt gives 5, for example, so
  // the process exits with 1.
  return result <= 32 ? 1 : 0;
}

// A console for diagnostics: the parent's, or a new one under a debugger.
// Returns true when a new console was made and the streams were reopened.
bool setUpConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return false;
  if (!AllocConsole()) return false;
  FILE* stream = nullptr;
  if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  return true;
}

// Starts at 1 to leave out the program name. An argument that cannot be converted becomes an empty
// string, so the ones after it keep their positions.
std::vector<std::string> entryArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return arguments;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(utf16ToUtf8(toU16(argv[i])).value_or(std::string()));
  }
  LocalFree(argv);
  return arguments;
}

}  // namespace

// The order matters: a running instance is brought back without an elevation prompt, and the mutex
// is made only after elevation, so the unelevated process never blocks the elevated one it starts.
int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t* commandLineTail, int showCommand) {
  if (handOverToRunningInstance()) return 0;
  if (!isElevated()) return relaunchElevated(commandLineTail, showCommand);

  HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
  if (!mutex) return 1;
  // Catches two starts so close together that neither saw a window at first. GetLastError must be
  // read before any other call can change it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    handOverToRunningInstance();
    CloseHandle(mutex);
    return 0;
  }

  const bool newConsole = setUpConsole();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  int exitCode = 1;
  UiProject project = makeUiProject("data", entryArguments());
  // Declared outside the window's block so that the library outlives MainWindow, which calls
  // through its function table until it is destroyed.
  UiRuntimeLibrary runtime;
  if (runtime.load(project.appLibraryPath)) {
    if (newConsole) runtime.api()->resync_output_streams();
    MainWindow window(runtime, std::move(project));
    if (window.create(kWindowTitle, POINT{10, 10}, SIZE{kWindowWidth, kWindowHeight})) {
      window.setQuitOnClose(true);
      MSG message;
      // Ends on WM_QUIT, which gives 0, and on an error, which gives -1.
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
        window.processRuntimeEvents();
      }
      exitCode = 0;
    }
    CloseHandle(mutex);
    mutex = nullptr;
  }
  if (mutex) CloseHandle(mutex);
  CoUninitialize();
  return exitCode;
}
