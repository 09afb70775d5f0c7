// The icon provider's ids: "<name>/<colour>", anything else a null image.
#include "ui_images.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace tarlix {
namespace {

TEST(IconImageProvider, DrawsKnownIconsAndRefusesMalformedIds) {
  struct Case {
    const char* id;
    bool drawn;
  } cases[] = {
      {"check/0ad47f", true},
      {"check/800ad47f", true},     // with alpha
      {"check/0AD47F", true},       // upper-case digits
      {"arrow-left/ffffff", true},  // a dash in the name
      {"check/0ad47", false},       // colour too short
      {"check/0ad47f0", false},     // seven digits
      {"check/0ad47g", false},      // not hex
      {"check/", false},
      {"Check/0ad47f", false},      // names are lower case
      {"../check/0ad47f", false},
      {"check.svg/0ad47f", false},
      {"no-such-icon/0ad47f", false},
      {"", false},
  };
  IconImageProvider provider;
  const QString tooLong = QString(41, u'a') + QStringLiteral("/ffffff");
  EXPECT_TRUE(provider.requestImage(tooLong, nullptr, QSize(16, 16)).isNull());
  for (const Case& c : cases) {
    QSize size;
    const QImage image = provider.requestImage(QString::fromUtf8(c.id), &size, QSize(24, 24));
    EXPECT_EQ(!image.isNull(), c.drawn) << c.id;
    if (c.drawn) EXPECT_EQ(size, QSize(24, 24)) << c.id;
  }
}

}  // namespace
}  // namespace tarlix
