/*
 * Turns a bot link into an ordered list of launch attempts and runs them until one reports
 * success. If none does, or the list is empty, the link is handed to the copier instead. The
 * launcher and the copier can both be replaced, so the order of attempts does not depend on how
 * the desktop opens links.
 */
#include "services/bot_link_opener.h"

#include "app_build_config.h"
#include "services/external_links.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>
#include <QUrlQuery>

namespace tarlix {

namespace {
QString messengerScheme() { return QString::fromUtf8(build::kTelegramAppScheme).toLower(); }
}  // namespace

bool launchExternally(const QUrl& url, LaunchMode mode) {
  // The mode matters for web links only; a link with the messenger's scheme opens the same way in
  // both modes.
  switch (classifyExternalLink(url, messengerScheme())) {
    case ExternalLinkKind::web:
      if (mode == LaunchMode::externalNonBrowserApplication) return false;
      return openExternalLink(url);
    case ExternalLinkKind::messengerApp:
      return openExternalLink(url);
    case ExternalLinkKind::refused:
      break;
  }
  return false;
}

QList<QPair<QUrl, LaunchMode>> telegramLaunchAttempts(const QString& botLink) {
  QList<QPair<QUrl, LaunchMode>> attempts;
  const QUrl link(botLink.trimmed(), QUrl::StrictMode);
  // Text without a scheme, such as "somebot", still parses as a relative url, hence the second
  // test. The empty list sends open() straight to the copy.
  if (!link.isValid() || link.scheme().isEmpty()) return attempts;

  const QString host = link.host().toLower();
  const bool messengerHost = !host.isEmpty() && (host == QString::fromUtf8(build::kTelegramShortHost).toLower() ||
                                                 host == QString::fromUtf8(build::kTelegramLongHost).toLower());
  const QStringList segments = link.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (messengerHost && !segments.isEmpty()) {
    // A path of /somebot/x with start=abc becomes resolve?domain=somebot&start=abc: only the first
    // path segment and the start value are carried over.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("domain"), segments.first());
    const QString start = QUrlQuery(link).queryItemValue(QStringLiteral("start"), QUrl::FullyDecoded);
    if (!start.isEmpty()) query.addQueryItem(QStringLiteral("start"), start);
    QUrl deepLink;
    deepLink.setScheme(messengerScheme());
    deepLink.setHost(QStringLiteral("resolve"));
    deepLink.setQuery(query);
    attempts.append({deepLink, LaunchMode::externalNonBrowserApplication});
  }
  attempts.append({link, LaunchMode::externalNonBrowserApplication});
  attempts.append({link, LaunchMode::externalApplication});
  return attempts;
}

BotLinkOpener::BotLinkOpener(ExternalLauncher launch, Copier copy)
    : launch_(launch ? std::move(launch) : ExternalLauncher(launchExternally)), copy_(std::move(copy)) {
  if (!copy_) {
    copy_ = [](const QString& text) {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
  }
}

bool BotLinkOpener::open(const QString& botLink) const {
  for (const auto& [url, mode] : telegramLaunchAttempts(botLink)) {
    try {
      if (launch_(url, mode)) return true;
    } catch (...) {
      // The next attempt may work.
    }
  }
  // The link is copied as it was given, although the attempts used its trimmed form.
  copy_(botLink);
  return false;
}

}  // namespace tarlix
