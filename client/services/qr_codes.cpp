/*
 * Encodes text into a module matrix with libqrencode, then paints it into a square image; empty
 * text or a failed encoding gives a null image.
 */
#include "services/qr_codes.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace tarlix {

QrMatrix encodeQrMatrix(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QrMatrix matrix;
  if (bytes.isEmpty()) return matrix;
  // Eight-bit mode keeps the bytes as they are; version 0 picks the smallest
  // version that holds them.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                        QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) return matrix;
  matrix.width = code->width;
  matrix.modules.reserve(code->width * code->width);
  // Only the lowest bit is the colour; libqrencode uses the others for the module's role.
  for (int i = 0; i < code->width * code->width; ++i) matrix.modules.append((code->data[i] & 1) != 0);
  return matrix;
}

QImage renderQrCode(const QString& text, const QrRenderOptions& options) {
  const QrMatrix matrix = encodeQrMatrix(text);
  if (matrix.width == 0 || options.size <= 2 * options.quietZone) return {};
  QImage image(options.size, options.size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double inner = options.size - 2 * options.quietZone;
  // Rounding edges, not a module size, leaves no gaps: at the default size and width 21, edges 0,
  // 1 and 2 fall at 10, 20 and 29.
  auto edge = [&](int index) { return options.quietZone + qRound(index * inner / matrix.width); };
  for (int y = 0; y < matrix.width; ++y) {
    for (int x = 0; x < matrix.width; ++x) {
      if (!matrix.dark(x, y)) continue;
      // QRect includes both corner points, so 1 comes off the next module's edge.
      painter.fillRect(QRect(QPoint(edge(x), edge(y)), QPoint(edge(x + 1) - 1, edge(y + 1) - 1)), Qt::black);
    }
  }
  return image;
}

}  // namespace tarlix
