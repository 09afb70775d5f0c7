#pragma once

// Google sign-in on the desktop: the user signs in in the default browser,
// which posts an OpenID Connect ID token back to a small HTTP server that
// listens on the loopback interface for the duration of one sign-in.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace tarlix {

struct AppEnv;

// A failure of the browser sign-in with a code the screens tell apart and a
// message that some screens show as it is.
class GoogleAuthFlowException : public std::exception {
 public:
  GoogleAuthFlowException(QString code, QString message);

  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  // "GoogleAuthFlowException(<code>, <message>)"
  QString toString() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString code_;
  QString message_;
  std::string what_;
};

// The loopback port of the redirect address could not be opened.
class LoopbackServerError : public std::runtime_error {
 public:
  explicit LoopbackServerError(const std::string& what) : std::runtime_error(what) {}
};

// Opens a URL in another application; true when the platform accepted it.
using UrlLauncher = std::function<bool(const QUrl& url)>;

// The default browser through the desktop services. Only http and https
// addresses are handed over; anything else is refused (false).
bool openInDefaultBrowser(const QUrl& url);

// The redirect address checked for a loopback sign-in. Absent or blank text
// gives "http://127.0.0.1:42813/google-auth-callback". Failures are
// GoogleAuthFlowException "invalid_redirect_uri".
QUrl parseDesktopRedirectUri(const std::optional<QString>& text);
// The IPv6 loopback address for the host "::1", otherwise the IPv4 one.
QHostAddress loopbackAddressForRedirect(const QUrl& uri);
// 24 bytes from the system's secure random source in URL-safe Base64
// without padding (32 characters).
QString randomOpaqueValue();
QString escapeHtml(const QString& text);
// The small page the browser shows after the callback (one line of HTML).
QByteArray browserPageHtml(const QString& text, const QString& title);
// Equality of two texts in time that depends only on their lengths.
bool constantTimeEquals(const QString& a, const QString& b);
// A URL-encoded form (or query) split into decoded pairs; "+" is a blank.
// Throws std::runtime_error when a value is not valid UTF-8.
QList<QPair<QString, QString>> parseUrlEncodedForm(const QByteArray& encoded);

// The authorization address: `endpoint` with the query parameters of an
// implicit-flow ID token request, in a fixed order.
QUrl googleAuthorizationUrl(const QString& endpoint, const QString& clientId, const QUrl& redirectUri,
                            const QString& state, const QString& nonce);

// One HTTP request as the loopback server read it.
struct LoopbackHttpRequest {
  QByteArray method;
  QString path;         // percent-decoded, without the query
  QByteArray rawQuery;  // as sent, without "?"
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

struct LoopbackHttpResponse {
  int status = 200;
  QByteArray contentType;
  QByteArray body;
};

// A minimal HTTP/1.1 server for the browser callback: one request per
// connection, answered and closed. Headers are limited to 16 KiB and bodies
// to kMaxBodyBytes (413 beyond that); chunked bodies and repeated
// Content-Length headers are refused; a 405 answer names POST, the one
// method of the callback. A connection that has not delivered
// its whole request within kRequestTimeLimit is closed; of more than
// kMaxConnections open connections the oldest is closed.
class LoopbackHttpServer : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
  static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
  // A refused body is still read (and dropped) up to this many bytes.
  static constexpr qint64 kMaxDrainBytes = 1024 * 1024;
  static constexpr std::chrono::milliseconds kRequestTimeLimit{5000};
  static constexpr qsizetype kMaxConnections = 16;

  using Handler = std::function<LoopbackHttpResponse(const LoopbackHttpRequest&)>;

  explicit LoopbackHttpServer(Handler handler, QObject* parent = nullptr,
                              std::chrono::milliseconds requestTimeLimit = kRequestTimeLimit);
  ~LoopbackHttpServer() override;

  // Listens on `address` (a loopback address only) and `port`. On failure the
  // text of the error is returned.
  std::optional<QString> listen(const QHostAddress& address, quint16 port);
  quint16 serverPort() const;
  // Stops accepting and drops every open connection at once.
  void close();

 private:
  void onNewConnection();
  void onReadyRead(QTcpSocket* socket);
  void respond(QTcpSocket* socket, const LoopbackHttpResponse& response, bool close = true);
  void drop(QTcpSocket* socket);

  Handler handler_;
  std::chrono::milliseconds requestTimeLimit_;
  QTcpServer* server_ = nullptr;
  QList<QPointer<QTcpSocket>> sockets_;
};

// The callback side of one sign-in: checks each request against the
// expected path, the method and `state`, answers with a page and settles
// the result once (later requests still get their pages). Only a POST whose
// `state` matches settles anything: any local process or web page can reach
// the loopback port, so a request with another or no `state` (an error
// included) is answered 400 and the sign-in keeps waiting.
class GoogleAuthCallback : public QObject {
  Q_OBJECT
 public:
  GoogleAuthCallback(QString expectedPath, QString state, QObject* parent = nullptr);

  LoopbackHttpResponse handleRequest(const LoopbackHttpRequest& request);

  bool isSettled() const { return settled_; }
  // The first settlement wins; later ones are ignored.
  void settleToken(std::optional<QString> idToken);
  void settleError(std::exception_ptr error);
  // The ID token, none (cancelled), or the error rethrown.
  std::optional<QString> takeResult();

 Q_SIGNALS:
  void settled();

 private:
  void announceSettled();

  QString expectedPath_;
  QString state_;
  bool settled_ = false;
  std::optional<QString> token_;
  std::exception_ptr error_;
};

// The wait for the browser, as a screen shows it: `waiting` while the
// loopback server waits for the browser's answer, and cancel() to end that
// wait at once, with the same outcome as a cancel in the browser (no token).
class GoogleAuthWait : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by a screen controller")
  Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)

 public:
  using QObject::QObject;

  bool waiting() const { return waiting_; }
  void setWaiting(bool waiting);
  // Ends a running wait; nothing when none runs.
  Q_INVOKABLE void cancel();

 Q_SIGNALS:
  void waitingChanged();
  void cancelRequested();

 private:
  bool waiting_ = false;
};

class GoogleAuthTokenProvider {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{180000};

  struct Options {
    // Google's authorization endpoint (a build setting).
    QString authorizationEndpoint;
    std::chrono::milliseconds timeLimit = kDefaultTimeLimit;
    UrlLauncher launchBrowser = openInDefaultBrowser;
    // Told when the wait for the browser starts and ends; its cancel() ends
    // the wait. Not owned; may be null.
    QPointer<GoogleAuthWait> wait = nullptr;
  };

  // The build's endpoint (the local stand-in page in development builds).
  GoogleAuthTokenProvider();
  explicit GoogleAuthTokenProvider(Options options);

  // The authorization endpoint a build uses for `env`: Google's in release
  // builds; in development builds the configured one, else the stand-in
  // page of the API base URL.
  static QString authorizationEndpointFor(const AppEnv& env);

  // The ID token, or none when the user cancelled in the browser.
  QCoro::Task<std::optional<QString>> requestIdToken(QString clientId, std::optional<QString> redirectUri);
  // Nothing to disconnect on the desktop.
  QCoro::Task<void> disconnectIfSupported();

  QCoro::Task<std::optional<QString>> requestWindowsIdToken(QString clientId, std::optional<QString> redirectText);

  const Options& options() const { return options_; }

 private:
  Options options_;
};

namespace google_auth_text {
inline const QString kBrowserLaunchFailed = QStringLiteral("Не удалось открыть браузер для Google входа.");
inline const QString kNotCompleted =
    QStringLiteral("Google вход не был завершен. Проверьте браузер и попробуйте снова.");
inline const QString kCallbackFailed =
    QStringLiteral("Не удалось завершить Google вход. Проверьте настройки OAuth и попробуйте снова.");
}  // namespace google_auth_text

// The user's text for a failed browser sign-in: fixed texts for a browser
// that did not open, a time-out and a broken callback; the flow's own
// message otherwise.
QString googleAuthErrorMessage(const GoogleAuthFlowException& error);

// requestIdToken with the environment's client id and redirect address.
QCoro::Task<std::optional<QString>> requestGoogleIdToken(GoogleAuthTokenProvider& provider, const AppEnv& env);

}  // namespace tarlix
