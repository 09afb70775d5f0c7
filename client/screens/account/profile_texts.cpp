/*
 * Turns a profile and a subscription expiry into the strings of a profile screen. The functions
 * keep no state, and those that depend on time take it as an argument. Name, e-mail and provider
 * rules read their optional fields through one trimming helper, so a missing field and a blank one
 * count the same. The provider in turn decides whether the e-mail may appear at all.
 */
#include "screens/account/profile_texts.h"

#include "services/remote_fetch_rules.h"

#include <QUrl>

namespace tarlix {

namespace {
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kHoursPerDay = 24;

// Despite its name it can return empty text, which callers test for to move on to their next
// choice.
QString nonEmpty(const std::optional<QString>& text) {
  return text ? text->trimmed() : QString();
}
}  // namespace

QString profileProvider(const ProfileResponse& profile) {
  QString provider = nonEmpty(profile.authProvider);
  if (provider.isEmpty()) provider = nonEmpty(profile.lastAuthProvider);
  return provider.toLower();
}

QString profileProviderLine(const ProfileResponse& profile) {
  const QString provider = profileProvider(profile);
  if (provider == QLatin1String("telegram")) return QStringLiteral("Вход через Telegram");
  if (provider == QLatin1String("google")) return QStringLiteral("Вход через Google");
  return {};
}

QString profileDisplayName(const ProfileResponse& profile) {
  if (const QString name = nonEmpty(profile.displayName); !name.isEmpty()) return name;
  if (const QString name = nonEmpty(profile.name); !name.isEmpty()) return name;
  const QString email = nonEmpty(profile.email);
  if (!email.isEmpty() && profileProvider(profile) != QLatin1String("telegram")) return email;
  return profile_text::kDefaultName;
}

QString profileEmailLine(const ProfileResponse& profile) {
  if (profileProvider(profile) == QLatin1String("telegram")) return {};
  const QString email = nonEmpty(profile.email);
  // Without a name, profileDisplayName may already have fallen back to the e-mail, and this line
  // would repeat it.
  if (email.isEmpty() || nonEmpty(profile.name).isEmpty()) return {};
  return email;
}

bool subscriptionActive(const QDateTime& expiry, const QDateTime& now) { return expiry > now; }

QString subscriptionLabel(const QDateTime& expiry, const QDateTime& now) {
  if (expiry < now) return profile_text::kExpired;
  const qint64 seconds = now.secsTo(expiry);
  // All divisions cut down: 7100 s is 0 days and 1 hour, so the label shows 1 ч. and drops the
  // other 58 minutes.
  const qint64 days = seconds / (kSecondsPerHour * kHoursPerDay);
  const qint64 hours = seconds / kSecondsPerHour;
  if (days < 1) {
    if (hours > 0) return QStringLiteral("Активна (%1 ч.)").arg(hours);
    const qint64 minutes = seconds / kSecondsPerMinute;
    if (minutes < 1) return profile_text::kActive;
    return QStringLiteral("Активна (%1 мин.)").arg(minutes);
  }
  // hours covers the whole span, so full days come off: 183600 s is 51 hours and 2 days, which
  // leaves 3.
  const qint64 extraHours = hours - days * kHoursPerDay;
  if (extraHours < 1) return QStringLiteral("Активна (%1 дн.)").arg(days);
  return QStringLiteral("Активна (%1 дн. %2 ч.)").arg(days).arg(extraHours);
}

QString avatarSeed(const ProfileResponse& profile, qint64 nowMs) {
  const QString name = profile.displayName ? *profile.displayName : profile.accountId;
  return name + u'-' + QString::number(nowMs);
}

QString shownPictureUrl(const std::optional<QString>& pictureUrl) {
  const QString address = pictureUrl.value_or(QString()).trimmed();
  return isHttpsOrLoopbackUrl(QUrl(address)) ? address : QString();
}

QString avatarFileName(const QString& path) {
  // An absent separator gives -1, so the later of the two wins; with neither, mid(0) returns the
  // whole text.
  const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
  return path.mid(cut + 1);
}

QString versionLine(const QString& version, qint64 build) {
  const QString prefix = QStringLiteral("Tarlix ");
  if (version.trimmed().isEmpty()) return prefix;
  return prefix + u'v' + version.trimmed() + QStringLiteral(" (") + QString::number(build) + u')';
}

}  // namespace tarlix
