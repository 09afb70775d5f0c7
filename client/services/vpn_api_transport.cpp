/*
 * Sends service requests over Qt's network access manager and turns each outcome into parsed JSON
 * or a VpnApiException. The GET, POST and PATCH calls for objects go through requestMap; the list
 * and DELETE calls use exchange directly, because they judge error answers differently. exchange
 * checks the target, sends, waits and returns any answer that arrived, 4xx and 5xx included, so
 * judging the status is left to its callers. The network client is chosen once, in the
 * constructor, where the mutex-guarded shared pointer is read. Waiting relies on the event loop of
 * the client's thread.
 */
#include "services/vpn_api_transport.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QThread>
#include <QStringDecoder>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <mutex>
#include <utility>

namespace tarlix {

Q_LOGGING_CATEGORY(lcApi, "tarlix.api")

namespace {

// Parsed JSON, or a discarded value when the text is no JSON.
// Answers nested too deeply count as no JSON.
Json parseJson(const QString& text) {
  // A discarded value stands for failure, so callers must test is_discarded() before using the
  // result.
  return json::parseBounded(text.toStdString()).value_or(Json(Json::value_t::discarded));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

QString statusCode(int status) { return QStringLiteral("http_%1").arg(status); }

QByteArray encodeBody(const Json& body) {
  // Compact output with UTF-8 left unescaped. The replace handler turns invalid UTF-8 into U+FFFD;
  // with the default handler dump() would throw instead.
  return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

// The path as it may appear in the log: without its query, which can carry
// identifiers of the account's payments.
QString loggedPath(const QString& path) { return path.section(QLatin1Char('?'), 0, 0); }

// The access manager that transports made without one share, on its own
// thread (setSharedClient); transports may be made on any thread.
std::mutex g_sharedClientMutex;
// A QPointer, so a destroyed client reads as null and later transports fall back to one of their
// own.
QPointer<QNetworkAccessManager> g_sharedClient;

QNetworkAccessManager* sharedClientOf(QThread* thread) {
  const std::lock_guard lock(g_sharedClientMutex);
  QNetworkAccessManager* shared = g_sharedClient.data();
  // A network access manager may be used only from the thread it lives in, so a transport made on
  // another thread gets null here and creates its own.
  return shared && shared->thread() == thread ? shared : nullptr;
}

// Deletes a reply once the exchange is over, aborting it when it still runs.
class ReplyGuard {
 public:
  // exchange creates the guard right after sending, so cleanup happens on return, on a throw and
  // when a suspended coroutine is destroyed. The QPointer makes it do nothing if the reply has
  // already been deleted, for instance along with its manager.
  explicit ReplyGuard(QNetworkReply* reply) : reply_(reply) {}
  ~ReplyGuard() {
    if (!reply_) return;
    if (reply_->isRunning()) reply_->abort();
    // Not a plain delete: the coroutine can be resumed from inside the reply's own finished
    // signal, and the reply must outlive that emission.
    reply_->deleteLater();
  }
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;

 private:
  QPointer<QNetworkReply> reply_;
};

bool isTransportFailure(QNetworkReply::NetworkError error) {
  // Connection-level (1-99) and proxy (101-199) failures; the other error
  // families describe answers that did arrive.
  return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void VpnApiTransport::LaterDeleter::operator()(QNetworkAccessManager* client) const { client->deleteLater(); }

std::shared_ptr<VpnApiTransport> VpnApiTransport::create(QString baseUrl, QString clientKey,
                                                         QNetworkAccessManager* client,
                                                         std::chrono::milliseconds timeLimit) {
  // The constructor is private (every transport must be shared), so no
  // make_shared here.
  return std::shared_ptr<VpnApiTransport>(
      new VpnApiTransport(std::move(baseUrl), std::move(clientKey), client, timeLimit));
}

VpnApiTransport::VpnApiTransport(QString baseUrl, QString clientKey, QNetworkAccessManager* client,
                                 std::chrono::milliseconds timeLimit)
    : baseUrl_(std::move(baseUrl)), clientKey_(std::move(clientKey)), timeLimit_(timeLimit) {
  // Order of choice: the client passed in, the shared one of this thread, then a new one. Only the
  // new one goes into ownedClient_ and is released with the transport.
  if (client == nullptr) client = sharedClientOf(QThread::currentThread());
  if (client == nullptr) {
    ownedClient_.reset(new QNetworkAccessManager());
    client = ownedClient_.get();
  }
  // Weak in all three cases, so exchange can notice that a client it does not own has gone.
  client_ = client;
}

VpnApiTransport::~VpnApiTransport() = default;

void VpnApiTransport::setSharedClient(QNetworkAccessManager* client) {
  const std::lock_guard lock(g_sharedClientMutex);
  g_sharedClient = client;
}

// ---------------------------------------------------------------------------
// Requests

QUrl VpnApiTransport::url(const QString& path) const {
  QString base = baseUrl_;
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QString tail = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
  return QUrl(base + tail);
}

QList<QPair<QByteArray, QByteArray>> VpnApiTransport::jsonHeaders(const QString& token) const {
  QList<QPair<QByteArray, QByteArray>> out;
  out.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")});
  // Trimmed only for sending; clientKey() still returns the text as given. A key of blanks sends
  // no header at all.
  const QString key = clientKey_.trimmed();
  if (!key.isEmpty()) out.append({QByteArrayLiteral("x-client-key"), key.toUtf8()});
  if (!token.isEmpty()) out.append({QByteArrayLiteral("authorization"), "Bearer " + token.toUtf8()});
  return out;
}

QNetworkRequest VpnApiTransport::buildRequest(const QUrl& url) {
  QNetworkRequest request(url);
  // Never carry the session token to another origin.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  // This limit restarts whenever bytes move, while the timer in exchange measures the whole
  // request. A slow but steady download passes this one and can still be ended by the other.
  request.setTransferTimeout(int(kConnectTimeLimit.count()));
  request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kIdleConnectionSeconds);
  return request;
}

// The parameters are taken by value because they must live in the coroutine frame across the wait;
// a reference to a caller's temporary would dangle after the suspension.
QCoro::Task<VpnApiTransport::Answer> VpnApiTransport::exchange(QByteArray verb, QString path,
                                                               std::optional<QByteArray> body, QString token) {
  const QUrl target = url(path);
  // The joined URL is checked on each request, before the token is put into any header. Creating a
  // transport with a bad base URL therefore succeeds, and the refusal comes with the first
  // request.
  if (!isAllowedBaseUrl(target.toString())) {
    qCWarning(lcApi).noquote() << verb << loggedPath(path) << "refused: the base URL is neither https nor loopback";
    throw VpnApiException(
        QStringLiteral("insecure_base_url"),
        QStringLiteral("The API base URL must use https (plain http is allowed only to a loopback host)"));
  }
  QNetworkAccessManager* client = client_.data();
  // The client was destroyed after this transport was made. The empty error text makes
  // networkException supply its fixed message under "network_error".
  if (client == nullptr) throw networkException(QNetworkReply::UnknownNetworkError, QString(), path);

  QNetworkRequest request = buildRequest(target);
  for (const auto& [name, value] : jsonHeaders(token)) request.setRawHeader(name, value);

  QNetworkReply* sent = nullptr;
  // GET drops any body. PATCH and DELETE take the custom branch, and a missing body is sent as an
  // empty one.
  if (verb == "GET") sent = client->get(request);
  else if (verb == "POST") sent = client->post(request, body.value_or(QByteArray()));
  else sent = client->sendCustomRequest(request, verb, body.value_or(QByteArray()));
  QPointer<QNetworkReply> reply(sent);
  // Declared before the timer and so destroyed after it: by the time the guard aborts or releases
  // the reply, the time limit can no longer fire.
  ReplyGuard guard(sent);

  // Records that the timer ended the request. It still gives the answer when the reply has been
  // deleted and its error can no longer be read.
  auto timedOut = std::make_shared<bool>(false);
  QTimer limit;
  limit.setSingleShot(true);
  // The reply is the context object, so the connection disappears with it.
  QObject::connect(&limit, &QTimer::timeout, sent, [reply, timedOut] {
    if (reply && reply->isRunning()) {
      *timedOut = true;
      reply->abort();
    }
  });
  limit.start(timeLimit_);

  // A reply that has already finished is not awaited. The reply may be deleted during the wait,
  // which is why the pointer is tested again below.
  if (reply && reply->isRunning()) co_await reply.data();
  limit.stop();

  // The client's no-progress limit ends a request as a cancelled one (Qt 6.4
  // names no reason); nothing else here cancels a running request.
  const bool stalled = reply && (reply->error() == QNetworkReply::TimeoutError ||
                                 reply->error() == QNetworkReply::OperationCanceledError);
  // Tested before the null check, so a request that timed out and then lost its reply is still
  // reported as "timeout".
  if (*timedOut || stalled) {
    qCInfo(lcApi).noquote() << verb << loggedPath(path) << "timed out";
    throw VpnApiException(QStringLiteral("timeout"), QStringLiteral("Timeout from ") + path);
  }
  if (!reply) throw networkException(QNetworkReply::UnknownNetworkError, QString(), path);

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Having a status is not enough: if the connection drops halfway through a 200 answer, the
  // status is valid but the error is connection-level, and the partial body must not be returned
  // as an answer.
  if (!status.isValid() || isTransportFailure(reply->error())) {
    VpnApiException failure = networkException(reply->error(), reply->errorString(), path);
    qCInfo(lcApi).noquote() << verb << loggedPath(path) << "failed:" << failure.error();
    throw failure;
  }
  Answer answer;
  // A 404 gets here too: Qt reports it as a content error, above the transport range, so its body
  // stays available for the service's error code.
  answer.status = status.toInt();
  answer.body = reply->readAll();
  answer.contentType = reply->rawHeader(QByteArrayLiteral("content-type"));
  qCDebug(lcApi).noquote() << verb << loggedPath(path) << "answered" << answer.status;
  co_return answer;
}

QCoro::Task<Json> VpnApiTransport::requestMap(QByteArray verb, QString path, std::optional<Json> body,
                                              QString token, QString invalidPrefix) {
  std::optional<QByteArray> payload;
  if (body) payload = encodeBody(*body);
  const Answer answer = co_await exchange(verb, path, payload, token);
  const QString text = decodeBody(answer.body, answer.contentType);
  Json parsed = parseJson(text);
  // Checked before the status, so a 502 with an HTML page becomes "invalid_json" carrying status
  // 502, not "http_502". getJsonList and deleteJson differ here.
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw VpnApiException(QStringLiteral("invalid_json"),
                          invalidPrefix + path + QStringLiteral(": ") + responseSnippet(text), answer.status);
  }
  if (isSuccess(answer.status)) co_return parsed;

  // A missing field and an explicit null count the same. A 403 with {"error":"expired"} gives the
  // code "expired" and the message "HTTP 403 from" plus the path.
  const Json* error = json::member(parsed, "error");
  const Json* message = json::member(parsed, "message");
  throw VpnApiException(
      (error == nullptr || error->is_null()) ? statusCode(answer.status) : json::textOf(error),
      (message == nullptr || message->is_null())
          ? QStringLiteral("HTTP %1 from %2").arg(answer.status).arg(path)
          : json::textOf(message),
      answer.status);
}

// Each public request first takes a strong reference to the transport
// (`self`): the coroutine's frame keeps `this` alive until the request ends,
// whoever else lets go of the transport meanwhile.

QCoro::Task<Json> VpnApiTransport::getJsonMap(QString path, QString token) {
  // QCoro tasks start running when called, so this reference is taken before the first suspension,
  // while the caller still holds the transport.
  const auto self = shared_from_this();
  co_return co_await requestMap("GET", path, std::nullopt, token, QStringLiteral("Invalid JSON map from "));
}

QCoro::Task<Json> VpnApiTransport::postJson(QString path, Json body, QString token) {
  const auto self = shared_from_this();
  co_return co_await requestMap("POST", path, std::move(body), token, QStringLiteral("Invalid JSON from "));
}

QCoro::Task<Json> VpnApiTransport::patchJson(QString path, Json body, QString token) {
  const auto self = shared_from_this();
  co_return co_await requestMap("PATCH", path, std::move(body), token, QStringLiteral("Invalid JSON from "));
}

QCoro::Task<Json> VpnApiTransport::getJsonList(QString path, QString token) {
  const auto self = shared_from_this();
  const Answer answer = co_await exchange("GET", path, std::nullopt, token);
  // The status is judged first and the body of an error answer is not read, so a service "error"
  // field does not show up in the exception.
  if (!isSuccess(answer.status)) {
    throw VpnApiException(statusCode(answer.status), QStringLiteral("HTTP %1 from %2").arg(answer.status).arg(path),
                          answer.status);
  }
  const QString text = decodeBody(answer.body, answer.contentType);
  Json parsed = parseJson(text);
  if (parsed.is_discarded() || !parsed.is_array()) {
    throw VpnApiException(QStringLiteral("invalid_json"),
                          QStringLiteral("Invalid JSON list from ") + path + QStringLiteral(": ") +
                              responseSnippet(text),
                          answer.status);
  }
  co_return parsed;
}

QCoro::Task<void> VpnApiTransport::deleteJson(QString path, Json body, QString token) {
  const auto self = shared_from_this();
  const Answer answer = co_await exchange("DELETE", path, encodeBody(body), token);
  // Returns before any decoding, so a 204 without a body is a success.
  if (isSuccess(answer.status)) co_return;
  const Json parsed = parseJson(decodeBody(answer.body, answer.contentType));
  // An unreadable error body falls back to the status code instead of "invalid_json", so the
  // caller still learns that the DELETE was rejected.
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw VpnApiException(statusCode(answer.status),
                          QStringLiteral("HTTP %1 from DELETE %2").arg(answer.status).arg(path), answer.status);
  }
  const Json* error = json::member(parsed, "error");
  throw VpnApiException((error == nullptr || error->is_null()) ? statusCode(answer.status) : json::textOf(error),
                        QStringLiteral("HTTP %1").arg(answer.status), answer.status);
}

// ---------------------------------------------------------------------------
// Answers and failures

VpnApiException VpnApiTransport::networkException(QNetworkReply::NetworkError error, const QString& errorText,
                                                  const QString& path) {
  QString text = errorText.trimmed();
  if (text.isEmpty()) text = QStringLiteral("Network request failed for ") + path;
  // The text is searched as well, so a lookup failure reported under another error value still
  // gets the DNS code.
  const bool lookupFailed =
      error == QNetworkReply::HostNotFoundError || text.toLower().contains(QStringLiteral("failed host lookup"));
  return VpnApiException(lookupFailed ? QStringLiteral("dns_lookup_failed") : QStringLiteral("network_error"), text);
}

QString VpnApiTransport::responseSnippet(const QString& body) {
  constexpr qsizetype kMaxSnippet = 240;
  // Folding comes before measuring, so a body of blanks alone yields "<empty>". A folded text of
  // 241 characters is cut to 240 plus the three dots.
  const QString folded = body.simplified();
  if (folded.isEmpty()) return QStringLiteral("<empty>");
  if (folded.size() <= kMaxSnippet) return folded;
  return folded.left(kMaxSnippet) + QStringLiteral("...");
}

QString VpnApiTransport::decodeBody(const QByteArray& body, const QByteArray& contentType) {
  // For 'Application/JSON; charset="UTF-8"' the type becomes "application/json" and the charset
  // UTF-8 without its quotes. Parameters without "=" are skipped, and the first charset found
  // wins.
  const QList<QByteArray> parts = contentType.split(';');
  const QByteArray mime = parts.value(0).trimmed().toLower();
  std::optional<QByteArray> charset;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed();
    const qsizetype eq = parameter.indexOf('=');
    if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset") continue;
    QByteArray value = parameter.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    charset = value.trimmed();
    break;
  }
  // Applies only when no charset parameter is present. JSON with an empty or unknown charset falls
  // through to Latin-1, which maps every byte to a character and so cannot fail.
  if (!charset && mime == "application/json") return QString::fromUtf8(body);
  if (charset && !charset->isEmpty()) {
    QStringDecoder decoder(charset->constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  return QString::fromLatin1(body);
}

bool VpnApiTransport::isAllowedBaseUrl(const QString& baseUrl) {
  const QUrl url(baseUrl);
  // An empty base URL joined with a path has no host and is refused here.
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost")) return true;
  QHostAddress address;
  // setAddress parses numeric addresses and does no lookup, so apart from "localhost" a host name
  // is refused even if it would resolve to loopback. QUrl::host() returns an IPv6 address without
  // its brackets, which is the form needed here.
  return address.setAddress(host) && address.isLoopback();
}

}  // namespace tarlix
