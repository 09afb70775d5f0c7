#pragma once

// What the client's downloads may reach, and how they follow redirects.
//
// Remote addresses must be https; plain http is accepted only to a loopback
// host (the local stand-in of the service). A redirect is followed only
// after its target has passed the same check (checked_redirect_reply.h), and
// a refused target ends the download before anything is sent to it.

#include <QString>
#include <QUrl>

#include <functional>

namespace tarlix {

// Redirects one request follows at most.
inline constexpr int kMaxRedirects = 5;

// "localhost" (any case), or an address in 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);
// https with a host, or http to a loopback host.
bool isHttpsOrLoopbackUrl(const QUrl& url);

// Whether a redirect from `from` to `to` (resolved against `from`) may be
// followed.
using RedirectCheck = std::function<bool(const QUrl& from, const QUrl& to)>;

}  // namespace tarlix
