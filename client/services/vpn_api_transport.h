#pragma once

// The service client's HTTP transport: joins the base URL and a path, builds
// requests with the client's limits and headers, runs one exchange within
// the time limit, decodes and parses the answer and maps every failure to
// VpnApiException:
//   - the base URL check before sending: "insecure_base_url" (no status);
//   - transport failures: "timeout", "network_error", "dns_lookup_failed"
//     (no status);
//   - unreadable answers: "invalid_json" (with the status);
//   - error answers: the service's own "error" code, else "http_<status>".
//
// Lifetime: a transport is always owned by a std::shared_ptr (create()), and
// every request holds a strong reference to it until it ends. A request that
// is still running when its last other owner lets go finishes on an intact
// transport.

#include "services/vpn_json.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tarlix {

// The service client's log lines ("tarlix.api"): QT_LOGGING_RULES=
// "tarlix.api.debug=true" turns the per-request detail on or off on its own.
// Lines name the verb, the path without its query and the outcome; never a
// token, a code or a body.
Q_DECLARE_LOGGING_CATEGORY(lcApi)

class VpnApiTransport : public std::enable_shared_from_this<VpnApiTransport> {
 public:
  // Time limit of one whole exchange, from sending to the complete answer.
  static constexpr std::chrono::milliseconds kExchangeTimeLimit{25000};
  // The client's own limits. Qt 6.4 has no connect time-out of its own: a
  // request during which no byte moves for this long (a connect that never
  // completes included) is aborted by the transfer time-out.
  static constexpr std::chrono::milliseconds kConnectTimeLimit{25000};
  // How long an idle pooled connection is kept (Qt keeps it 120 s unless
  // told). At most 6 connections per host is Qt's fixed pool size.
  static constexpr int kIdleConnectionSeconds = 15;

  // `client` is used when given (not owned; it must outlive the requests);
  // otherwise the shared client (setSharedClient), or one the transport
  // makes and owns. The base URL must be
  // https, or plain http to a loopback host; with any other base URL every
  // request fails with "insecure_base_url" before sending.
  static std::shared_ptr<VpnApiTransport> create(QString baseUrl, QString clientKey,
                                                 QNetworkAccessManager* client = nullptr,
                                                 std::chrono::milliseconds timeLimit = kExchangeTimeLimit);
  // From now on, transports made without a client on `client`'s thread use
  // `client` (not owned) instead of one of their own: one HTTP worker thread
  // and one connection cache for all of them. Transports made on another
  // thread keep their own. Null (or `client` destroyed) goes back to one per
  // transport. The application sets it once for the UI thread.
  static void setSharedClient(QNetworkAccessManager* client);
  ~VpnApiTransport();
  VpnApiTransport(const VpnApiTransport&) = delete;
  VpnApiTransport& operator=(const VpnApiTransport&) = delete;

  const QString& baseUrl() const { return baseUrl_; }
  const QString& clientKey() const { return clientKey_; }

  // Base URL (less one trailing "/") joined with the path ("/" added in
  // front when missing). A query in the path is kept as it is.
  QUrl url(const QString& path) const;
  // In order: content-type; x-client-key when the trimmed key is not empty;
  // authorization when the token is not empty (sent unchanged).
  QList<QPair<QByteArray, QByteArray>> jsonHeaders(const QString& token = {}) const;

  // An object answer of GET, POST or PATCH. A 2xx answer must be a JSON
  // object ("invalid_json" otherwise); any other status gives the answer's
  // "error" (else "http_<status>") and "message" (else "HTTP <status> from
  // <path>").
  QCoro::Task<Json> getJsonMap(QString path, QString token = {});
  QCoro::Task<Json> postJson(QString path, Json body, QString token = {});
  QCoro::Task<Json> patchJson(QString path, Json body, QString token);
  // A list answer of GET: any status but 2xx is "http_<status>"; a 2xx
  // answer must be a JSON list.
  QCoro::Task<Json> getJsonList(QString path, QString token = {});
  // DELETE with a JSON body: success for 2xx (body ignored), otherwise the
  // answer's "error" (or "http_<status>") with the message "HTTP <status>".
  QCoro::Task<void> deleteJson(QString path, Json body, QString token);

  // "dns_lookup_failed" for a failed host lookup, else "network_error"; the
  // message is the platform's error text, or a fixed text when it has none.
  static VpnApiException networkException(QNetworkReply::NetworkError error, const QString& errorText,
                                          const QString& path);
  // Whitespace runs folded to one blank, trimmed, at most 240 characters
  // (then "..." follows); "<empty>" for nothing.
  static QString responseSnippet(const QString& body);
  // Body text by the answer's content type: application/json without a
  // charset is UTF-8; a named charset when known; otherwise Latin-1.
  static QString decodeBody(const QByteArray& body, const QByteArray& contentType);
  // True for https, and for plain http to 127.0.0.1 (any 127/8), ::1 or
  // localhost.
  static bool isAllowedBaseUrl(const QString& baseUrl);
  // A request to `url` with the client's time limits, the same-origin
  // redirect policy and no headers yet.
  static QNetworkRequest buildRequest(const QUrl& url);

 private:
  // A whole answer: status, raw body and content type.
  struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
  };
  // Released with deleteLater: the last request may let go of the transport
  // while its own reply is still emitting `finished`.
  struct LaterDeleter {
    void operator()(QNetworkAccessManager* client) const;
  };

  VpnApiTransport(QString baseUrl, QString clientKey, QNetworkAccessManager* client,
                  std::chrono::milliseconds timeLimit);

  // Sends one request and waits for the whole answer within the time limit.
  // Callers hold a strong reference to the transport while it runs.
  QCoro::Task<Answer> exchange(QByteArray verb, QString path, std::optional<QByteArray> body, QString token);
  // The object-returning exchange shared by GET, POST and PATCH.
  QCoro::Task<Json> requestMap(QByteArray verb, QString path, std::optional<Json> body, QString token,
                               QString invalidPrefix);

  const QString baseUrl_;
  const QString clientKey_;
  const std::chrono::milliseconds timeLimit_;
  std::unique_ptr<QNetworkAccessManager, LaterDeleter> ownedClient_;
  QPointer<QNetworkAccessManager> client_;
};

}  // namespace tarlix
