#pragma once

// The host's tray icon on Linux: the notification-area seam of the host
// controller over whichever tray the desktop offers.

#include "tarlix/host/host_controller.h"
#include "tarlix/host/tray.h"
#include "tray_backend.h"

#include <QObject>

#include <memory>

namespace tarlix::linuxhost {

// The tray the desktop supports best: a StatusNotifierItem when a tray host
// reads them, else an icon in an X11 system tray; null without either.
std::unique_ptr<TrayBackend> makeTrayBackend(TrayEvents events);

class LinuxTray final : public QObject, public host::ShellNotify {
 public:
  explicit LinuxTray(host::HostController*& controller) : controller_(controller) {}
  bool addIcon(const host::TrayAppearance& appearance) override;
  void setVersion() override {}
  void modifyIcon(const host::TrayAppearance& appearance) override;
  void showBalloon(std::string_view title, std::string_view text) override;
  void deleteIcon() override;

 private:
  void updateMenu();
  host::HostController*& controller_;
  std::unique_ptr<TrayBackend> backend_;
};

}  // namespace tarlix::linuxhost
