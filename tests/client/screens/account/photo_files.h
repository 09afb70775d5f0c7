// Picture files for the avatar tests, written as a user's files would be.
#pragma once

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QString>
#include <QtEndian>

namespace tarlix::testing {

inline quint32 crc32Of(const QByteArray& data) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char ch : data) {
    crc ^= static_cast<quint8>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Noise (it does not compress) of the given size in pixels, written in
// `format` ("PNG", "JPEG"; JPEG at the highest quality).
inline QByteArray noisePicture(int width, int height, const char* format) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(42);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, QByteArray(format) == "JPEG" ? 100 : -1);
  return bytes;
}

inline QByteArray noisePng(int width, int height) { return noisePicture(width, height, "PNG"); }

// A 1 x 1 GIF picture (this build writes no GIF of its own).
inline QByteArray tinyGif() {
  static const char kGif[] =
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
      "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";
  return QByteArray(kGif, sizeof kGif - 1);
}

// `png` grown to exactly `total` bytes by a private chunk before its end
// chunk; readers skip such chunks. Empty when `png` is already too large.
inline QByteArray paddedPng(const QByteArray& png, qint64 total) {
  constexpr int kChunkOverhead = 12;
  const qint64 padding = total - png.size() - kChunkOverhead;
  if (padding < 0) return {};
  const qsizetype end = png.size() - kChunkOverhead;  // the IEND chunk
  QByteArray body = QByteArray("tlXp") + QByteArray(padding, 'x');
  QByteArray chunk(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(padding), chunk.data());
  chunk += body;
  QByteArray crc(4, '\0');
  qToBigEndian<quint32>(crc32Of(body), crc.data());
  chunk += crc;
  return png.left(end) + chunk + png.mid(end);
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace tarlix::testing
