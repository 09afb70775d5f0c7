#pragma once

// The host's platform-neutral state: the kill switch, the tray icon, the
// quitting and clean-up flags, and what the window does on close, on the end
// of the log-on session, on destruction and on each tray menu command.
// HostWindow is the seam back to the platform window.

#include "tarlix/host/kill_switch.h"
#include "tarlix/host/process_launcher.h"
#include "tarlix/host/tray.h"

#include <string_view>

namespace tarlix::host {

// The engine clean-up the host asks of its launcher at shutdown. It is a
// request, not a command line: each launcher ends only the engine processes
// started from beside its own host program, and their children.
inline constexpr std::u16string_view kEngineCleanupCommand = u"tarlix:end-own-engine";

class HostWindow {
 public:
  virtual ~HostWindow() = default;
  // Shows the window (restored when minimised) and brings it to the front.
  virtual void restoreWindow() = 0;
  virtual void hideWindow() = 0;
  // Asks the window to close (it closes for real once quitting is set).
  virtual void postClose() = 0;
  // Sends trayToggleVpn to the application when the channel exists.
  virtual void sendTrayToggle() = 0;
};

class HostController {
 public:
  HostController(FilterEngine& filters, ShellNotify& shell, ProcessLauncher& launcher, HostWindow& window)
      : killSwitch_(filters), tray_(shell), launcher_(launcher), window_(window) {}

  KillSwitch& killSwitch() { return killSwitch_; }
  TrayIcon& tray() { return tray_; }
  ProcessLauncher& launcher() { return launcher_; }
  bool quitting() const { return quitting_; }
  bool cleanupDone() const { return cleanupDone_; }

  // A close request: false (hidden to the tray) unless quitting, in which
  // case the window closes for real.
  bool onCloseRequest();
  // The log-on session is about to end.
  void onQueryEndSession();
  void onEndSession(bool ending);
  void onDestroy();
  // Tray callback event (low word of lParam); true when handled here, false
  // for the default handling. Showing the menu is the platform's part: it
  // calls onTrayCommand with the chosen command.
  bool onTrayEvent(std::uint32_t lowWord, bool& showMenu);
  void onTrayCommand(std::uint32_t command);

  // Removes the kill switch and ends our engine processes; once per process.
  void shutdownCleanup();

 private:
  KillSwitch killSwitch_;
  TrayIcon tray_;
  ProcessLauncher& launcher_;
  HostWindow& window_;
  bool quitting_ = false;
  bool cleanupDone_ = false;
};

}  // namespace tarlix::host
