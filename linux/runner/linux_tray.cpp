/*
 * Joins the controller to whichever tray backend could be created. Clicks and menu choices travel
 * from the backend through the TrayEvents callbacks to the controller, while icon, tip and menu
 * travel back through modifyIcon(). Without a backend the calls that update the icon do nothing.
 */
#include "linux_tray.h"

#include "host_icons.h"
#include "status_notifier_tray.h"
#include "xembed_tray.h"

#include <QDebug>
#include <QTimer>

namespace tarlix::linuxhost {

std::unique_ptr<TrayBackend> makeTrayBackend(TrayEvents events) {
  // The events are not moved here because the second attempt still needs them.
  if (auto tray = StatusNotifierTray::create(events)) {
    qInfo().noquote() << "[Tray] the icon is a status notifier item";
    return tray;
  }
  if (auto tray = XEmbedTray::create(events)) {
    qInfo().noquote() << "[Tray] the icon is in the X11 system tray";
    return tray;
  }
  return nullptr;
}

bool LinuxTray::addIcon(const host::TrayAppearance& appearance) {
  TrayEvents events;
  events.clicked = [this](TrayClick click) {
    // controller_ is a reference to the host's pointer, which is null before the controller exists
    // and again during destruction.
    if (!controller_) return;
    bool showMenu = false;
    const std::uint32_t message =
        click == TrayClick::Primary ? host::kTrayLeftButtonUp : host::kTrayLeftButtonDoubleClick;
    controller_->onTrayEvent(message, showMenu);
  };
  events.commandChosen = [this](std::uint32_t command) {
    // Acting on a command may rebuild this very menu; leave the menu first.
    QTimer::singleShot(0, this, [this, command] {
      if (controller_) controller_->onTrayCommand(command);
    });
  };
  // The menu is fetched again just before it opens, so it shows the controller's current entries.
  events.menuAboutToShow = [this] { updateMenu(); };
  backend_ = makeTrayBackend(std::move(events));
  if (!backend_) {
    qInfo().noquote() << "[Tray] no system tray is available";
    return false;
  }
  modifyIcon(appearance);
  return true;
}

void LinuxTray::modifyIcon(const host::TrayAppearance& appearance) {
  if (!backend_) return;
  backend_->setIcon(hostIcon(appearance.iconResource));
  backend_->setToolTip(QString::fromUtf8(appearance.tip));
  updateMenu();
}

void LinuxTray::updateMenu() {
  if (!backend_ || !controller_) return;
  backend_->setMenu(controller_->tray().menu());
}

void LinuxTray::showBalloon(std::string_view title, std::string_view text) {
  if (!backend_) return;
  qInfo().noquote() << "[Tray] notice:" << QString::fromUtf8(text);
  backend_->showMessage(QString::fromUtf8(title), QString::fromUtf8(text));
}

// Destroying the backend also drops the callbacks it holds.
void LinuxTray::deleteIcon() { backend_.reset(); }

}  // namespace tarlix::linuxhost
