/*
 * Drives the tray icon against a recording shell and checks what it asks the shell to do. A state
 * report updates the look, adds the icon if it is missing, and shows a balloon only when the state
 * changed and an icon is present. The menu, the look and the handling of callback events are
 * checked as plain functions.
 */
#include "host_fakes.h"

#include <gtest/gtest.h>

namespace tarlix::host {
namespace {

using testing::FakeShellNotify;

// The starting state counts as disconnected, so a first report of false gives no balloon while a
// first true does.
TEST(Tray, BalloonsOnlyWhenTheStateFlips) {
  struct Case {
    std::vector<bool> reports;
    std::vector<std::string> balloons;
  } cases[] = {
      {{true, true}, {"TarlixVPN|VPN подключен"}},
      {{true, true, false}, {"TarlixVPN|VPN подключен", "TarlixVPN|VPN отключен"}},
      {{false, false}, {}},
      {{true, false, true}, {"TarlixVPN|VPN подключен", "TarlixVPN|VPN отключен", "TarlixVPN|VPN подключен"}},
  };
  for (const auto& c : cases) {
    FakeShellNotify shell;
    TrayIcon tray(shell);
    tray.add();
    for (bool state : c.reports) tray.setConnected(state);
    EXPECT_EQ(shell.balloons, c.balloons);
    EXPECT_EQ(shell.shown, trayAppearance(c.reports.back()));
  }
}

TEST(Tray, AppearanceAndMenuFollowTheState) {
  EXPECT_EQ(trayAppearance(false), (TrayAppearance{102, "Tarlix — Ожидание"}));
  EXPECT_EQ(trayAppearance(true), (TrayAppearance{103, "Tarlix — Подключено"}));

  const std::vector<TrayMenuItem> idle{
      {40001, "Показать Tarlix"}, {0, ""}, {40003, "Подключить VPN"}, {0, ""}, {40002, "Выход"}};
  EXPECT_EQ(trayMenu(false), idle);
  auto connected = idle;
  // Only the text changes; the item keeps its id 40003 in both states.
  connected[2].text = "Отключить VPN";
  EXPECT_EQ(trayMenu(true), connected);
}

TEST(Tray, AddSetsVersionOnlyAfterSuccessAndIsRetried) {
  FakeShellNotify shell;
  shell.acceptAdd = false;
  TrayIcon tray(shell);
  tray.add();
  EXPECT_FALSE(tray.present());
  EXPECT_EQ(shell.calls, std::vector<std::string>{"add"});

  // a state report while the icon is missing tries the add again with the new look;
  // without an icon there is no balloon
  tray.setConnected(true);
  EXPECT_FALSE(tray.present());
  EXPECT_TRUE(shell.balloons.empty());
  shell.acceptAdd = true;
  tray.setConnected(false);
  EXPECT_TRUE(tray.present());
  EXPECT_EQ(shell.balloons, std::vector<std::string>{"TarlixVPN|VPN отключен"});
  tray.setConnected(true);
  // The first two adds are refused. The third succeeds, so setVersion and the balloon follow it,
  // and the last report finds an icon and modifies it.
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"add", "add", "add", "setVersion", "balloon", "modify", "balloon"}));

  tray.add();  // already present: nothing
  EXPECT_EQ(shell.calls.size(), 7u);
}

TEST(Tray, ReportWithoutIconAddsItWithTheNewLook) {
  FakeShellNotify shell;
  TrayIcon tray(shell);
  tray.setConnected(true);
  EXPECT_TRUE(tray.present());
  EXPECT_EQ(shell.shown, trayAppearance(true));
  EXPECT_EQ(shell.balloons, std::vector<std::string>{"TarlixVPN|VPN подключен"});
  tray.setConnected(false);
  EXPECT_EQ(shell.shown, trayAppearance(false));
}

// Delete is sent once for each icon that was added; removing before an add or a second time stays
// silent.
TEST(Tray, RemoveOnlyWhenPresent) {
  FakeShellNotify shell;
  TrayIcon tray(shell);
  tray.remove();
  EXPECT_TRUE(shell.calls.empty());
  tray.add();
  tray.remove();
  tray.remove();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"add", "setVersion", "delete"}));
  EXPECT_FALSE(tray.present());
}

// 0x204 lies between two events that act and still gets Default, so the events have to be matched
// one by one, not by range.
TEST(Tray, CallbackEvents) {
  struct Case {
    std::uint32_t event;
    TrayEventAction action;
  } cases[] = {
      {0x205, TrayEventAction::ShowMenu},      {0x7B, TrayEventAction::ShowMenu},
      {0x400, TrayEventAction::RestoreWindow}, {0x401, TrayEventAction::RestoreWindow},
      {0x202, TrayEventAction::RestoreWindow}, {0x203, TrayEventAction::RestoreWindow},
      {0x200, TrayEventAction::Default},       {0x204, TrayEventAction::Default},
      {0x402, TrayEventAction::Default},       {0, TrayEventAction::Default},
  };
  for (const auto& c : cases) EXPECT_EQ(trayEventAction(c.event), c.action) << c.event;
}

}  // namespace
}  // namespace tarlix::host
