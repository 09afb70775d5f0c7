#pragma once

// Reading QR codes from a picture (ZXing); rendering them is
// services/qr_codes.h, which the core keeps.

#include <QImage>
#include <QStringList>

namespace tarlix {

// The texts of every QR code found in the picture; empty when there is none
// or the picture is null.
QStringList decodeQrCodes(const QImage& image);

}  // namespace tarlix
