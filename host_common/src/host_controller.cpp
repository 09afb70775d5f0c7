/*
 * Turns window and tray events into actions on the window, the tray icon and the kill switch.
 * Until a quit command or a session-end query sets quitting_, a close request only hides the
 * window behind a tray icon. Several exit paths call shutdownCleanup(), and cleanupDone_ lets just
 * the first of them do the work.
 */
#include "tarlix/host/host_controller.h"

namespace tarlix::host {

bool HostController::onCloseRequest() {
  if (quitting_) return true;
  tray_.add();
  window_.hideWindow();
  return false;
}

void HostController::onQueryEndSession() {
  shutdownCleanup();
  quitting_ = true;
}

void HostController::onEndSession(bool ending) {
  if (!ending) return;
  shutdownCleanup();
  tray_.remove();
}

void HostController::onDestroy() {
  shutdownCleanup();
  tray_.remove();
}

bool HostController::onTrayEvent(std::uint32_t lowWord, bool& showMenu) {
  showMenu = false;
  switch (trayEventAction(lowWord)) {
    case TrayEventAction::ShowMenu:
      showMenu = true;
      return true;
    case TrayEventAction::RestoreWindow:
      window_.restoreWindow();
      return true;
    case TrayEventAction::Default:
      return false;
  }
  return false;
}

void HostController::onTrayCommand(std::uint32_t command) {
  switch (command) {
    case kTrayCommandShow:
      window_.restoreWindow();
      break;
    case kTrayCommandToggleVpn:
      window_.sendTrayToggle();
      break;
    case kTrayCommandQuit:
      // quitting_ has to be set before a close request arrives, or onCloseRequest() would hide the
      // window again.
      quitting_ = true;
      shutdownCleanup();
      tray_.remove();
      window_.postClose();
      break;
    default:
      break;
  }
}

void HostController::shutdownCleanup() {
  if (cleanupDone_) return;
  cleanupDone_ = true;
  killSwitch_.remove();
  launcher_.startHidden(std::u16string(kEngineCleanupCommand));
}

}  // namespace tarlix::host
