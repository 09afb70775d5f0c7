#pragma once

// The tray icon as a StatusNotifierItem with a D-Bus menu (KDE, GNOME with
// AppIndicator support, most Wayland panels). The platform theme speaks the
// protocol; this class hands it the icon, the tip and the menu.

#include "tray_backend.h"

#include <QObject>

#include <memory>
#include <vector>

class QPlatformMenu;
class QPlatformMenuItem;
class QPlatformSystemTrayIcon;

namespace tarlix::linuxhost {

class StatusNotifierTray final : public QObject, public TrayBackend {
 public:
  // Null unless the platform theme offers such an icon and a tray host on
  // the session bus shows it.
  static std::unique_ptr<StatusNotifierTray> create(TrayEvents events);
  ~StatusNotifierTray() override;

  void setIcon(const QIcon& icon) override;
  void setToolTip(const QString& tip) override;
  void setMenu(const std::vector<host::TrayMenuItem>& items) override;
  void showMessage(const QString& title, const QString& text) override;

 private:
  StatusNotifierTray(std::unique_ptr<QPlatformSystemTrayIcon> icon, TrayEvents events);
  void clearMenu();

  TrayEvents events_;
  std::unique_ptr<QPlatformSystemTrayIcon> icon_;
  std::unique_ptr<QPlatformMenu> menu_;
  std::vector<std::unique_ptr<QPlatformMenuItem>> menuItems_;
  std::vector<host::TrayMenuItem> shownItems_;
};

}  // namespace tarlix::linuxhost
