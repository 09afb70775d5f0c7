// What a picked file turns into before the upload, with real files.
#include "screens/account/avatar_photo.h"
#include "screens/account/profile_texts.h"

#include "photo_files.h"

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarlix {
namespace {
using namespace testing;

// Writes made-up bytes to a temporary folder, passes the path to prepareAvatarPhoto() and checks
// that the result holds either a photo to send or a problem text. Small pictures must come back
// byte for byte, large ones scaled under the upload limit, and anything unreadable or undecodable
// refused. The content decides the type throughout, so many files carry a misleading name on
// purpose. The last test also calls sniffImageKind() directly on bare signatures.
class AvatarPhotoTest : public ::testing::Test {
 protected:
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(AvatarPhotoTest, SizeLimitIsOnTheBytesSent) {
  const QByteArray png = noisePng(700, 700);
  // Padding can only add bytes, so the plain picture has to start below the limit.
  ASSERT_LT(png.size(), kMaxAvatarUploadBytes);
  const QByteArray exact = paddedPng(png, kMaxAvatarUploadBytes);
  ASSERT_EQ(exact.size(), kMaxAvatarUploadBytes);
  ASSERT_FALSE(QImage::fromData(exact).isNull()) << "the padded file must still be a picture";

  const PreparedAvatarPhoto accepted = prepareAvatarPhoto(file("PHOTO.PNG", exact));
  ASSERT_TRUE(accepted.photo.has_value()) << accepted.problem.toStdString();
  EXPECT_EQ(accepted.photo->bytes, exact) << "a picture that fits is sent as it is";
  EXPECT_EQ(accepted.photo->mimeType, QStringLiteral("image/png"));
  EXPECT_EQ(accepted.photo->fileName, QStringLiteral("PHOTO.PNG"));

  // The same picture with one byte more. Its sides of 700 are already below the 1024 that the next
  // test scales to, and it is refused instead of being scaled.
  const PreparedAvatarPhoto refused = prepareAvatarPhoto(file("big.png", paddedPng(png, kMaxAvatarUploadBytes + 1)));
  EXPECT_FALSE(refused.photo.has_value());
  EXPECT_EQ(refused.problem, profile_text::kFileTooLarge);
}

TEST_F(AvatarPhotoTest, LargePicturesAreScaledToFit) {
  // 3000 x 1500 of noise is far above the limit as it is; scaled it fits.
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* mime;
    const char* format;
  } cases[] = {{"wide.png", noisePng(3000, 1500), "image/png", "png"},
               {"wide.jpg", noisePicture(3000, 1500, "JPEG"), "image/jpeg", "jpeg"},
               // A PNG named like a JPEG stays a PNG.
               {"named.jpg", noisePng(3000, 1500), "image/png", "png"}};
  for (const Case& c : cases) {
    // Guards the test data: a picture under the limit would be sent unchanged and would not show
    // the scaling.
    ASSERT_GT(c.bytes.size(), kMaxAvatarUploadBytes) << c.name;
    const PreparedAvatarPhoto prepared = prepareAvatarPhoto(file(QString::fromUtf8(c.name), c.bytes));
    ASSERT_TRUE(prepared.photo.has_value()) << c.name << ": " << prepared.problem.toStdString();
    EXPECT_EQ(prepared.photo->mimeType, QString::fromUtf8(c.mime)) << c.name;
    EXPECT_LE(prepared.photo->bytes.size(), kMaxAvatarUploadBytes) << c.name;
    // QBuffer needs a modifiable array that outlives the reader, and `prepared` is const, hence
    // the copy.
    QByteArray bytes = prepared.photo->bytes;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // The format is detected from the encoded bytes, so this catches a picture whose content does
    // not match the MIME type checked above.
    EXPECT_EQ(reader.format(), QByteArray(c.format)) << c.name;
    // The longer side becomes 1024 and the ratio stays: 1500 * 1024 / 3000 = 512.
    EXPECT_EQ(reader.size(), QSize(1024, 512)) << c.name;
  }
}

TEST_F(AvatarPhotoTest, FilesThatAreNoPictureGetAClearNotice) {
  struct Case {
    const char* name;
    QByteArray bytes;
    // An empty file counts as unreadable, not as a wrong type. The JPEG case starts with a real
    // signature, so a signature alone is not enough to pass.
    QString problem;
  } cases[] = {
      {"empty.png", QByteArray(), profile_text::kFileUnreadable},
      {"notes.png", QByteArray("just some text, not a picture"), profile_text::kNotAnImage},
      {"broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 broken", 12), profile_text::kNotAnImage},
      {"icon.bmp", QByteArray("BM") + QByteArray(64, '\0'), profile_text::kNotAnImage},
  };
  for (const Case& c : cases) {
    const PreparedAvatarPhoto prepared = prepareAvatarPhoto(file(QString::fromUtf8(c.name), c.bytes));
    EXPECT_FALSE(prepared.photo.has_value()) << c.name;
    EXPECT_EQ(prepared.problem, c.problem) << c.name;
  }
  EXPECT_EQ(prepareAvatarPhoto(dir.filePath("missing.png")).problem, profile_text::kFileUnreadable);
  // A folder exists but cannot be read as a file, so it gets the same text as a missing one.
  EXPECT_EQ(prepareAvatarPhoto(dir.path()).problem, profile_text::kFileUnreadable);
}

// The MIME type sent is the content's, whatever the file is called: a GIF
// named ".png" goes as a GIF.
TEST_F(AvatarPhotoTest, TypeComesFromTheContentNotTheName) {
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* mime;
  } cases[] = {
      {"avatar.png", tinyGif(), "image/gif"},
      {"PHOTO.GIF", noisePng(8, 8), "image/png"},
      {"me.webp", noisePicture(8, 8, "JPEG"), "image/jpeg"},
      {"noextension", tinyGif(), "image/gif"},
  };
  for (const Case& c : cases) {
    const PreparedAvatarPhoto prepared = prepareAvatarPhoto(file(QString::fromUtf8(c.name), c.bytes));
    ASSERT_TRUE(prepared.photo.has_value()) << c.name << ": " << prepared.problem.toStdString();
    EXPECT_EQ(prepared.photo->mimeType, QString::fromUtf8(c.mime)) << c.name;
    EXPECT_EQ(prepared.photo->bytes, c.bytes) << c.name << ": a small picture goes as it is";
    // The name is kept even where it contradicts the type: "avatar.png" goes out as image/gif.
    EXPECT_EQ(prepared.photo->fileName, QString::fromUtf8(c.name));
  }
}

TEST_F(AvatarPhotoTest, KindsByContent) {
  EXPECT_EQ(sniffImageKind(noisePng(2, 2)), QStringLiteral("png"));
  EXPECT_EQ(sniffImageKind(QByteArray("GIF89a....")), QStringLiteral("gif"));
  // The length is given because the size field holds zero bytes, at which a plain C string would
  // end after 5 bytes. The 16 bytes are "RIFF", four of size, "WEBP" and "VP8 ".
  EXPECT_EQ(sniffImageKind(QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)), QStringLiteral("webp"));
  // WAV shares the RIFF start, so the kind depends on the name at bytes 8 to 11; an unknown one
  // gives an empty string.
  EXPECT_EQ(sniffImageKind(QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16)), QString());
  // A WebP this build cannot decode still goes, named by its file.
  const QByteArray webp("RIFF\x1a\0\0\0WEBPVP8 \x0e\0\0\0 some payload", 34);
  const PreparedAvatarPhoto prepared = prepareAvatarPhoto(file("me.webp", webp));
  // The outcome depends on the image plugins Qt finds at run time. Where one reads WebP, this
  // made-up payload would really be decoded, so nothing is checked then.
  if (!QImageReader::supportedImageFormats().contains("webp")) {
    ASSERT_TRUE(prepared.photo.has_value());
    EXPECT_EQ(prepared.photo->mimeType, QStringLiteral("image/webp"));
  }
}

}  // namespace
}  // namespace tarlix
