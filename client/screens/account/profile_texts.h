#pragma once

// What the profile screen shows for a profile: the name, the provider and
// e-mail lines, the subscription label, and the rules of the avatar actions
// (seed, MIME type and file name of an uploaded photo).

#include <QDateTime>
#include <QString>

#include <optional>

#include "services/vpn_api.h"

namespace tarlix {

namespace profile_text {
inline const QString kTitle = QStringLiteral("Профиль");
inline const QString kDefaultName = QStringLiteral("Пользователь");
inline const QString kExpired = QStringLiteral("Истекла");
inline const QString kActive = QStringLiteral("Активна");
inline const QString kNameTooShort = QStringLiteral("Минимум 2 символа");
inline const QString kNameUpdated = QStringLiteral("Имя обновлено");
inline const QString kNameFailed = QStringLiteral("Не удалось обновить имя");
inline const QString kAvatarUpdated = QStringLiteral("Аватар обновлен");
inline const QString kAvatarFailed = QStringLiteral("Не удалось обновить аватар");
inline const QString kPhotoUpdated = QStringLiteral("Фото профиля обновлено");
inline const QString kPhotoFailed = QStringLiteral("Не удалось загрузить фото");
inline const QString kFileUnreadable = QStringLiteral("Не удалось прочитать файл");
inline const QString kFileTooLarge = QStringLiteral("Файл слишком большой (максимум 2 МБ)");
inline const QString kNotAnImage =
    QStringLiteral("Этот файл не похож на фото. Выберите изображение PNG, JPEG, WebP или GIF.");
}  // namespace profile_text

// "telegram" or "google" (lower case) from "auth_provider", else
// "last_auth_provider"; empty when neither is set.
QString profileProvider(const ProfileResponse& profile);
// "Вход через Telegram" / "Вход через Google"; empty for other providers.
QString profileProviderLine(const ProfileResponse& profile);
// display_name, else name, else e-mail (not for Telegram), else "Пользователь".
QString profileDisplayName(const ProfileResponse& profile);
// The e-mail under the name: only when the provider is not Telegram and
// both e-mail and name are set; else empty.
QString profileEmailLine(const ProfileResponse& profile);

// "Истекла", "Активна", "Активна (N мин.)", "Активна (N ч.)",
// "Активна (N дн.)" or "Активна (N дн. M ч.)" for the time left until
// `expiry` as seen at `now`.
QString subscriptionLabel(const QDateTime& expiry, const QDateTime& now);
bool subscriptionActive(const QDateTime& expiry, const QDateTime& now);

// The seed of a generated avatar: display name (else account id), "-", and
// `nowMs`.
QString avatarSeed(const ProfileResponse& profile, qint64 nowMs);
// The part of a path after its last backslash (a Windows path), else after
// its last slash.
QString avatarFileName(const QString& path);
// The profile picture's address as the avatar loads it: trimmed, and only an
// https address or plain http to a loopback host; anything else (a local
// file, another scheme) gives the empty text, so the default avatar shows.
QString shownPictureUrl(const std::optional<QString>& pictureUrl);

// "Tarlix v<version> (<build>)"; "Tarlix " alone while the version is unknown.
QString versionLine(const QString& version, qint64 build);

}  // namespace tarlix
