/*
 * Lays out, places and paints two small frameless windows: a menu and a message bubble. Both
 * measure their text first, fix the window to that size, and let popupPosition choose a place on
 * the screen around the anchor. The menu keeps the vertical layout in tops_, which painting and
 * hit testing share, and holds the mouse and keyboard from its first exposure until it is
 * dismissed. The bubble stores its text rectangles for painting and goes away on a click or when
 * its timer runs out.
 */
#include "tray_popups.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include <algorithm>

namespace tarlix::linuxhost {
namespace {

// Sizes of the menu and the bubble, in device-independent pixels.
constexpr int kFramePadding = 4;
constexpr int kItemHorizontalPadding = 16;
constexpr int kItemVerticalPadding = 5;
constexpr int kSeparatorHeight = 9;
constexpr int kMenuMinimumWidth = 160;
constexpr int kBubblePadding = 8;
constexpr int kBubbleTextWidth = 320;
constexpr int kBubbleTitleGap = 4;
constexpr int kGapToAnchor = 2;

// A point outside all screens falls back to the primary one. With no screen at all, the result is
// a single pixel at the point, which makes popupPosition put the popup's corner there.
QRect screenAround(QPoint point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(point, QSize(1, 1));
}

// Used both to measure and to paint the bubble's title, so that the two agree.
QFont boldFont() {
  QFont font = QGuiApplication::font();
  font.setBold(true);
  return font;
}

// A square frame: without a compositor a popup has no transparent corners.
void paintFrame(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border) {
  painter.fillRect(rect, fill);
  painter.setPen(border);
  painter.setBrush(Qt::NoBrush);
  // A one-pixel pen draws on the right and bottom edge past the given size, so the rectangle
  // shrinks by one: for a width of 100 the border covers columns 0 to 99.
  painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

}  // namespace

// QRect::bottom() and right() are the last pixel inside, hence the + 1 terms. On a screen 1080
// high, a one-pixel anchor at y 1070 and a popup 100 high give 1073 below, which would end at
// 1173, so it goes above at 1070 - 2 - 100 = 968.
QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& screen) {
  int y = anchor.bottom() + 1 + kGapToAnchor;
  if (y + size.height() > screen.bottom() + 1) y = anchor.top() - kGapToAnchor - size.height();
  int x = anchor.left();
  // The inner max keeps the upper limit from falling under the lower one, which std::clamp
  // requires. A popup larger than the screen therefore lines up with its left or top edge.
  x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
  y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
  return {x, y};
}

// ---- menu -----------------------------------------------------------------

TrayMenuPopup::TrayMenuPopup() {
  setFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
}

void TrayMenuPopup::popup(const std::vector<host::TrayMenuItem>& items, QPoint globalPos) {
  // An empty list shows nothing and leaves the window as it was.
  if (items.empty()) return;
  items_ = items;
  highlighted_ = -1;
  const QFontMetrics metrics(QGuiApplication::font());
  const int itemHeight = metrics.height() + 2 * kItemVerticalPadding;
  tops_.clear();
  int y = kFramePadding;
  int textWidth = 0;
  for (const auto& item : items_) {
    tops_.push_back(y);
    y += item.isSeparator() ? kSeparatorHeight : itemHeight;
    textWidth = std::max(textWidth, metrics.horizontalAdvance(QString::fromStdString(item.text)));
  }
  // The extra last entry lets itemRect() take the height of any item from its successor. With a
  // font 17 high, an item, a separator and an item give tops 4, 31, 40 and 67, and a window height
  // of 71.
  tops_.push_back(y);
  const QSize size(std::max(kMenuMinimumWidth, textWidth + 2 * kItemHorizontalPadding) + 2 * kFramePadding,
                   y + kFramePadding);
  // Equal minimum and maximum sizes pin the window to the computed size.
  setMinimumSize(size);
  setMaximumSize(size);
  resize(size);
  setPosition(popupPosition(QRect(globalPos, QSize(1, 1)), size, screenAround(globalPos)));
  show();
  requestActivate();
  update();
}

// `index` must lie between 0 and the last item. Rows span the full width inside the frame, so the
// space beside a text belongs to its item too.
QRect TrayMenuPopup::itemRect(int index) const {
  return QRect(kFramePadding, tops_[index], width() - 2 * kFramePadding, tops_[index + 1] - tops_[index]);
}

int TrayMenuPopup::itemAt(QPoint pos) const {
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    if (!items_[i].isSeparator() && itemRect(i).contains(pos)) return i;
  }
  return -1;
}

void TrayMenuPopup::paintEvent(QPaintEvent*) {
  const QPalette palette = QGuiApplication::palette();
  QPainter painter(this);
  paintFrame(painter, QRect(QPoint(), size()), palette.color(QPalette::Window), palette.color(QPalette::Mid));
  painter.setFont(QGuiApplication::font());
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const QRect rect = itemRect(i);
    if (items_[i].isSeparator()) {
      painter.setPen(palette.color(QPalette::Mid));
      // The line is centred in the separator's 9 pixels and inset by half the text padding, 8
      // pixels, on both sides.
      const int middle = rect.center().y();
      painter.drawLine(rect.left() + kItemHorizontalPadding / 2, middle, rect.right() - kItemHorizontalPadding / 2,
                       middle);
      continue;
    }
    const bool lit = i == highlighted_;
    if (lit) painter.fillRect(rect, palette.color(QPalette::Highlight));
    painter.setPen(palette.color(lit ? QPalette::HighlightedText : QPalette::WindowText));
    painter.drawText(rect.adjusted(kItemHorizontalPadding, 0, -kItemHorizontalPadding, 0),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, QString::fromStdString(items_[i].text));
  }
}

void TrayMenuPopup::exposeEvent(QExposeEvent* event) {
  QRasterWindow::exposeEvent(event);
  // A popup takes the pointer and the keyboard once it can be seen, so that a
  // click anywhere else or Escape closes it.
  if (isExposed() && !grabbed_) {
    // Later expose events find the flag set and do not grab again; dismiss() clears it when it
    // releases both grabs.
    grabbed_ = true;
    setMouseGrabEnabled(true);
    setKeyboardGrabEnabled(true);
  }
}

void TrayMenuPopup::mouseMoveEvent(QMouseEvent* event) {
  const int index = itemAt(event->position().toPoint());
  if (index != highlighted_) {
    highlighted_ = index;
    update();
  }
}

void TrayMenuPopup::mousePressEvent(QMouseEvent* event) {
  // While the mouse is grabbed, presses elsewhere arrive here too, with positions outside the
  // window. A press inside does nothing yet: the choice is made on release.
  if (!QRect(QPoint(), size()).contains(event->position().toPoint())) dismiss();
}

void TrayMenuPopup::mouseReleaseEvent(QMouseEvent* event) {
  const int index = itemAt(event->position().toPoint());
  // Releasing over a separator, the padding or outside leaves the menu open.
  if (index >= 0) choose(index);
}

void TrayMenuPopup::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      dismiss();
      break;
    case Qt::Key_Up:
      moveHighlight(-1);
      break;
    case Qt::Key_Down:
      moveHighlight(1);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (highlighted_ >= 0) choose(highlighted_);
      break;
    default:
      break;
  }
}

bool TrayMenuPopup::event(QEvent* event) {
  // Losing the focus to another window ends the menu as a click outside does.
  if (event->type() == QEvent::FocusOut && isVisible()) dismiss();
  // The highlight goes out when the pointer leaves, so Return then has nothing to choose.
  if (event->type() == QEvent::Leave && highlighted_ >= 0) {
    highlighted_ = -1;
    update();
  }
  return QRasterWindow::event(event);
}

// Moves to the next item that is not a separator, wrapping at both ends. With three items and a
// separator at 1, a step down from 0 tries 1, then lands on 2, and another wraps to 0. With
// nothing highlighted, down starts at the first item and up at the last. The loop is limited to
// one round, so a menu of separators alone ends it with the highlight unchanged.
void TrayMenuPopup::moveHighlight(int step) {
  const int count = static_cast<int>(items_.size());
  int index = highlighted_;
  for (int tries = 0; tries < count; ++tries) {
    index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
    if (!items_[index].isSeparator()) break;
  }
  if (index >= 0 && !items_[index].isSeparator() && index != highlighted_) {
    highlighted_ = index;
    update();
  }
}

void TrayMenuPopup::choose(int index) {
  // Read before the menu closes; the callback runs last, when the window is hidden and the grabs
  // are released.
  const std::uint32_t command = items_[index].command;
  dismiss();
  if (chosen) chosen(command);
}

void TrayMenuPopup::dismiss() {
  // Several events can lead here for one closing; the flag keeps the grabs from being released
  // twice.
  if (grabbed_) {
    setKeyboardGrabEnabled(false);
    setMouseGrabEnabled(false);
    grabbed_ = false;
  }
  highlighted_ = -1;
  hide();
}

// ---- bubble ---------------------------------------------------------------

TrayBubble::TrayBubble() {
  setFlags(Qt::ToolTip | Qt::FramelessWindowHint);
  hideTimer_.setSingleShot(true);
  QObject::connect(&hideTimer_, &QTimer::timeout, this, [this] { dismiss(); });
}

void TrayBubble::showNear(const QRect& anchor, const QString& title, const QString& text, int msecs) {
  title_ = title;
  text_ = text;
  const QFontMetrics titleMetrics(boldFont());
  const QFontMetrics textMetrics(QGuiApplication::font());
  // Only the width limits the text: it wraps at 320 pixels, and the measured height may grow past
  // the zero given here.
  const QRect bounds(0, 0, kBubbleTextWidth, 0);
  titleRect_ = title_.isEmpty() ? QRect() : titleMetrics.boundingRect(bounds, Qt::TextWordWrap, title_);
  textRect_ = textMetrics.boundingRect(bounds, Qt::TextWordWrap, text_);
  const int gap = title_.isEmpty() ? 0 : kBubbleTitleGap;
  titleRect_.moveTopLeft(QPoint(kBubblePadding, kBubblePadding));
  // With a title 17 high the text starts at 8 + 17 + 4 = 29. Without one, the empty rectangle has
  // height 0 and the gap is 0, so the text starts at 8.
  textRect_.moveTopLeft(QPoint(kBubblePadding, kBubblePadding + titleRect_.height() + gap));
  const QSize size(std::max(titleRect_.width(), textRect_.width()) + 2 * kBubblePadding,
                   textRect_.bottom() + 1 + kBubblePadding);
  setMinimumSize(size);
  setMaximumSize(size);
  resize(size);
  setPosition(popupPosition(anchor, size, screenAround(anchor.center())));
  show();
  update();
  // Starting a running timer restarts it, so a new message gets its full time even when it
  // replaces one still showing.
  hideTimer_.start(msecs);
}

void TrayBubble::dismiss() {
  // After a click the pending timeout has nothing left to close.
  hideTimer_.stop();
  hide();
}

void TrayBubble::paintEvent(QPaintEvent*) {
  const QPalette palette = QGuiApplication::palette();
  QPainter painter(this);
  paintFrame(painter, QRect(QPoint(), size()), palette.color(QPalette::ToolTipBase), palette.color(QPalette::Mid));
  painter.setPen(palette.color(QPalette::ToolTipText));
  if (!title_.isEmpty()) {
    painter.setFont(boldFont());
    // Font and wrap flag must match those used for measuring in showNear(), or the lines would
    // break differently from the stored rectangle.
    painter.drawText(titleRect_, Qt::TextWordWrap, title_);
  }
  painter.setFont(QGuiApplication::font());
  painter.drawText(textRect_, Qt::TextWordWrap, text_);
}

void TrayBubble::mousePressEvent(QMouseEvent*) { dismiss(); }

}  // namespace tarlix::linuxhost
