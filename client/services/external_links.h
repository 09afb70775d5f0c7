#pragma once

// Links the client hands to other programs: the browser for sign-in pages,
// the website and the bot, the messenger's own app for its deep links.
//
// The client runs with raised rights (it arms the kill switch), so a link is
// never opened with them: on Windows an elevated client asks the desktop
// shell to open it, which starts the browser with the signed-in user's normal
// rights; on Linux a client started through sudo or pkexec opens it as the
// user who started it. Only http, https and the messenger's scheme are
// opened; everything else (file:, javascript:, custom handlers) is refused.

#include <QString>
#include <QUrl>

#include <optional>
#include <string>

#include <sys/types.h>

namespace tarlix {

enum class ExternalLinkKind {
  web,           // http or https with a host
  messengerApp,  // the messenger's deep-link scheme
  refused,
};

// What kind of link `url` is; `messengerScheme` is the messenger's scheme
// ("tg"), compared without case. Links with a user name or password in them
// are refused (they are a known way to disguise a link's real host).
ExternalLinkKind classifyExternalLink(const QUrl& url, const QString& messengerScheme);

// Opens a web or messenger link without the client's raised rights. False
// when the link is refused or the desktop could not open it.
bool openExternalLink(const QUrl& url);

// The platform's half of openExternalLink, for a link already classified.
bool openCheckedExternalLink(const QUrl& url);

#ifndef _WIN32
// The user a root client should open links as: SUDO_UID, else PKEXEC_UID,
// when it is a plain number naming an existing user other than root.
std::optional<uid_t> invokingUserOf(const char* sudoUid, const char* pkexecUid);

// Runs `program url` as `uid` (its groups, home and name), detached from the
// client; the link is one argument, no shell is involved. True when the
// program was started.
bool runLinkOpenerAs(uid_t uid, const std::string& program, const std::string& url);
#endif

}  // namespace tarlix
