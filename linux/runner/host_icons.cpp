#include "host_icons.h"

#include "tarlix/host/tray.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace tarlix::linuxhost {

QIcon hostIcon(int resource) {
  // Accent green for the application and the connected state, grey while
  // not connected.
  const QColor fill = resource == host::kTrayIdleIconResource ? QColor(0x8A, 0x94, 0x90) : QColor(0x0A, 0xD4, 0x7F);
  // A tray shows its icons at 16 to 48 pixels, even at double scale; the
  // window icon also serves task switchers, which show it at up to 128.
  // Every size is painted here and handed to the window system at once.
  constexpr int kLargestTraySize = 64;
  constexpr int kLargestWindowSize = 128;
  const int largest = resource == host::kAppIconResource ? kLargestWindowSize : kLargestTraySize;
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) {
    if (size > largest) break;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(23, 76, 55));
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    painter.setBrush(fill);
    const qreal inset = size * 0.22;
    painter.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace tarlix::linuxhost
