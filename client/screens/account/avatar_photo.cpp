#include "screens/account/avatar_photo.h"

#include "screens/account/profile_texts.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace tarlix {

namespace {
constexpr int kJpegQuality = 90;

PreparedAvatarPhoto refused(const QString& problem) { return PreparedAvatarPhoto{std::nullopt, problem}; }

QString mimeTypeOf(const QString& kind) { return QStringLiteral("image/") + kind; }

// Writes the scaled picture in the format of its kind and names the MIME
// type of what was written. PNG and WebP keep their format; anything else,
// and a format this build cannot write (WebP without its plug-in), becomes
// JPEG.
std::optional<QByteArray> encode(const QImage& image, QString& mimeType) {
  QByteArray format = "jpeg";
  if (mimeType == mimeTypeOf(QStringLiteral("png"))) format = "png";
  if (mimeType == mimeTypeOf(QStringLiteral("webp"))) format = "webp";
  if (!QImageWriter::supportedImageFormats().contains(format)) format = "jpeg";
  mimeType = mimeTypeOf(QString::fromLatin1(format));
  QImage out = image;
  if (format == "jpeg" && image.hasAlphaChannel()) {
    // JPEG has no transparency: put the picture on white, not black.
    out = QImage(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (format == "jpeg") writer.setQuality(kJpegQuality);
  if (!writer.write(out)) return std::nullopt;
  return bytes;
}
}  // namespace

QString sniffImageKind(const QByteArray& bytes) {
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("png");
  if (bytes.startsWith("\xFF\xD8\xFF")) return QStringLiteral("jpeg");
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return QStringLiteral("gif");
  if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return QStringLiteral("webp");
  return {};
}

PreparedAvatarPhoto prepareAvatarPhoto(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return refused(profile_text::kFileUnreadable);
  if (info.size() > kMaxAvatarSourceBytes) return refused(profile_text::kFileTooLarge);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return refused(profile_text::kFileUnreadable);
  QByteArray bytes = file.readAll();
  if (bytes.isEmpty()) return refused(profile_text::kFileUnreadable);

  const QString kind = sniffImageKind(bytes);
  if (kind.isEmpty()) return refused(profile_text::kNotAnImage);

  // The type is what the content is, whatever the file's name says.
  AvatarPhoto photo{QByteArray(), mimeTypeOf(kind), avatarFileName(path)};
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  // A kind this build cannot decode (WebP without its plug-in) goes as it is.
  if (reader.canRead()) {
    const QImage image = reader.read();
    if (image.isNull()) return refused(profile_text::kNotAnImage);
    if (image.width() > kMaxAvatarSide || image.height() > kMaxAvatarSide) {
      const QImage scaled =
          image.scaled(kMaxAvatarSide, kMaxAvatarSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      const std::optional<QByteArray> encoded = encode(scaled, photo.mimeType);
      if (!encoded) return refused(profile_text::kFileUnreadable);
      bytes = *encoded;
    }
  }
  if (bytes.size() > kMaxAvatarUploadBytes) return refused(profile_text::kFileTooLarge);
  photo.bytes = bytes;
  return PreparedAvatarPhoto{photo, QString()};
}

}  // namespace tarlix
