/*
 * Searches an 8-bit grey copy of the picture for QR codes with ZXing and returns the texts of the
 * valid results.
 */
#include "scanner/qr_decode.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

namespace tarlix {

QStringList decodeQrCodes(const QImage& image) {
  QStringList texts;
  if (image.isNull()) return texts;
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  // The view only points into gray, which must outlive the read. Rows may be padded, so the stride
  // is passed explicitly.
  const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                              static_cast<int>(gray.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    texts.append(QString::fromStdString(result.text()));
  }
  return texts;
}

}  // namespace tarlix
