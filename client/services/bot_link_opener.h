#pragma once

// Opening a messenger bot link, shared by the sign-in screen and the account
// screens: the messenger's own deep link first, then the link in another
// application, then in the browser; when nothing opens it, the link goes to
// the clipboard so the user can paste it.

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

namespace tarlix {

// How another application is asked to open a link.
enum class LaunchMode {
  externalNonBrowserApplication,  // an application that handles the link, never a browser
  externalApplication,            // any application, the default browser included
};
using ExternalLauncher = std::function<bool(const QUrl& url, LaunchMode mode)>;

// The desktop launcher: http and https links and the messenger's own scheme
// only. A web link cannot be routed past the browser here, so a
// non-browser launch of a web link reports false.
bool launchExternally(const QUrl& url, LaunchMode mode);

// The launch attempts for a bot link, in order: the messenger's deep link
// (for its public web-link hosts only), the link in a non-browser
// application, the link in any application. Empty when the link does not
// parse.
QList<QPair<QUrl, LaunchMode>> telegramLaunchAttempts(const QString& botLink);

class BotLinkOpener {
 public:
  using Copier = std::function<void(const QString&)>;

  // Empty members get the desktop launcher and the system clipboard.
  explicit BotLinkOpener(ExternalLauncher launch = {}, Copier copy = {});

  // True when one attempt opened the link. Otherwise (also for a link that
  // does not parse) the link is copied to the clipboard and false returned;
  // the caller tells the user.
  bool open(const QString& botLink) const;

 private:
  ExternalLauncher launch_;
  Copier copy_;
};

}  // namespace tarlix
