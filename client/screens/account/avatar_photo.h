#pragma once

// Turns a picked picture file into what the avatar upload sends: the bytes
// (scaled down to fit 1024 x 1024 when larger), the MIME type of the
// content (by its first bytes, not the file's name) and the file name. Everything is checked before any request.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarlix {

struct AvatarPhoto {
  QByteArray bytes;
  QString mimeType;
  QString fileName;
};

struct PreparedAvatarPhoto {
  std::optional<AvatarPhoto> photo;
  QString problem;  // the notice when there is no photo
};

// The most the upload sends.
inline constexpr qint64 kMaxAvatarUploadBytes = 2 * 1024 * 1024;
// Larger pictures are scaled to fit a square of this side.
inline constexpr int kMaxAvatarSide = 1024;
// Files beyond this are not even read (a scaled picture could not be made
// small enough in memory that is reasonable to spend).
inline constexpr qint64 kMaxAvatarSourceBytes = 32 * 1024 * 1024;

// The content's picture kind by its first bytes: "png", "jpeg", "gif",
// "webp", or empty for anything else.
QString sniffImageKind(const QByteArray& bytes);

// Reads and checks the file at `path`: an empty or unreadable file gives
// "Не удалось прочитать файл", a file that is not a PNG, JPEG, GIF or WebP
// picture a clear notice of its own, and more than 2 MiB to send "Файл
// слишком большой (максимум 2 МБ)".
PreparedAvatarPhoto prepareAvatarPhoto(const QString& path);

}  // namespace tarlix
