/*
 * Checks how an installer is started through the shell and how the behaviour of its process
 * becomes the reply. Each case presets the results of a FakeProcessLauncher, then compares both
 * the reply and the exact order of launcher calls, in which a process handle that was received is
 * closed last.
 */
#include "host_fakes.h"

#include <gtest/gtest.h>

namespace tarlix::host {
namespace {

using testing::FakeProcessLauncher;

TEST(Installer, WorkingDirectoryIsThePathUpToTheLastSeparator) {
  // Either kind of slash counts, whichever comes last, and the slash itself is dropped. With none,
  // or only a leading one, the directory is empty.
  struct Case {
    std::u16string path;
    std::u16string dir;
  } cases[] = {
      {u"C:\\Users\\me\\AppData\\Local\\Temp\\TarlixVPN-Update.exe", u"C:\\Users\\me\\AppData\\Local\\Temp"},
      {u"C:/tmp/setup.exe", u"C:/tmp"},
      {u"C:\\mixed/dir\\setup.exe", u"C:\\mixed/dir"},
      {u"setup.exe", u""},
      {u"\\setup.exe", u""},
      {u"C:\\dir\\", u"C:\\dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(workingDirectoryOf(c.path), c.dir);
}

TEST(Installer, ReplyFollowsWhatTheProcessDid) {
  struct Case {
    const char* what;
    // Success, error code and process handle. With handle 0 there is nothing to wait for, so the
    // reply is success right after shellOpen.
    ProcessLauncher::ShellOpenResult shell;
    bool exitsEarly;
    // Unsigned here and in the error text, but signed in the reply: 0xFFFFFFFF becomes -1 there
    // and 4294967295 in the text.
    std::uint32_t code;
    InstallerLaunchResult expected;
    std::vector<std::string> calls;
  } cases[] = {
      {"shell fails", {false, 2, 0}, false, 0, {false, std::nullopt, "shell_execute_failed:2"}, {"shellOpen"}},
      {"shell fails, large code", {false, 0x800704C7u, 0}, false, 0,
       {false, std::nullopt, "shell_execute_failed:2147943623"}, {"shellOpen"}},
      {"no process handle", {true, 0, 0}, false, 0, {true, std::nullopt, ""}, {"shellOpen"}},
      {"keeps running", {true, 0, 5}, false, 0, {true, std::nullopt, ""},
       {"shellOpen", "idle 5000", "wait 1500", "close"}},
      {"exits with 2", {true, 0, 5}, true, 2, {false, 2, "installer_exited_early:2"},
       {"shellOpen", "idle 5000", "wait 1500", "exitCode", "close"}},
      {"exits with 0", {true, 0, 5}, true, 0, {false, 0, "installer_exited_early:0"},
       {"shellOpen", "idle 5000", "wait 1500", "exitCode", "close"}},
      {"exits with -1", {true, 0, 5}, true, 0xFFFFFFFFu, {false, -1, "installer_exited_early:4294967295"},
       {"shellOpen", "idle 5000", "wait 1500", "exitCode", "close"}},
  };
  for (const auto& c : cases) {
    FakeProcessLauncher launcher;
    launcher.shellResult = c.shell;
    launcher.exitsEarly = c.exitsEarly;
    launcher.code = c.code;
    // With a handle, only a process still running after the wait counts as launched; an early exit
    // is a failure even with code 0.
    EXPECT_EQ(launchInstaller(launcher, u"C:\\Temp\\TarlixVPN-Update.exe", u"/SILENT"), c.expected) << c.what;
    EXPECT_EQ(launcher.calls, c.calls) << c.what;
    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(launcher.opened[0], (ShellOpenRequest{u"C:\\Temp\\TarlixVPN-Update.exe", u"/SILENT", u"C:\\Temp"}));
  }
}

}  // namespace
}  // namespace tarlix::host
