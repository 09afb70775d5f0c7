#pragma once

// The tray icon in an X11 system tray (XEmbed), for trays that do not read
// StatusNotifierItems. The platform plugin docks a window of a reserved
// name and draws it over the tray's background; this class draws the icon
// and brings its own menu, tip and message bubbles.

#include "tray_backend.h"
#include "tray_popups.h"

#include <QObject>
#include <QRasterWindow>
#include <QTimer>

#include <memory>
#include <vector>

class QScreen;

namespace tarlix::linuxhost {

// The window the tray embeds.
class XEmbedIconWindow final : public QRasterWindow {
 public:
  XEmbedIconWindow();
  void setIcon(const QIcon& icon);

  std::function<void(Qt::MouseButton, QPoint globalPos)> pressed;
  std::function<void()> doubleClicked;
  std::function<void(bool inside)> hovered;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QIcon icon_;
};

class XEmbedTray final : public QObject, public TrayBackend {
  Q_OBJECT

 public:
  // Whether an X11 system tray runs on the primary screen.
  static bool trayPresent();
  // Null without such a tray.
  static std::unique_ptr<XEmbedTray> create(TrayEvents events);
  ~XEmbedTray() override;

  void setIcon(const QIcon& icon) override;
  void setToolTip(const QString& tip) override;
  void setMenu(const std::vector<host::TrayMenuItem>& items) override;
  void showMessage(const QString& title, const QString& text) override;

  // The icon window (null while no tray is there) and the menu.
  XEmbedIconWindow* iconWindow() const { return window_.get(); }
  // The menu last opened (null before the first).
  TrayMenuPopup* menuPopup() const { return menu_.get(); }
  TrayBubble& messageBubble() { return messageBubble_; }

 private Q_SLOTS:
  void onTrayWindowChanged(QScreen* screen);

 private:
  explicit XEmbedTray(TrayEvents events);
  void dock();
  QRect iconGeometry() const;
  void onPressed(Qt::MouseButton button, QPoint globalPos);

  TrayEvents events_;
  QIcon icon_;
  QString tip_;
  std::vector<host::TrayMenuItem> items_;
  std::unique_ptr<XEmbedIconWindow> window_;
  std::unique_ptr<TrayMenuPopup> menu_;
  TrayBubble tipBubble_;
  TrayBubble messageBubble_;
  QTimer tipDelay_;
};

}  // namespace tarlix::linuxhost
