#include "services/remote_fetch_rules.h"

#include <QHostAddress>
#include <QNetworkReply>

#include <memory>

namespace tarlix {

namespace {
// Marks a reply ended by a refused redirect.
const char* const kRefusedRedirectProperty = "tarlixRefusedRedirect";
}  // namespace

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

bool isHttpsOrLoopbackUrl(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

void askBeforeRedirects(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  // Images and installers come compressed already; asking for them as they
  // are keeps the toolkit's decoder out of a redirected exchange (Qt 6.4's
  // brotli decoder can crash on a reply that followed a redirect).
  request.setRawHeader("Accept-Encoding", "identity");
}

void answerRedirects(QNetworkReply* reply, RedirectCheck allowed) {
  // The redirects allowed so far; no more than kMaxRedirects are allowed.
  auto followed = std::make_shared<int>(0);
  QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, followed, allowed = std::move(allowed)](
                                                                 const QUrl& target) {
    const QUrl from = reply->url();
    if (++*followed <= kMaxRedirects && allowed(from, from.resolved(target))) {
      emit reply->redirectAllowed();
      return;
    }
    reply->setProperty(kRefusedRedirectProperty, true);
    reply->abort();
  });
}

bool redirectWasRefused(const QNetworkReply& reply) { return reply.property(kRefusedRedirectProperty).toBool(); }

}  // namespace tarlix
