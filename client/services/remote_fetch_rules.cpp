/*
 * Judges hosts and URLs by their text alone, with no name lookup; plain http falls back on the
 * loopback test.
 */
#include "services/remote_fetch_rules.h"

#include <QHostAddress>

namespace tarlix {

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  // A DNS name such as 127.0.0.1.example.com parses to a null address and is refused.
  return !address.isNull() && address.isLoopback();
}

bool isHttpsOrLoopbackUrl(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

}  // namespace tarlix
