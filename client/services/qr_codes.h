#pragma once

// QR codes: rendering a text as a printable code. Reading them back is the
// camera scanner's (scanner/qr_decode.h), loaded only with that module.

#include <QImage>
#include <QString>
#include <QStringList>

namespace tarlix {

struct QrRenderOptions {
  int size = 220;        // width and height of the picture
  int quietZone = 10;    // white margin around the modules
};

// The text as a QR code (UTF-8 bytes, error correction level L, the
// smallest version that holds it): black square modules on white. A null
// image when the text does not fit into any version.
QImage renderQrCode(const QString& text, const QrRenderOptions& options = {});

// The module matrix of the code for `text` (row by row, true is dark), and
// its width; empty when the text does not fit.
struct QrMatrix {
  int width = 0;
  QList<bool> modules;
  bool dark(int x, int y) const { return modules.value(y * width + x); }
};
QrMatrix encodeQrMatrix(const QString& text);

}  // namespace tarlix
