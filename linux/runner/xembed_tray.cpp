#include "xembed_tray.h"

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

namespace tarlix::linuxhost {
namespace {

// The X11 platform plugin docks a window of this name in the system tray
// and draws it with the tray's visual. It is the name Qt's own tray icon
// gives its window.
constexpr char kTrayIconWindowName[] = "QSystemTrayIconSysWindow";
// The size a tray starts an icon with (the tray may resize it).
constexpr int kIconSize = 22;
// A tip shows after the pointer rests this long, and stays at most so long.
constexpr int kTipDelayMilliseconds = 700;
constexpr int kTipMilliseconds = 10000;

}  // namespace

// ---- icon window ------------------------------------------------------------

XEmbedIconWindow::XEmbedIconWindow() {
  setObjectName(QLatin1String(kTrayIconWindowName));
  setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
  setMinimumSize(QSize(kIconSize, kIconSize));
  resize(kIconSize, kIconSize);
}

void XEmbedIconWindow::setIcon(const QIcon& icon) {
  icon_ = icon;
  update();
}

void XEmbedIconWindow::paintEvent(QPaintEvent*) {
  // The backing store starts from the tray's background; only the icon is
  // drawn over it.
  QPainter painter(this);
  const QRect area(QPoint(), size());
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(area, Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  icon_.paint(&painter, area);
}

void XEmbedIconWindow::mousePressEvent(QMouseEvent* event) {
  if (pressed) pressed(event->button(), event->globalPosition().toPoint());
}

void XEmbedIconWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && doubleClicked) doubleClicked();
}

bool XEmbedIconWindow::event(QEvent* event) {
  if (hovered && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
    hovered(event->type() == QEvent::Enter);
  }
  return QRasterWindow::event(event);
}

// ---- tray -----------------------------------------------------------------

bool XEmbedTray::trayPresent() {
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!native || !screen || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  return native->nativeResourceForScreen(QByteArrayLiteral("traywindow"), screen) != nullptr;
}

std::unique_ptr<XEmbedTray> XEmbedTray::create(TrayEvents events) {
  // Asking for the tray also has the platform plugin follow it from now on.
  if (!trayPresent()) return nullptr;
  return std::unique_ptr<XEmbedTray>(new XEmbedTray(std::move(events)));
}

XEmbedTray::XEmbedTray(TrayEvents events) : events_(std::move(events)) {
  tipDelay_.setSingleShot(true);
  tipDelay_.setInterval(kTipDelayMilliseconds);
  QObject::connect(&tipDelay_, &QTimer::timeout, this, [this] {
    if (!tip_.isEmpty() && window_ && !(menu_ && menu_->isVisible())) {
      tipBubble_.showNear(iconGeometry(), QString(), tip_, kTipMilliseconds);
    }
  });
  // A tray that restarts (or a panel that comes and goes) is followed: the
  // icon docks again in the new one.
  QObject::connect(QGuiApplication::platformNativeInterface(), SIGNAL(systemTrayWindowChanged(QScreen*)), this,
                   SLOT(onTrayWindowChanged(QScreen*)));
  dock();
}

XEmbedTray::~XEmbedTray() = default;

void XEmbedTray::dock() {
  window_ = std::make_unique<XEmbedIconWindow>();
  window_->setIcon(icon_);
  window_->pressed = [this](Qt::MouseButton button, QPoint globalPos) { onPressed(button, globalPos); };
  window_->doubleClicked = [this] {
    if (events_.clicked) events_.clicked(TrayClick::Double);
  };
  window_->hovered = [this](bool inside) {
    if (inside) {
      tipDelay_.start();
    } else {
      tipDelay_.stop();
      tipBubble_.dismiss();
    }
  };
  window_->show();
}

void XEmbedTray::onTrayWindowChanged(QScreen*) {
  menu_.reset();
  tipBubble_.dismiss();
  messageBubble_.dismiss();
  window_.reset();
  if (trayPresent()) {
    qInfo().noquote() << "[Tray] the system tray changed; the icon docks again";
    dock();
  } else {
    qInfo().noquote() << "[Tray] the system tray went away";
  }
}

QRect XEmbedTray::iconGeometry() const {
  if (!window_) return {};
  return QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size());
}

void XEmbedTray::onPressed(Qt::MouseButton button, QPoint globalPos) {
  tipDelay_.stop();
  tipBubble_.dismiss();
  messageBubble_.dismiss();
  if (button == Qt::LeftButton) {
    if (events_.clicked) events_.clicked(TrayClick::Primary);
  } else if (button == Qt::RightButton) {
    if (events_.menuAboutToShow) events_.menuAboutToShow();
    menu_ = std::make_unique<TrayMenuPopup>();
    menu_->chosen = [this](std::uint32_t command) {
      if (events_.commandChosen) events_.commandChosen(command);
    };
    menu_->popup(items_, globalPos);
  }
}

void XEmbedTray::setIcon(const QIcon& icon) {
  icon_ = icon;
  if (window_) window_->setIcon(icon_);
}

void XEmbedTray::setToolTip(const QString& tip) { tip_ = tip; }

void XEmbedTray::setMenu(const std::vector<host::TrayMenuItem>& items) { items_ = items; }

void XEmbedTray::showMessage(const QString& title, const QString& text) {
  if (!window_) return;
  tipBubble_.dismiss();
  messageBubble_.showNear(iconGeometry(), title, text, kTrayMessageMilliseconds);
}

}  // namespace tarlix::linuxhost
