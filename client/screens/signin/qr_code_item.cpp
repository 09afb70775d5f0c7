/*
 * Turns the text into an image once, when it changes, and stretches that stored image over the
 * item on each paint, so a resize needs no new encoding.
 */
#include "screens/signin/qr_code_item.h"

#include "services/qr_codes.h"

#include <QPainter>

namespace tarlix {

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void QrCodeItem::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  image_ = text_.isEmpty() ? QImage() : renderQrCode(text_);
  Q_EMIT textChanged();
  update();
}

void QrCodeItem::paint(QPainter* painter) {
  const QRectF area(0, 0, width(), height());
  painter->fillRect(area, Qt::white);
  // Without an image the item stays plain white.
  if (image_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawImage(area, image_);
}

}  // namespace tarlix
