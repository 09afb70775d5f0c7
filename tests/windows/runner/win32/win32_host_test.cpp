// Checks of the Windows implementations that run wherever Win32 runs (wine
// included): starting processes through the shell, the hidden clean-up
// command, the adapter lookup, and the resources of TarlixVPN.exe.

#include "tarlix/host/process_launcher.h"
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

}  // namespace
}  // namespace tarlix::host
