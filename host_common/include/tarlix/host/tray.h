#pragma once

// The notification-area icon: its look for each connection state, the balloon
// notices on state changes, the menu and the meaning of its callback events.
// ShellNotify is the narrow seam to the platform's notification area
// (Shell_NotifyIconW on Windows). Texts are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarlix::host {

inline constexpr std::uint32_t kTrayIconId = 1001;
inline constexpr std::uint32_t kTrayCallbackMessage = 0x8001;  // WM_APP + 1
inline constexpr int kAppIconResource = 101;
// Left-button messages of the shell's tray callback (its low word); hosts
// without that shell hand their clicks to the controller as these.
inline constexpr std::uint32_t kTrayLeftButtonUp = 0x202;           // WM_LBUTTONUP
inline constexpr std::uint32_t kTrayLeftButtonDoubleClick = 0x203;  // WM_LBUTTONDBLCLK
inline constexpr int kTrayIdleIconResource = 102;
inline constexpr int kTrayConnectedIconResource = 103;

inline constexpr std::string_view kTrayTipConnected = "Tarlix — Подключено";
inline constexpr std::string_view kTrayTipIdle = "Tarlix — Ожидание";
inline constexpr std::string_view kBalloonTitle = "TarlixVPN";
inline constexpr std::string_view kBalloonConnected = "VPN подключен";
inline constexpr std::string_view kBalloonDisconnected = "VPN отключен";

enum TrayCommand : std::uint32_t {
  kTrayCommandShow = 40001,
  kTrayCommandQuit = 40002,
  kTrayCommandToggleVpn = 40003,
};

struct TrayAppearance {
  int iconResource = kTrayIdleIconResource;
  std::string_view tip;
  friend bool operator==(const TrayAppearance&, const TrayAppearance&) = default;
};

TrayAppearance trayAppearance(bool connected);

struct TrayMenuItem {
  std::uint32_t command = 0;  // 0 for a separator
  std::string text;
  bool isSeparator() const { return command == 0; }
  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// The tray menu for the given connection state, top to bottom.
std::vector<TrayMenuItem> trayMenu(bool connected);

enum class TrayEventAction { ShowMenu, RestoreWindow, Default };

// What a tray callback means; lowWord is the low word of its lParam.
TrayEventAction trayEventAction(std::uint32_t lowWord);

class ShellNotify {
 public:
  virtual ~ShellNotify() = default;
  // Adds the icon with message, icon and tip; true when the shell accepted it.
  virtual bool addIcon(const TrayAppearance& appearance) = 0;
  // Asks for the version 4 behaviour of the icon.
  virtual void setVersion() = 0;
  // Updates icon and tip of the present icon.
  virtual void modifyIcon(const TrayAppearance& appearance) = 0;
  // Shows an information balloon on the present icon.
  virtual void showBalloon(std::string_view title, std::string_view text) = 0;
  virtual void deleteIcon() = 0;
};

class TrayIcon {
 public:
  explicit TrayIcon(ShellNotify& shell) : shell_(shell) {}

  // Adds the icon for the current state unless it is present already.
  void add();
  void remove();
  // Records a connection state reported by the application, updates the
  // icon (adding it when missing) and shows a balloon when the state flips.
  void setConnected(bool connected);

  bool present() const { return present_; }
  bool connected() const { return connected_; }
  std::vector<TrayMenuItem> menu() const { return trayMenu(connected_); }

 private:
  ShellNotify& shell_;
  bool present_ = false;
  bool connected_ = false;
};

}  // namespace tarlix::host
