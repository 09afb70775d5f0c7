/*
 * Hands the icon, tip, menu and messages to the tray icon object made by Qt's platform theme, and
 * passes that object's signals back through the optional TrayEvents callbacks. The factory yields
 * an object only when the theme has a usable icon; the constructor then initialises it and
 * attaches one menu that stays for life. Later menu changes replace the entries inside that menu,
 * and shownItems_ remembers what they were built from so that equal lists cost nothing.
 */
#include "status_notifier_tray.h"

#include <QGuiApplication>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformmenu.h>
#include <qpa/qplatformsystemtrayicon.h>
#include <qpa/qplatformtheme.h>

namespace tarlix::linuxhost {

std::unique_ptr<StatusNotifierTray> StatusNotifierTray::create(TrayEvents events) {
  QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
  if (!theme) return nullptr;
  std::unique_ptr<QPlatformSystemTrayIcon> icon(theme->createPlatformSystemTrayIcon());
  if (!icon || !icon->isSystemTrayAvailable()) return nullptr;
  return std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(icon), std::move(events)));
}

StatusNotifierTray::StatusNotifierTray(std::unique_ptr<QPlatformSystemTrayIcon> icon, TrayEvents events)
    : events_(std::move(events)), icon_(std::move(icon)) {
  // The menu is made and attached only after init(). Activation reasons other than the two below
  // are dropped.
  icon_->init();
  QObject::connect(icon_.get(), &QPlatformSystemTrayIcon::activated, this,
                   [this](QPlatformSystemTrayIcon::ActivationReason reason) {
                     if (!events_.clicked) return;
                     if (reason == QPlatformSystemTrayIcon::Trigger) events_.clicked(TrayClick::Primary);
                     if (reason == QPlatformSystemTrayIcon::DoubleClick) events_.clicked(TrayClick::Double);
                   });
  // The theme may return no menu: the icon then works without one and setMenu does nothing.
  menu_.reset(icon_->createMenu());
  if (menu_) {
    QObject::connect(menu_.get(), &QPlatformMenu::aboutToShow, this, [this] {
      if (events_.menuAboutToShow) events_.menuAboutToShow();
    });
    icon_->updateMenu(menu_.get());
  }
}

StatusNotifierTray::~StatusNotifierTray() {
  // Off the bus first, so that no tray host reads a menu being taken apart.
  icon_->cleanup();
  // Entries leave the menu while it still exists, then the menu goes, and the icon that created it
  // goes last.
  clearMenu();
  menu_.reset();
  icon_.reset();
}

void StatusNotifierTray::setIcon(const QIcon& icon) { icon_->updateIcon(icon); }

void StatusNotifierTray::setToolTip(const QString& tip) { icon_->updateToolTip(tip); }

void StatusNotifierTray::setMenu(const std::vector<host::TrayMenuItem>& items) {
  // The tray host may be reading the menu right now (it asks just before
  // opening it); an unchanged menu is left exactly as it is.
  if (!menu_ || items == shownItems_) return;
  clearMenu();
  for (const auto& item : items) {
    std::unique_ptr<QPlatformMenuItem> entry(menu_->createMenuItem());
    if (!entry) continue;
    entry->setIsSeparator(item.isSeparator());
    entry->setText(QString::fromStdString(item.text));
    entry->setEnabled(true);
    entry->setVisible(true);
    if (!item.isSeparator()) {
      // Copied by value because `item` refers into the caller's list, which may be gone when the
      // user clicks.
      const std::uint32_t command = item.command;
      QObject::connect(entry.get(), &QPlatformMenuItem::activated, this, [this, command] {
        if (events_.commandChosen) events_.commandChosen(command);
      });
    }
    // A null second argument appends, which keeps the order of the list. The menu gets a plain
    // pointer; menuItems_ owns the entry.
    menu_->insertMenuItem(entry.get(), nullptr);
    menuItems_.push_back(std::move(entry));
  }
  // Set last, since clearMenu() empties it; the next call compares against this.
  shownItems_ = items;
}

void StatusNotifierTray::showMessage(const QString& title, const QString& text) {
  icon_->showMessage(title, text, QIcon(), QPlatformSystemTrayIcon::Information, kTrayMessageMilliseconds);
}

void StatusNotifierTray::clearMenu() {
  for (auto& entry : menuItems_) {
    // Each entry is taken out of the menu before clear() below frees it, or the menu would keep a
    // dangling pointer.
    if (menu_) menu_->removeMenuItem(entry.get());
  }
  menuItems_.clear();
  shownItems_.clear();
}

}  // namespace tarlix::linuxhost
