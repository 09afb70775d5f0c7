/*
 * Signs in through the browser and receives the result as a form posted to a short-lived HTTP
 * server on the loopback address. requestWindowsIdToken() makes a fresh state and nonce, starts
 * the server, opens the browser and then suspends. LoopbackHttpServer parses each request and
 * hands it to GoogleAuthCallback, which checks the state and settles once with a token, with
 * nothing for a cancel, or with an error. A queued signal then resumes the flow, which closes the
 * server and takes the result. The server has to listen before the browser is opened.
 */
#include "services/google_auth_token_provider.h"

#include "app_build_config.h"
#include "services/app_env.h"
#include "services/external_links.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>

#include <array>

namespace tarlix {

namespace {

const QString kDefaultRedirect = QStringLiteral("http://127.0.0.1:42813/google-auth-callback");

GoogleAuthFlowException invalidRedirect(const QString& message) {
  return GoogleAuthFlowException(QStringLiteral("invalid_redirect_uri"), message);
}

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
  }
}

QString decodeUtf8Strict(const QByteArray& bytes) {
  // Stateless makes a character cut off at the end count as an error instead of being held for a
  // next call. The exception below reaches the catch-all in handleRequest() and ends the sign-in
  // as oauth_callback_failed.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw std::runtime_error("form value is not valid UTF-8");
  return text;
}

// The first value of `key` in a URL-encoded form as decoded bytes, trimmed;
// nothing when the key is absent.
std::optional<QByteArray> rawFormValue(const QByteArray& encoded, const char* key) {
  // Works on bytes and does not throw for bad UTF-8, so the state can be checked before the strict
  // parser sees the form.
  for (const QByteArray& part : encoded.split('&')) {
    const qsizetype eq = part.indexOf('=');
    QByteArray name = eq < 0 ? part : part.left(eq);
    name.replace('+', ' ');
    if (QByteArray::fromPercentEncoding(name) != key) continue;
    QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
    // The plus signs must be replaced before percent-decoding, so that an encoded plus survives:
    // "a%2Bb+c" gives "a+b c".
    value.replace('+', ' ');
    return QByteArray::fromPercentEncoding(value).trimmed();
  }
  return std::nullopt;
}

LoopbackHttpResponse pageResponse(int status, const QString& title, const QString& text) {
  return LoopbackHttpResponse{status, QByteArrayLiteral("text/html; charset=utf-8"), browserPageHtml(text, title)};
}

}  // namespace

// ---------------------------------------------------------------------------
// GoogleAuthFlowException

GoogleAuthFlowException::GoogleAuthFlowException(QString code, QString message)
    : code_(std::move(code)), message_(std::move(message)), what_(toString().toStdString()) {}

QString GoogleAuthFlowException::toString() const {
  return QStringLiteral("GoogleAuthFlowException(") + code_ + QStringLiteral(", ") + message_ + QStringLiteral(")");
}

// ---------------------------------------------------------------------------
// Helpers

bool openInDefaultBrowser(const QUrl& url) {
  if (classifyExternalLink(url, QString()) != ExternalLinkKind::web) return false;
  return openExternalLink(url);
}

// Missing or blank text selects the default redirect. Everything else must be a strict http URL
// with a loopback host and a port, or a GoogleAuthFlowException with the code invalid_redirect_uri
// is thrown.
QUrl parseDesktopRedirectUri(const std::optional<QString>& text) {
  QString raw = text ? text->trimmed() : QString();
  if (raw.isEmpty()) raw = kDefaultRedirect;
  const QUrl uri(raw, QUrl::StrictMode);
  if (!uri.isValid() || uri.scheme().isEmpty() || uri.host().isEmpty()) {
    throw invalidRedirect(QStringLiteral("GOOGLE_DESKTOP_REDIRECT_URI должен быть валидным URL."));
  }
  if (uri.scheme().toLower() != QLatin1String("http")) {
    throw invalidRedirect(QStringLiteral("Для Windows loopback OAuth используйте http://127.0.0.1:PORT/path."));
  }
  const QString host = uri.host().toLower();
  // QUrl gives an IPv6 host without its brackets, so "[::1]" in the text is compared as "::1"
  // here.
  if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost") && host != QLatin1String("::1")) {
    throw invalidRedirect(QStringLiteral("GOOGLE_DESKTOP_REDIRECT_URI должен указывать на localhost/127.0.0.1/::1."));
  }
  // port() is -1 when the URL names none. The port is not taken as 80, because the server has to
  // bind exactly the one the browser is sent back to.
  if (uri.port() < 0) {
    throw invalidRedirect(QStringLiteral("В GOOGLE_DESKTOP_REDIRECT_URI нужен явный порт."));
  }
  return uri;
}

QHostAddress loopbackAddressForRedirect(const QUrl& uri) {
  // The other two hosts that parseDesktopRedirectUri() lets through, the numeric one and
  // "localhost", both bind the IPv4 loopback address.
  return uri.host() == QLatin1String("::1") ? QHostAddress(QHostAddress::LocalHostIPv6)
                                             : QHostAddress(QHostAddress::LocalHost);
}

QString randomOpaqueValue() {
  // Six words of 4 bytes make 24 bytes, or 192 random bits. As 24 divides by 3, the Base64 text is
  // exactly 32 characters, and its URL alphabet needs no escaping in a query or a form.
  std::array<quint32, 6> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  const QByteArray bytes(reinterpret_cast<const char*>(words.data()), 24);
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString escapeHtml(const QString& text) {
  QString out = text;
  // The ampersand has to go first: done later, it would turn the "&lt;" made from "<" into
  // "&amp;lt;".
  out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
  out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
  out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
  out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
  return out;
}

QByteArray browserPageHtml(const QString& text, const QString& title) {
  const QString t = escapeHtml(title);
  const QString html =
      QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + t +
      QStringLiteral(
          "</title><style>body{font-family:Segoe UI,Arial,sans-serif;padding:32px;background:#0b1020;color:#f3f7ff}"
          "h1{font-size:22px}p{color:#c5d0e6}</style></head><body><h1>") +
      t + QStringLiteral("</h1><p>") + escapeHtml(text) +
      QStringLiteral("</p><script>setTimeout(function(){window.close();},1500);</script></body></html>");
  return html.toUtf8();
}

bool constantTimeEquals(const QString& a, const QString& b) {
  const QByteArray x = a.toUtf8();
  const QByteArray y = b.toUtf8();
  const qsizetype n = std::max(x.size(), y.size());
  // Unequal lengths set diff from the start, so "ab" and "abc" differ whatever the loop finds. The
  // loop runs over the longer text and gathers differences without leaving early, so the time
  // taken does not tell where the first mismatch is.
  unsigned diff = x.size() == y.size() ? 0u : 1u;
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned char cx = i < x.size() ? static_cast<unsigned char>(x[i]) : 0;
    const unsigned char cy = i < y.size() ? static_cast<unsigned char>(y[i]) : 0;
    diff |= static_cast<unsigned>(cx ^ cy);
  }
  return diff == 0;
}

// Keeps the pairs in form order, duplicates included. "a=1&&b" gives a with "1" and b with an
// empty value, as empty parts are skipped and a part without "=" is a bare key. Invalid UTF-8 in a
// key or value throws.
QList<QPair<QString, QString>> parseUrlEncodedForm(const QByteArray& encoded) {
  QList<QPair<QString, QString>> pairs;
  for (const QByteArray& part : encoded.split('&')) {
    if (part.isEmpty()) continue;
    const qsizetype eq = part.indexOf('=');
    QByteArray key = eq < 0 ? part : part.left(eq);
    QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
    key.replace('+', ' ');
    value.replace('+', ' ');
    pairs.append({decodeUtf8Strict(QByteArray::fromPercentEncoding(key)),
                  decodeUtf8Strict(QByteArray::fromPercentEncoding(value))});
  }
  return pairs;
}

QUrl googleAuthorizationUrl(const QString& endpoint, const QString& clientId, const QUrl& redirectUri,
                            const QString& state, const QString& nonce) {
  // The form_post mode makes the browser deliver the answer as a POST body, which is why
  // handleRequest() accepts no other method. The redirect must be the address the server listens
  // on, and the state comes back unchanged to be compared there.
  const QList<QPair<QByteArray, QString>> params = {
      {"client_id", clientId},
      {"redirect_uri", redirectUri.toString(QUrl::FullyEncoded)},
      {"response_type", QStringLiteral("id_token")},
      {"response_mode", QStringLiteral("form_post")},
      {"scope", QStringLiteral("openid email profile")},
      {"prompt", QStringLiteral("select_account")},
      {"state", state},
      {"nonce", nonce},
  };
  QByteArray url = QUrl(endpoint).toEncoded();
  // An endpoint that already has a query is extended with "&" instead of getting a second "?".
  url += url.contains('?') ? '&' : '?';
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) url += '&';
    first = false;
    // Each value is encoded in full, so the ":" and "/" of the redirect become %3A and %2F and
    // cannot be read as part of the outer URL.
    url += key + '=' + QUrl::toPercentEncoding(value);
  }
  return QUrl::fromEncoded(url, QUrl::StrictMode);
}

// ---------------------------------------------------------------------------
// LoopbackHttpServer

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject* parent, std::chrono::milliseconds requestTimeLimit)
    : QObject(parent), handler_(std::move(handler)), requestTimeLimit_(requestTimeLimit), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() { close(); }

std::optional<QString> LoopbackHttpServer::listen(const QHostAddress& address, quint16 port) {
  // Gives nothing on success and a description of the failure otherwise, so a returned value means
  // that the server is not listening.
  if (!address.isLoopback()) return QStringLiteral("only loopback addresses are served");
  if (!server_->listen(address, port)) return server_->errorString();
  return std::nullopt;
}

quint16 LoopbackHttpServer::serverPort() const { return server_->serverPort(); }

void LoopbackHttpServer::close() {
  server_->close();
  for (const QPointer<QTcpSocket>& socket : std::as_const(sockets_)) {
    if (!socket) continue;
    // Disconnecting comes first because abort() can emit disconnected, whose handler would remove
    // entries from sockets_ while this loop walks over it.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  sockets_.clear();
}

void LoopbackHttpServer::onNewConnection() {
  // One newConnection signal may stand for several waiting connections, so the queue is emptied
  // each time.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (!socket->peerAddress().isLoopback()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // A pending socket starts as a child of the QTcpServer; from here on this object owns it.
    socket->setParent(this);
    sockets_.removeAll(nullptr);
    // Room for the newest: a flood of connections pushes out the oldest,
    // never the browser that just connected.
    while (sockets_.size() >= kMaxConnections) drop(sockets_.takeFirst());
    sockets_.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      sockets_.removeAll(socket);
      socket->deleteLater();
    });
    // The whole request, slow or idle, gets one time limit.
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    // The timer is a child of the socket and is deleted with it. It is never restarted, so a
    // client that sends a byte now and then gains no extra time.
    connect(limit, &QTimer::timeout, this, [this, socket] {
      sockets_.removeAll(socket);
      drop(socket);
    });
    limit->start(requestTimeLimit_);
    // Bytes that came before readyRead was connected might not be announced again, so they are
    // read now.
    if (socket->bytesAvailable() > 0) onReadyRead(socket);
  }
}

// The disconnected handler no longer runs after disconnect(), so a caller has to take the socket
// out of sockets_ itself, as the time limit and the connection limit both do.
void LoopbackHttpServer::drop(QTcpSocket* socket) {
  if (socket == nullptr) return;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

// Called for every piece that arrives. What is known about a connection is kept in properties of
// its socket: the bytes so far, whether it was answered, how much is left to drain, and whether a
// 100 Continue was sent. An incomplete request is stored and parsed again from its start with the
// next piece, so no half-parsed state is carried over.
void LoopbackHttpServer::onReadyRead(QTcpSocket* socket) {
  if (socket->property("tarlix_answered").toBool()) {
    // A refused body is read and dropped up to its announced length, so
    // that the client gets to read the refusal instead of a reset.
    qint64 remaining = socket->property("tarlix_drain").toLongLong() - socket->readAll().size();
    socket->setProperty("tarlix_drain", remaining);
    if (remaining <= 0 && socket->state() == QAbstractSocket::ConnectedState) socket->disconnectFromHost();
    return;
  }
  QByteArray buffer = socket->property("tarlix_buffer").toByteArray();
  buffer += socket->readAll();
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) {
    // Without this limit a client that never ends its headers would make the buffer grow on. The
    // check after it covers headers that arrive complete but too long.
    if (buffer.size() > kMaxHeaderBytes) {
      respond(socket, {431, "text/plain; charset=utf-8", {}});
      return;
    }
    socket->setProperty("tarlix_buffer", buffer);
    return;
  }
  if (headerEnd > kMaxHeaderBytes) {
    respond(socket, {431, "text/plain; charset=utf-8", {}});
    return;
  }

  LoopbackHttpRequest request;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  // The request line needs exactly three parts, as in "POST /cb HTTP/1.1".
  if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
    respond(socket, {400, "text/plain; charset=utf-8", {}});
    return;
  }
  request.method = requestLine[0];
  int contentLengthHeaders = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    // Header names are lower-cased so that the lookups below match however the client wrote them.
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (name == "content-length") ++contentLengthHeaders;
    request.headers.insert(name, line.mid(colon + 1).trimmed());
  }
  if (contentLengthHeaders > 1) {
    // Two lengths leave the body's end open to interpretation.
    respond(socket, {400, "text/plain; charset=utf-8", {}});
    return;
  }
  // The body is measured only by Content-Length; chunked bodies are not decoded, so the client is
  // told that a length is required.
  if (request.headers.contains("transfer-encoding")) {
    respond(socket, {411, "text/plain; charset=utf-8", {}});
    return;
  }
  qint64 contentLength = 0;
  if (request.headers.contains("content-length")) {
    bool ok = false;
    contentLength = request.headers.value("content-length").toLongLong(&ok);
    if (!ok || contentLength < 0) {
      respond(socket, {400, "text/plain; charset=utf-8", {}});
      return;
    }
  }
  const qsizetype bodyStart = headerEnd + 4;
  if (contentLength > kMaxBodyBytes) {
    // Body bytes already in the buffer are taken off the amount to drain, which is capped at
    // kMaxDrainBytes. If nothing is left, respond() closes at once; otherwise the connection stays
    // open and later reads go to the draining branch at the top.
    const qint64 drain = std::min<qint64>(contentLength, kMaxDrainBytes) - (buffer.size() - bodyStart);
    socket->setProperty("tarlix_drain", drain);
    respond(socket, {413, "text/plain; charset=utf-8", {}}, drain <= 0);
    return;
  }
  if (buffer.size() - bodyStart < contentLength) {
    // Such a client holds the body back until it is told to go on. The flag keeps the go-ahead to
    // one, since the same headers are parsed again with each new piece.
    if (request.headers.value("expect").toLower() == "100-continue" &&
        !socket->property("tarlix_continued").toBool()) {
      socket->setProperty("tarlix_continued", true);
      socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    socket->setProperty("tarlix_buffer", buffer);
    return;
  }
  // Exactly the announced length is taken; bytes after it are not treated as a second request, as
  // each connection serves one.
  request.body = buffer.mid(bodyStart, contentLength);
  socket->setProperty("tarlix_buffer", QByteArray());

  QByteArray target = requestLine[1];
  if (!target.startsWith('/')) {
    // Absolute form: keep only the path and the query.
    const QUrl absolute = QUrl::fromEncoded(target);
    target = absolute.path(QUrl::FullyEncoded).toUtf8();
    if (absolute.hasQuery()) target += '?' + absolute.query(QUrl::FullyEncoded).toUtf8();
  }
  const qsizetype question = target.indexOf('?');
  // The query is split off before percent-decoding, so an encoded question mark stays in the path:
  // "/a%3Fb?c" gives the path "/a?b" and the query "c".
  const QByteArray rawPath = question < 0 ? target : target.left(question);
  request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
  request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath));

  // The 500 answer stands when the handler throws. The exception must stop here, because this code
  // is called from a Qt signal and the event loop does not carry exceptions.
  LoopbackHttpResponse response{500, "text/plain; charset=utf-8", {}};
  try {
    response = handler_(request);
  } catch (...) {
  }
  respond(socket, response);
}

void LoopbackHttpServer::respond(QTcpSocket* socket, const LoopbackHttpResponse& response, bool close) {
  // Marked before anything is written, so that bytes arriving later are drained and not parsed as
  // a new request.
  socket->setProperty("tarlix_answered", true);
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
  if (!response.contentType.isEmpty()) head += "Content-Type: " + response.contentType + "\r\n";
  // HTTP requires a 405 answer to name the allowed methods.
  if (response.status == 405) head += "Allow: POST\r\n";
  head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
  socket->write(head + response.body);
  socket->flush();
  // disconnectFromHost() waits until the written bytes are sent, whereas abort() would throw them
  // away.
  if (close) socket->disconnectFromHost();
}

// ---------------------------------------------------------------------------
// GoogleAuthCallback

GoogleAuthCallback::GoogleAuthCallback(QString expectedPath, QString state, QObject* parent)
    : QObject(parent), expectedPath_(std::move(expectedPath)), state_(std::move(state)) {}

// The first result wins: a token, a cancel and the time limit can come close together, and later
// ones are ignored here and in settleError(). Nothing instead of a token means that the user
// cancelled.
void GoogleAuthCallback::settleToken(std::optional<QString> idToken) {
  if (settled_) return;
  settled_ = true;
  token_ = std::move(idToken);
  announceSettled();
}

void GoogleAuthCallback::settleError(std::exception_ptr error) {
  if (settled_) return;
  settled_ = true;
  error_ = std::move(error);
  announceSettled();
}

void GoogleAuthCallback::announceSettled() {
  // Announced from the event loop, never from inside a request handler: the
  // waiting sign-in closes the server as soon as it hears of it.
  QMetaObject::invokeMethod(this, [this] { Q_EMIT settled(); }, Qt::QueuedConnection);
}

// To be called once settled: before that it would give nothing, which reads as a cancel. A stored
// error is thrown here, inside the waiting flow.
std::optional<QString> GoogleAuthCallback::takeResult() {
  if (error_) std::rethrow_exception(error_);
  return token_;
}

LoopbackHttpResponse GoogleAuthCallback::handleRequest(const LoopbackHttpRequest& request) {
  const QString path = request.path.isEmpty() ? QStringLiteral("/") : request.path;
  // Requests for other paths, such as a browser asking for a site icon, get a 404 and leave the
  // sign-in waiting.
  if (path != expectedPath_) return LoopbackHttpResponse{404, {}, {}};
  if (request.method != "POST") {
    // The browser posts the form; nothing else settles a sign-in.
    return pageResponse(405, QStringLiteral("Ошибка Google входа"),
                        QStringLiteral("Вернитесь в приложение и попробуйте снова."));
  }
  // The state is checked before anything else of the form is read: only
  // the browser that this sign-in sent to Google knows it.
  const std::optional<QByteArray> state = rawFormValue(request.body, "state");
  // A missing or wrong state only answers the request and does not settle, so a stray post cannot
  // end the sign-in and the right one may still come. fromLatin1() maps each byte to one
  // character, so no input can fail to decode here.
  if (!state || !constantTimeEquals(QString::fromLatin1(*state), state_)) {
    return pageResponse(400, QStringLiteral("Ошибка Google входа"),
                        QStringLiteral("Состояние OAuth не совпало. Вернитесь в приложение и попробуйте снова."));
  }

  try {
    const QList<QPair<QString, QString>> params = parseUrlEncodedForm(request.body);
    // Takes the first match, as rawFormValue() does, and gives an empty string for an absent key,
    // so a missing field and a blank one are treated alike.
    auto param = [&params](const char* key) {
      for (const auto& [k, v] : params) {
        if (k == QLatin1String(key)) return v.trimmed();
      }
      return QString();
    };
    const QString error = param("error");
    const QString idToken = param("id_token");

    // The error is looked at before the token, so a form that holds both counts as failed. A
    // refusal by the user, access_denied, settles as a cancel and not as an error.
    if (!error.isEmpty()) {
      if (error == QLatin1String("access_denied")) {
        settleToken(std::nullopt);
      } else {
        settleError(std::make_exception_ptr(
            GoogleAuthFlowException(QStringLiteral("oauth_error"), QStringLiteral("Google OAuth error: ") + error)));
      }
      return pageResponse(200, QStringLiteral("Google вход отменён"),
                          QStringLiteral("Окно можно закрыть и вернуться в приложение."));
    }
    if (idToken.isEmpty()) {
      settleError(std::make_exception_ptr(
          GoogleAuthFlowException(QStringLiteral("missing_id_token"), QStringLiteral("Google не вернул id_token."))));
      return pageResponse(200, QStringLiteral("Google не вернул токен"),
                          QStringLiteral("Вернитесь в приложение и попробуйте снова."));
    }
    settleToken(idToken);
    return pageResponse(200, QStringLiteral("Google вход завершён"),
                        QStringLiteral("Можно закрыть это окно и вернуться в приложение."));
  } catch (const GoogleAuthFlowException&) {
    settleError(std::current_exception());
  } catch (...) {
    // The state has matched by now, so a form that cannot be read ends the sign-in at once instead
    // of leaving it to the time limit.
    settleError(std::make_exception_ptr(GoogleAuthFlowException(
        QStringLiteral("oauth_callback_failed"), QStringLiteral("Не удалось обработать callback Google."))));
  }
  return pageResponse(500, QStringLiteral("Ошибка Google входа"),
                      QStringLiteral("Вернитесь в приложение и попробуйте снова."));
}

// ---------------------------------------------------------------------------
// GoogleAuthWait

void GoogleAuthWait::setWaiting(bool waiting) {
  // The signal is sent only on a real change, so setting the same value twice is harmless.
  if (waiting == waiting_) return;
  waiting_ = waiting;
  Q_EMIT waitingChanged();
}

void GoogleAuthWait::cancel() {
  // A cancel while no sign-in is waiting is dropped and does not carry over to the next one.
  if (waiting_) Q_EMIT cancelRequested();
}

// ---------------------------------------------------------------------------
// GoogleAuthTokenProvider

GoogleAuthTokenProvider::GoogleAuthTokenProvider()
    : GoogleAuthTokenProvider(Options{QString::fromUtf8(build::kGoogleAuthEndpoint)}) {}

GoogleAuthTokenProvider::GoogleAuthTokenProvider(Options options) : options_(std::move(options)) {
  // Blank or missing options are filled in here, so the flow can use both the endpoint and the
  // launcher without checking them.
  if (options_.authorizationEndpoint.trimmed().isEmpty()) {
    options_.authorizationEndpoint = QString::fromUtf8(build::kGoogleAuthEndpoint);
  }
  if (!options_.launchBrowser) options_.launchBrowser = openInDefaultBrowser;
}

QString GoogleAuthTokenProvider::authorizationEndpointFor(const AppEnv& env) {
  // Builds other than development ones use the built-in endpoint whatever the environment says. A
  // development build prefers its own configured endpoint, then falls back to a path under the API
  // base, whose trailing slashes are removed to avoid a double one.
  if (!env.isDevBuild) return QString::fromUtf8(build::kGoogleAuthEndpoint);
  const QString configured = QString::fromUtf8(build::kGoogleDevAuthEndpoint).trimmed();
  if (!configured.isEmpty()) return configured;
  // The development service's own stand-in page, wherever it runs.
  QString base = env.apiBaseUrl.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + QStringLiteral("/oauth/google/authorize");
}

QCoro::Task<std::optional<QString>> GoogleAuthTokenProvider::requestIdToken(QString clientId,
                                                                            std::optional<QString> redirectUri) {
  clientId = clientId.trimmed();
  // As this is a coroutine, the exception reaches the caller when the task is awaited, not at the
  // call itself.
  if (clientId.isEmpty()) {
    throw GoogleAuthFlowException(QStringLiteral("missing_client_id"), QStringLiteral("Не задан GOOGLE_CLIENT_ID."));
  }
  co_return co_await requestWindowsIdToken(clientId, redirectUri);
}

QCoro::Task<void> GoogleAuthTokenProvider::disconnectIfSupported() { co_return; }

QCoro::Task<std::optional<QString>> GoogleAuthTokenProvider::requestWindowsIdToken(
    QString clientId, std::optional<QString> redirectText) {
  // Everything the flow needs is copied into the frame: the provider may be
  // gone by the time the browser answers.
  const Options options = options_;
  // A bad redirect throws here, before a port is opened or a browser started.
  const QUrl redirect = parseDesktopRedirectUri(redirectText);
  const QString expectedPath = redirect.path().isEmpty() ? QStringLiteral("/") : redirect.path();
  const QString state = randomOpaqueValue();
  const QString nonce = randomOpaqueValue();

  // The callback announces the result from inside a signal; the flow resumes
  // right there, so both objects go away only once the event loop is back.
  struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
  };
  std::unique_ptr<GoogleAuthCallback, DeleteLater> callback(new GoogleAuthCallback(expectedPath, state));
  // The handler below keeps this plain pointer, so the callback has to outlive the server.
  // Declared later, the server is released first, and its close() drops the remaining connections.
  GoogleAuthCallback* cb = callback.get();
  std::unique_ptr<LoopbackHttpServer, DeleteLater> server(new LoopbackHttpServer(
      [cb](const LoopbackHttpRequest& request) { return cb->handleRequest(request); }));
  // A port that cannot be bound, for instance because another program holds it, is reported as a
  // LoopbackServerError and not as a GoogleAuthFlowException.
  if (const auto failure = server->listen(loopbackAddressForRedirect(redirect), static_cast<quint16>(redirect.port()))) {
    throw LoopbackServerError("cannot listen on the loopback redirect port " + std::to_string(redirect.port()) + ": " +
                              failure->toStdString());
  }

  auto* limit = new QTimer(cb);
  limit->setSingleShot(true);
  QObject::connect(limit, &QTimer::timeout, cb, [cb] {
    cb->settleError(std::make_exception_ptr(
        GoogleAuthFlowException(QStringLiteral("oauth_timeout"), QStringLiteral("Google вход не был завершен вовремя."))));
  });

  const QUrl authorizationUrl =
      googleAuthorizationUrl(options.authorizationEndpoint, clientId, redirect, state, nonce);
  bool launched = false;
  // A launcher that throws is treated like one that returns false, so callers see the single code
  // browser_launch_failed.
  try {
    launched = options.launchBrowser(authorizationUrl);
  } catch (...) {
    launched = false;
  }
  if (!launched) {
    server->close();
    throw GoogleAuthFlowException(QStringLiteral("browser_launch_failed"),
                                  QStringLiteral("Не удалось открыть браузер для Google входа."));
  }

  // A cancel on the screen ends the wait as a cancel in the browser would.
  QPointer<GoogleAuthWait> wait = options.wait;
  if (wait) {
    // With cb as the context object the connection ends with the callback, so a late cancel cannot
    // reach a deleted one.
    QObject::connect(wait, &GoogleAuthWait::cancelRequested, cb, [cb] { cb->settleToken(std::nullopt); });
    wait->setWaiting(true);
  }
  // The destructor turns the waiting flag off on every way out, including when takeResult()
  // throws. The QPointer covers a wait object that is deleted while the browser is open.
  struct WaitEnd {
    QPointer<GoogleAuthWait> wait;
    ~WaitEnd() {
      if (wait) wait->setWaiting(false);
    }
  } waitEnd{wait};

  // The time limit starts only now, so the time spent opening the browser does not count against
  // the user.
  limit->start(options.timeLimit);
  // The callback may be settled already, for example by a cancel made in answer to
  // setWaiting(true), and then there is no need to wait for the signal.
  if (!cb->isSettled()) co_await qCoro(cb, &GoogleAuthCallback::settled);
  limit->stop();
  // Closing frees the port, so that the next sign-in can listen on it again.
  server->close();
  // Gives the token, gives nothing after a cancel, or throws the stored error.
  co_return cb->takeResult();
}

QString googleAuthErrorMessage(const GoogleAuthFlowException& error) {
  const QString& code = error.code();
  if (code == QLatin1String("browser_launch_failed")) return google_auth_text::kBrowserLaunchFailed;
  if (code == QLatin1String("oauth_timeout")) return google_auth_text::kNotCompleted;
  if (code == QLatin1String("state_mismatch") || code == QLatin1String("oauth_callback_failed") ||
      code == QLatin1String("oauth_error")) {
    return google_auth_text::kCallbackFailed;
  }
  // The remaining codes, such as missing_client_id or invalid_redirect_uri, show the message that
  // the exception carries.
  return error.message();
}

QCoro::Task<std::optional<QString>> requestGoogleIdToken(GoogleAuthTokenProvider& provider, const AppEnv& env) {
  // Named values only: g++ 12 destroys temporaries of a conditional inside a
  // co_await expression twice.
  const QString trimmed = env.googleDesktopRedirectUri.trimmed();
  std::optional<QString> redirect;
  // A blank setting is passed on as nothing, which makes parseDesktopRedirectUri() use the default
  // redirect.
  if (!trimmed.isEmpty()) redirect = trimmed;
  const QString clientId = env.googleClientId;
  co_return co_await provider.requestIdToken(clientId, redirect);
}

}  // namespace tarlix
