// QR rendering and reading: what one renders, the other reads back.
#include "services/qr_codes.h"
#include "scanner/qr_decode.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace tarlix;

TEST(QrCodes, RenderedCodesReadBack) {
  // The samples cover lower case, a trailing space, Cyrillic, an emoji that takes two UTF-16
  // units, and a length that needs a larger symbol.
  const QString texts[] = {
      QStringLiteral("TARLIX:ABCdef1234"),
      QStringLiteral("tarlix: ABCdef1234 "),
      QStringLiteral("Код: привет 👋"),
      QString(300, QLatin1Char('x')),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const QImage image = renderQrCode(text);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(220, 220));
    EXPECT_EQ(decodeQrCodes(image), QStringList{text});
  }
}

TEST(QrCodes, QuietZoneIsWhiteAndModulesAreBlack) {
  const QImage image = renderQrCode(QStringLiteral("TARLIX:ABCdef1234"));
  for (int i = 0; i < 220; ++i) {
    // Bands 0 to 9 cover ten pixels on each side, 219 - 9 = 210 being the innermost on the far
    // edges, which leaves 200 by 200 for the modules.
    for (int band = 0; band < 10; ++band) {
      ASSERT_EQ(image.pixel(i, band), qRgb(255, 255, 255));
      ASSERT_EQ(image.pixel(band, i), qRgb(255, 255, 255));
      ASSERT_EQ(image.pixel(i, 219 - band), qRgb(255, 255, 255));
      ASSERT_EQ(image.pixel(219 - band, i), qRgb(255, 255, 255));
    }
  }
  // The top-left finder pattern starts right inside the quiet zone.
  EXPECT_EQ(image.pixel(10, 10), qRgb(0, 0, 0));
  for (int x = 0; x < 220; ++x) {
    for (int y = 0; y < 220; ++y) {
      const QRgb p = image.pixel(x, y);
      // A smoothed edge would give grey pixels and fail here.
      ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
    }
  }
}

TEST(QrCodes, SmallestVersionAtLevelL) {
  struct Case {
    int bytes;
    int width;  // 17 + 4 * version
  };
  // Byte-mode capacities at level L: version 1 holds 17 bytes, version 2 32.
  const Case cases[] = {{1, 21}, {17, 21}, {18, 25}, {32, 25}, {33, 29}};
  // Eighteen letters A would still fit version 1 in alphanumeric mode, so the expected width 25
  // (17 + 4 * 2) also pins byte mode.
  for (const Case& c : cases) EXPECT_EQ(encodeQrMatrix(QString(c.bytes, QLatin1Char('A'))).width, c.width) << c.bytes;
}

TEST(QrCodes, PicturesWithoutCodesGiveNothing) {
  EXPECT_TRUE(decodeQrCodes(QImage()).isEmpty());
  QImage blank(320, 240, QImage::Format_RGB32);
  blank.fill(Qt::gray);
  EXPECT_TRUE(decodeQrCodes(blank).isEmpty());
  EXPECT_TRUE(renderQrCode(QString()).isNull());
  // 8000 characters exceed what the largest QR version holds in any mode, so the result is a null
  // image.
  EXPECT_TRUE(renderQrCode(QString(8000, QLatin1Char('x'))).isNull());
}

TEST(QrCodes, CodeInsideALargerCameraPictureIsFound) {
  QImage frame(640, 480, QImage::Format_RGB32);
  frame.fill(QColor(90, 110, 120));
  QPainter painter(&frame);
  // The 220-pixel code ends at x 480 and y 360, wholly inside the frame.
  painter.drawImage(QPoint(260, 140), renderQrCode(QStringLiteral("TARLIX:CAMERA42")));
  painter.end();
  EXPECT_EQ(decodeQrCodes(frame), QStringList{QStringLiteral("TARLIX:CAMERA42")});
}
