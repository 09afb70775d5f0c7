// Checks of the Windows implementations that run wherever Win32 runs (wine
// included): starting processes through the shell, the hidden clean-up
// command, ending our own engine by image path, the adapter lookup, and the
// resources of TarlixVPN.exe.

#include "tarlix/host/host_controller.h"
#include "tarlix/host/process_launcher.h"
#include "tarlix/host/win32_process_table.h"
#include "win32_filter_engine.h"
#include "win32_process_launcher.h"
#include "win32_text.h"

#include <gtest/gtest.h>

#include <cstring>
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

// A program named sing-box.exe in a folder of its own, started to run for a
// minute: the test child program under the engine's file name.
class EngineNamedProcess {
 public:
  explicit EngineNamedProcess(const std::wstring& folder) : path_(folder + L"\\sing-box.exe") {
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring child = toWide(besideTests(L"tarlix_host_test_child.exe"));
    copied_ = CopyFileW(child.c_str(), path_.c_str(), FALSE) != 0;
    std::wstring line = L"\"" + path_ + L"\" 0 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started_ = copied_ && CreateProcessW(path_.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                         nullptr, nullptr, &startup, &process_);
    if (started_) CloseHandle(process_.hThread);
  }
  ~EngineNamedProcess() {
    if (started_) {
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
    }
    DeleteFileW(path_.c_str());
  }
  bool started() const { return started_; }
  bool running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  std::u16string path() const { return toU16(path_); }

 private:
  std::wstring path_;
  bool copied_ = false;
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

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
  for (const char* needle : {"level=\"asInvoker\"", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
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
      {L"FileVersion", L"2.0.9+260409017"}, {L"ProductVersion", L"2.0.9+260409017"},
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
}

}  // namespace
}  // namespace tarlix::host
