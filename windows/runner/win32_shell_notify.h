#pragma once

// The notification-area icon on Windows (Shell_NotifyIconW). Holds the one
// icon record of the main window.

#include "tarlix/host/tray.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace tarlix::host {

class Win32ShellNotify : public ShellNotify {
 public:
  Win32ShellNotify();
  void setOwner(HWND window, HINSTANCE instance);

  bool addIcon(const TrayAppearance& appearance) override;
  void setVersion() override;
  void modifyIcon(const TrayAppearance& appearance) override;
  void showBalloon(std::string_view title, std::string_view text) override;
  void deleteIcon() override;

 private:
  void fill(const TrayAppearance& appearance);

  HINSTANCE instance_ = nullptr;
  NOTIFYICONDATAW record_;
};

}  // namespace tarlix::host
