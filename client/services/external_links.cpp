/*
 * Sorts links into web, messenger and refused, and passes only the first two to the platform's
 * opener. The check has to come first, because openCheckedExternalLink() does not look at the
 * scheme again.
 */
#include "services/external_links.h"

#include "app_build_config.h"

namespace tarlix {

ExternalLinkKind classifyExternalLink(const QUrl& url, const QString& messengerScheme) {
  if (!url.isValid() || url.isRelative()) return ExternalLinkKind::refused;
  if (!url.userInfo().isEmpty()) return ExternalLinkKind::refused;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    return url.host().isEmpty() ? ExternalLinkKind::refused : ExternalLinkKind::web;
  }
  // An empty messenger scheme matches nothing, so openInDefaultBrowser(), which passes one, can
  // get only web or refused.
  const QString messenger = messengerScheme.trimmed().toLower();
  if (!messenger.isEmpty() && scheme == messenger) return ExternalLinkKind::messengerApp;
  return ExternalLinkKind::refused;
}

bool openExternalLink(const QUrl& url) {
  const QString messenger = QString::fromUtf8(build::kTelegramAppScheme);
  if (classifyExternalLink(url, messenger) == ExternalLinkKind::refused) return false;
  return openCheckedExternalLink(url);
}

}  // namespace tarlix
