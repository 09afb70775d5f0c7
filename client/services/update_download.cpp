#include "update_download.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace tarlix {
namespace {

constexpr int kIdleTimeoutMs = 30000;
constexpr qint64 kChunkBytes = 64 * 1024;

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QString httpStatusMessage(QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && status.toInt() != 200) return QStringLiteral("HTTP ") + QString::number(status.toInt());
  return {};
}

// One GET with its own client; `sink` gets every chunk after a 200 status and
// returns an error text to stop.
QCoro::Task<> fetch(QUrl url, std::function<QString(QNetworkReply&)> start,
                    std::function<QString(const QByteArray&, qint64 total)> sink) {
  if (!isAllowedUpdateUrl(url)) {
    throw UpdateFlowError("update address must use https (http only to a loopback host)");
  }
  // The client and its reply go away later: this coroutine resumes inside
  // the reply's own finished signal.
  struct LaterDeleted {
    QNetworkAccessManager* client = new QNetworkAccessManager;
    ~LaterDeleted() { client->deleteLater(); }
  } owner;
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(kIdleTimeoutMs);
  QNetworkReply* const reply = owner.client->get(request);
  QString failure;
  bool started = false;
  // Stops the transfer once the current signal has returned.
  auto stop = [reply] {
    QTimer::singleShot(0, reply, [reply] {
      if (reply->isRunning()) reply->abort();
    });
  };
  auto drain = [&] {
    if (!failure.isEmpty()) return;
    if (!started) {
      failure = httpStatusMessage(*reply);
      if (failure.isEmpty() && !isAllowedUpdateUrl(reply->url())) {
        failure = QStringLiteral("update address redirected to a refused address");
      }
      if (failure.isEmpty()) failure = start(*reply);
      if (!failure.isEmpty()) {
        stop();
        return;
      }
      started = true;
    }
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    while (reply->bytesAvailable() > 0) {
      failure = sink(reply->read(kChunkBytes), total > 0 ? total : -1);
      if (!failure.isEmpty()) {
        stop();
        return;
      }
    }
  };
  // The chunk handler lives only as long as this call.
  QObject handlerScope;
  QObject::connect(reply, &QNetworkReply::readyRead, &handlerScope, drain);
  if (reply->isRunning()) co_await reply;
  if (failure.isEmpty() && !httpStatusMessage(*reply).isEmpty()) failure = httpStatusMessage(*reply);
  if (failure.isEmpty() && reply->error() != QNetworkReply::NoError) failure = reply->errorString();
  if (failure.isEmpty()) drain();
  if (!failure.isEmpty()) throw UpdateFlowError(failure.toStdString());
}

}  // namespace

bool isAllowedUpdateUrl(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QCoro::Task<> downloadUpdateFile(QUrl url, QString filePath, DownloadProgress progress) {
  auto file = std::make_shared<QFile>(filePath);
  qint64 received = 0;
  auto start = [file](QNetworkReply&) -> QString {
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return QStringLiteral("cannot write the update file: ") + file->errorString();
    }
    return {};
  };
  auto sink = [file, &received, progress](const QByteArray& chunk, qint64 total) -> QString {
    if (file->write(chunk) != chunk.size()) return QStringLiteral("cannot write the update file: ") + file->errorString();
    received += chunk.size();
    if (progress) progress(received, total);
    return {};
  };
  try {
    co_await fetch(url, start, sink);
  } catch (...) {
    file->close();
    throw;
  }
  if (!file->isOpen() && !file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw UpdateFlowError("cannot write the update file");
  }
  if (!file->flush()) throw UpdateFlowError("cannot write the update file");
  file->close();
}

QCoro::Task<QByteArray> downloadSmallFile(QUrl url, qint64 maxBytes) {
  QByteArray body;
  auto start = [](QNetworkReply&) { return QString(); };
  auto sink = [&body, maxBytes](const QByteArray& chunk, qint64) -> QString {
    body += chunk;
    return body.size() > maxBytes ? QStringLiteral("file too large") : QString();
  };
  co_await fetch(url, start, sink);
  co_return body;
}

}  // namespace tarlix
