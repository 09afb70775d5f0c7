/*
 * Derives the tray's icon, tip, menu and click actions from the connection state, and keeps a
 * single shell icon in step with it. TrayIcon remembers whether the icon is present, so repeated
 * adds and removes do nothing.
 */
#include "tarlix/host/tray.h"

namespace tarlix::host {

TrayAppearance trayAppearance(bool connected) {
  return connected ? TrayAppearance{kTrayConnectedIconResource, kTrayTipConnected}
                   : TrayAppearance{kTrayIdleIconResource, kTrayTipIdle};
}

// The entries with command 0 and no text divide the menu into groups; only the middle command's
// label depends on the state.
std::vector<TrayMenuItem> trayMenu(bool connected) {
  return {
      {kTrayCommandShow, "Показать Tarlix"},
      {0, {}},
      {kTrayCommandToggleVpn, connected ? "Отключить VPN" : "Подключить VPN"},
      {0, {}},
      {kTrayCommandQuit, "Выход"},
  };
}

TrayEventAction trayEventAction(std::uint32_t lowWord) {
  switch (lowWord) {
    case 0x205:  // WM_RBUTTONUP
    case 0x7B:   // WM_CONTEXTMENU
      return TrayEventAction::ShowMenu;
    case 0x400:  // NIN_SELECT
    case 0x401:  // NIN_KEYSELECT
    case kTrayLeftButtonUp:
    case kTrayLeftButtonDoubleClick:
      return TrayEventAction::RestoreWindow;
    default:
      return TrayEventAction::Default;
  }
}

void TrayIcon::add() {
  if (present_) return;
  // If the shell refuses the icon, present_ stays false and a later add() or setConnected() tries
  // again.
  present_ = shell_.addIcon(trayAppearance(connected_));
  if (present_) shell_.setVersion();
}

void TrayIcon::remove() {
  if (!present_) return;
  shell_.deleteIcon();
  present_ = false;
}

void TrayIcon::setConnected(bool connected) {
  const bool previous = connected_;
  // Stored before add() runs, because add() takes the appearance from this field.
  connected_ = connected;
  if (!present_) {
    add();
  } else {
    shell_.modifyIcon(trayAppearance(connected_));
  }
  // A balloon needs a visible icon and a real change of state, so repeating the same state only
  // refreshes the icon.
  if (!present_ || previous == connected_) return;
  shell_.showBalloon(kBalloonTitle, connected_ ? kBalloonConnected : kBalloonDisconnected);
}

}  // namespace tarlix::host
