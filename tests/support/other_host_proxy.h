#pragma once

// Stands in for "another host" in redirect tests. While a scope is alive,
// every request to a host other than loopback goes through `recorder` as the
// process's HTTP proxy (Qt never sends loopback requests through the
// application proxy), so the recorder sees, with its full address, each
// request that would have left for another host:
//
//   HttpTestServer service, otherHost;
//   OtherHostProxy proxy(otherHost);
//   service.on("GET", "/x", ... 302 to http://other.example/steal ...);
//   ... request service.baseUrl() + "/x" ...
//   EXPECT_TRUE(otherHost.requests().empty());

#include "http_test_server.h"

#include <QNetworkProxy>

namespace tarlix::test {

class OtherHostProxy {
 public:
  explicit OtherHostProxy(const HttpTestServer& recorder) {
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(recorder.port())));
  }
  ~OtherHostProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
  OtherHostProxy(const OtherHostProxy&) = delete;
  OtherHostProxy& operator=(const OtherHostProxy&) = delete;
};

}  // namespace tarlix::test
