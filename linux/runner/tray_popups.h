#pragma once

// The popups of the X11 tray icon, drawn with the desktop's palette and
// font: the context menu, and a bubble for the tip and for messages.

#include "tarlix/host/tray.h"

#include <QRasterWindow>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

namespace tarlix::linuxhost {

// Where a popup of `size` goes next to `anchor` (global coordinates): below
// it when it fits on the anchor's screen, else above, always on the screen.
QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& screen);

// Opened once: every menu gets a window of its own, which the X server
// gives the keyboard focus as it is first shown.
class TrayMenuPopup final : public QRasterWindow {
 public:
  TrayMenuPopup();
  // Called with the command of the item the user chose; the menu is closed.
  std::function<void(std::uint32_t command)> chosen;

  void popup(const std::vector<host::TrayMenuItem>& items, QPoint globalPos);
  // The item under a point of the window, or -1 (none, or a separator).
  int itemAt(QPoint pos) const;
  const std::vector<host::TrayMenuItem>& items() const { return items_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRect itemRect(int index) const;
  void moveHighlight(int step);
  void choose(int index);
  void dismiss();

  std::vector<host::TrayMenuItem> items_;
  std::vector<int> tops_;  // the top of each item, then the bottom of the last
  int highlighted_ = -1;
  bool grabbed_ = false;
};

class TrayBubble final : public QRasterWindow {
 public:
  TrayBubble();
  // Shows `title` (may be empty) over `text` next to `anchor` for `msecs`.
  void showNear(const QRect& anchor, const QString& title, const QString& text, int msecs);
  void dismiss();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString title_;
  QString text_;
  QRect titleRect_;
  QRect textRect_;
  QTimer hideTimer_;
};

}  // namespace tarlix::linuxhost
