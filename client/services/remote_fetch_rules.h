#pragma once

// What the client's downloads may reach, and how they follow redirects.
//
// Remote addresses must be https; plain http is accepted only to a loopback
// host (the local stand-in of the service). A redirect is followed only
// after its target has passed the same check: the request asks before each
// redirect, and a refused target ends the reply before anything is sent to
// it.

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace tarlix {

// Redirects one request follows at most.
inline constexpr int kMaxRedirects = 5;

// "localhost" (any case), or an address in 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);
// https with a host, or http to a loopback host.
bool isHttpsOrLoopbackUrl(const QUrl& url);

// The request asks before each redirect, at most kMaxRedirects of them.
void askBeforeRedirects(QNetworkRequest& request);

// Whether a redirect from `from` to `to` (resolved against `from`) may be
// followed.
using RedirectCheck = std::function<bool(const QUrl& from, const QUrl& to)>;

// Answers the redirect questions of `reply` (made from a request prepared
// with askBeforeRedirects) with `allowed`: an allowed target is followed, a
// refused one, or one more than kMaxRedirects, aborts the reply at once.
void answerRedirects(QNetworkReply* reply, RedirectCheck allowed);

// The reply was ended because a redirect target was refused.
bool redirectWasRefused(const QNetworkReply& reply);

}  // namespace tarlix
