// Checks of the Windows implementations that run wherever Win32 runs (wine
// included): starting processes through the shell, the hidden clean-up
// command, ending our own engine by image path, the adapter lookup, and the
// resources of TarlixVPN.exe.

#include "tarlix/host/host_controller.h"
#include "tarlix/host/process_launcher.h"
#include "tarlix/host/win32_process_table.h"
#include "win32_client_stop.h"
#include "win32_filter_engine.h"
#include "win32_process_launcher.h"
#include "win32_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace tarlix::host {
namespace {

std::u16string besideTests(const std::wstring& relative) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  dir = dir.substr(0, dir.find_last_of(L"\\/"));
  return toU16(dir + L"\\" + relative);
}

TEST(Win32ProcessLauncher, InstallerOutcomes) {
  const auto child = besideTests(L"tarlix_host_test_child.exe");
  struct Case {
    std::u16string parameters;
    InstallerWaits waits;
    InstallerLaunchResult expected;
  } cases[] = {
      // the wait for an early end returns as soon as the child is gone
      {u"2", {5000, 60000}, {false, 2, "installer_exited_early:2"}},
      {u"-1", {5000, 60000}, {false, -1, "installer_exited_early:4294967295"}},
      // still running after the grace time
      {u"0 30000", {0, 50}, {true, std::nullopt, ""}},
  };
  for (const auto& c : cases) {
    Win32ProcessLauncher launcher;
    EXPECT_EQ(launchInstaller(launcher, child, c.parameters, c.waits), c.expected);
  }
}

TEST(Win32ProcessLauncher, MissingFileReportsTheSystemError) {
  Win32ProcessLauncher launcher;
  const auto result = launchInstaller(launcher, besideTests(L"no-such-installer.exe"), u"");
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.error, "shell_execute_failed:" + std::to_string(ERROR_FILE_NOT_FOUND));
}

TEST(Win32ProcessLauncher, StartsHiddenCommands) {
  Win32ProcessLauncher launcher;
  EXPECT_TRUE(launcher.startHidden(u"cmd.exe /C exit 0"));
  EXPECT_FALSE(launcher.startHidden(u"no-such-program-for-tarlix.exe"));
}

// A test program copied into a folder under another name (sing-box.exe,
// TarlixVPN.exe) and started there. With a started-file argument the program
// creates that file once it runs, and the constructor waits for it.
class NamedProcess {
 public:
  NamedProcess(const std::wstring& folder, const wchar_t* name, const wchar_t* program, const std::wstring& arguments,
               bool waitForStart = false)
      : path_(folder + L"\\" + name), marker_(folder + L"\\" + name + L".started") {
    CreateDirectoryW(folder.c_str(), nullptr);
    DeleteFileW(marker_.c_str());
    const std::wstring source = toWide(besideTests(program));
    copied_ = CopyFileW(source.c_str(), path_.c_str(), FALSE) != 0;
    std::wstring line = L"\"" + path_ + L"\" " + arguments + (waitForStart ? L" \"" + marker_ + L"\"" : L"");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started_ = copied_ && CreateProcessW(path_.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                         nullptr, nullptr, &startup, &process_);
    if (started_) CloseHandle(process_.hThread);
    for (int i = 0; started_ && waitForStart && i < kStartPolls && running(); ++i) {
      if (GetFileAttributesW(marker_.c_str()) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(kStartPollMs);
    }
  }
  ~NamedProcess() {
    if (started_) {
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
    }
    DeleteFileW(path_.c_str());
    DeleteFileW(marker_.c_str());
  }
  bool started() const { return started_; }
  bool running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD exitCode() const {
    DWORD code = STILL_ACTIVE;
    if (started_) GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  std::u16string path() const { return toU16(path_); }

 private:
  static constexpr int kStartPolls = 300;
  static constexpr DWORD kStartPollMs = 100;
  std::wstring path_;
  std::wstring marker_;
  bool copied_ = false;
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

// A program named sing-box.exe in a folder of its own, running for a minute.
class EngineNamedProcess : public NamedProcess {
 public:
  explicit EngineNamedProcess(const std::wstring& folder)
      : NamedProcess(folder, L"sing-box.exe", L"tarlix_host_test_child.exe", L"0 60000") {}
};

// A windowed program named TarlixVPN.exe: "closes" when asked, or "stays".
class HostNamedProcess : public NamedProcess {
 public:
  HostNamedProcess(const std::wstring& folder, const wchar_t* behaviour)
      : NamedProcess(folder, L"TarlixVPN.exe", L"tarlix_host_test_window.exe", behaviour, true) {}
};

// Without a display wine cannot draw windows, and trying starts a desktop
// process that outlives the test: such tests are skipped before they start.
bool haveDisplay() {
  const wchar_t* display = _wgetenv(L"DISPLAY");
  return display && *display;
}

#define SKIP_WITHOUT_DISPLAY()    \
  if (!haveDisplay())             \
  GTEST_SKIP() << "no display for windows here; scripts/test.d/70-windows-installer-wine.sh runs this under xvfb-run"

std::wstring temporaryFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp, length) + name;
}

TEST(OwnEngineOnly, OnlyTheEngineAtTheGivenPathEnds) {
  EngineNamedProcess ours(temporaryFolder(L"tarlix-test-ours"));
  EngineNamedProcess other(temporaryFolder(L"tarlix-test-other-vpn"));
  ASSERT_TRUE(ours.started() && other.started());

  Win32ProcessTable table;
  // the image as the process list reports it, in another case
  std::u16string upper = ours.path();
  for (auto& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  const EndResult result = endProcessesRunning(table, upper, 5000);
  // the engine and whatever it started (wine gives a console program a
  // console host of its own)
  EXPECT_GE(result.matched, 1);
  EXPECT_EQ(result.ended, result.matched);
  EXPECT_TRUE(result.allGone);
  EXPECT_FALSE(ours.running());
  EXPECT_TRUE(other.running());
}

TEST(OwnEngineOnly, TheHostsCleanUpEndsTheEngineBesideItsProgram) {
  // This test program stands in for the host: "ours" lies beside it.
  const std::wstring programFolder = toWide(besideTests(L""));
  EngineNamedProcess ours(programFolder.substr(0, programFolder.size() - 1));
  EngineNamedProcess other(temporaryFolder(L"tarlix-test-other-vpn"));
  ASSERT_TRUE(ours.started() && other.started());

  Win32ProcessLauncher launcher;
  EXPECT_TRUE(launcher.startHidden(std::u16string(kEngineCleanupCommand)));
  EXPECT_FALSE(ours.running());
  EXPECT_TRUE(other.running());
}

TEST(Win32FilterEngine, UnknownAdapterAliasFails) {
  Win32FilterEngine engine;
  std::uint64_t luid = 0;
  EXPECT_NE(engine.interfaceAliasToLuid(u"NoSuchAdapter-Tarlix", &luid), 0u);
  EXPECT_EQ(luid, 0u);
}

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = toWide(besideTests(L"..\\windows\\runner\\TarlixVPN.exe"));
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  std::wstring path_;
  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct IconDirEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  WORD id;
};
struct IconDir {
  WORD reserved;
  WORD type;
  WORD count;
  IconDirEntry entries[1];
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroupsHoldEverySizeIn32BitColour) {
  for (int group : {101, 102, 103}) {
    HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(group), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_NE(resource, nullptr) << group;
    const auto* dir = static_cast<const IconDir*>(LockResource(LoadResource(module_, resource)));
    ASSERT_NE(dir, nullptr);
    std::vector<int> sizes;
    for (WORD i = 0; i < dir->count; ++i) {
      sizes.push_back(dir->entries[i].width == 0 ? 256 : dir->entries[i].width);
      EXPECT_EQ(dir->entries[i].bitCount, 32) << group;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256})) << group;
  }
}

TEST_F(ProgramResources, ManifestAndVersion) {
  HRSRC manifest = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(module_, manifest))),
                         SizeofResource(module_, manifest));
  const std::string manifestVersion = std::string("version=\"") + TARLIX_EXPECTED_FILE_VERSION + "\"";
  for (const char* needle : {"level=\"asInvoker\"", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                             manifestVersion.c_str()}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  }

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, data.data()));
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      // The build's version setting, TARLIX_APP_VERSION, in full (the application reads the build number
      // after "+").
      {L"FileVersion", TARLIX_EXPECTED_APP_VERSION}, {L"ProductVersion", TARLIX_EXPECTED_APP_VERSION},
      {L"OriginalFilename", L"TarlixVPN.exe"}, {L"ProductName", L"Tarlix"}, {L"CompanyName", L"Tarlix"},
      // The build's package name: a ".dev" one makes the application read the development definitions.
      {L"InternalName", TARLIX_EXPECTED_PACKAGE_NAME},
  };
  for (const auto& c : cases) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + c.key;
    ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), c.value);
  }
  // The numeric versions: MAJOR.MINOR.PATCH.0 of the same setting.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLength = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
  ASSERT_GE(fixedLength, sizeof(VS_FIXEDFILEINFO));
  const auto dotted = [](DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
           "." + std::to_string(LOWORD(low));
  };
  EXPECT_EQ(dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS), TARLIX_EXPECTED_FILE_VERSION);
  EXPECT_EQ(dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS), TARLIX_EXPECTED_FILE_VERSION);
}

TEST(ClientStop, TheHostOfTheFolderIsAskedToCloseAndItsEngineEnded) {
  SKIP_WITHOUT_DISPLAY();
  const std::wstring folder = temporaryFolder(L"tarlix-test-install");
  const std::wstring otherFolder = temporaryFolder(L"tarlix-test-other-install");
  HostNamedProcess host(folder, L"closes");
  EngineNamedProcess engine(folder);
  HostNamedProcess otherHost(otherFolder, L"closes");
  EngineNamedProcess otherEngine(otherFolder);
  ASSERT_TRUE(host.started() && engine.started() && otherHost.started() && otherEngine.started());

  const ClientStopResult result = stopClientIn(toU16(folder + L"\\"), {10000, 5000});
  EXPECT_EQ(result.hostsFound, 1);
  EXPECT_EQ(result.hostsClosed, 1);
  EXPECT_EQ(result.hostsEnded, 0);
  EXPECT_GE(result.enginesEnded, 1);
  EXPECT_TRUE(result.allGone);
  EXPECT_FALSE(host.running());
  // it closed on its own after it was told the session ends
  EXPECT_EQ(host.exitCode(), 0u);
  EXPECT_FALSE(engine.running());
  EXPECT_TRUE(otherHost.running());
  EXPECT_TRUE(otherEngine.running());
}

TEST(ClientStop, AHostThatDoesNotCloseIsEnded) {
  SKIP_WITHOUT_DISPLAY();
  HostNamedProcess host(temporaryFolder(L"tarlix-test-stuck-install"), L"stays");
  ASSERT_TRUE(host.started());
  const ClientStopResult result = stopClientIn(toU16(temporaryFolder(L"tarlix-test-stuck-install")), {500, 5000});
  EXPECT_EQ(result.hostsFound, 1);
  EXPECT_EQ(result.hostsClosed, 0);
  EXPECT_EQ(result.hostsEnded, 1);
  EXPECT_TRUE(result.allGone);
  EXPECT_FALSE(host.running());
}

TEST(ClientStop, AnEmptyOrMissingFolderIsFine) {
  std::ostringstream out, err;
  EXPECT_EQ(runStopClientCommand(u"C:\\no-such-folder-for-tarlix", out, err), 0);
  EXPECT_EQ(out.str(), "{\"hosts\":0,\"closed\":0,\"ended\":0,\"engines\":0,\"stopped\":true}\n");
  EXPECT_EQ(runStopClientCommand(u"", out, err), 2);
}

}  // namespace
}  // namespace tarlix::host
