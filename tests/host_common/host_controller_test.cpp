/*
 * Drives one HostController through close requests, tray commands and events, the end of a session
 * and destruction, with recording fakes in place of the filtering engine, shell, launcher and
 * window. Cleanup is seen through its effects: the filters are gone and one hidden command has
 * been started, however many shutdown paths are taken.
 */
#include "host_fakes.h"

#include <gtest/gtest.h>

namespace tarlix::host {
namespace {

class HostControllerTest : public ::testing::Test {
 protected:
  testing::FakeFilterEngine filters;
  testing::FakeShellNotify shell;
  testing::FakeProcessLauncher launcher;
  testing::FakeHostWindow window;
  // Declared after the fakes it works on, so it is built last and destroyed first, while they
  // still exist.
  HostController host{filters, shell, launcher, window};
};

TEST_F(HostControllerTest, CloseHidesToTheTrayUntilQuitting) {
  EXPECT_FALSE(host.onCloseRequest());
  EXPECT_TRUE(host.tray().present());
  EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
  EXPECT_FALSE(host.cleanupDone());
  EXPECT_FALSE(host.onCloseRequest());
  // The second close request finds the icon present and must not add it again.
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "add"), 1);
}

TEST_F(HostControllerTest, QuitFromTheTrayCleansUpAndClosesForReal) {
  host.tray().add();
  ASSERT_TRUE(host.killSwitch().enable({}, true, true));
  host.onTrayCommand(kTrayCommandQuit);
  EXPECT_TRUE(host.quitting());
  EXPECT_TRUE(host.cleanupDone());
  EXPECT_FALSE(host.tray().present());
  EXPECT_TRUE(filters.filters.empty());
  EXPECT_FALSE(filters.sessionOpen);
  EXPECT_EQ(launcher.hiddenCommands,
            std::vector<std::u16string>{std::u16string(kEngineCleanupCommand)});
  EXPECT_EQ(window.calls, std::vector<std::string>{"postClose"});
  EXPECT_TRUE(host.onCloseRequest());

  // the destruction that follows does not clean up twice
  host.onDestroy();
  EXPECT_EQ(launcher.hiddenCommands.size(), 1u);
}

TEST_F(HostControllerTest, TrayCommands) {
  struct Case {
    std::uint32_t command;
    std::vector<std::string> windowCalls;
  } cases[] = {
      {kTrayCommandShow, {"restore"}},
      {kTrayCommandToggleVpn, {"trayToggleVpn"}},
      {0, {}},
      {12345, {}},
  };
  for (const auto& c : cases) {
    window.calls.clear();
    host.onTrayCommand(c.command);
    EXPECT_EQ(window.calls, c.windowCalls) << c.command;
    EXPECT_FALSE(host.quitting());
  }
}

TEST_F(HostControllerTest, TrayEvents) {
  // Starts as true to prove that the call writes false instead of leaving the argument alone.
  bool showMenu = true;
  EXPECT_TRUE(host.onTrayEvent(0x202, showMenu));
  EXPECT_FALSE(showMenu);
  EXPECT_EQ(window.calls, std::vector<std::string>{"restore"});
  EXPECT_TRUE(host.onTrayEvent(0x205, showMenu));
  EXPECT_TRUE(showMenu);
  EXPECT_FALSE(host.onTrayEvent(0x200, showMenu));
  EXPECT_FALSE(showMenu);
}

TEST_F(HostControllerTest, EndOfTheLogOnSession) {
  host.tray().add();
  ASSERT_TRUE(host.killSwitch().enable({}, true, true));
  // The query already cleans up, but the icon stays until onEndSession(true) confirms the end.
  host.onQueryEndSession();
  EXPECT_TRUE(host.quitting());
  EXPECT_TRUE(filters.filters.empty());
  EXPECT_TRUE(host.tray().present());

  host.onEndSession(false);
  EXPECT_TRUE(host.tray().present());
  host.onEndSession(true);
  EXPECT_FALSE(host.tray().present());
  EXPECT_EQ(launcher.hiddenCommands.size(), 1u);
}

TEST_F(HostControllerTest, CleanupToleratesAFailedStartAndEngine) {
  // Cleanup counts as done even if the engine cannot open and the hidden start is refused, so it
  // is not tried again and again.
  filters.openStatus = 1764;
  launcher.startHiddenResult = false;
  host.onDestroy();
  EXPECT_TRUE(host.cleanupDone());
  EXPECT_EQ(launcher.hiddenCommands.size(), 1u);
}

}  // namespace
}  // namespace tarlix::host
