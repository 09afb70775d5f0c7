/*
 * Fetches a URL and passes the body on in chunks, so that a large installer can go to disk and a
 * small file to memory along the same path. Both public downloads hand a start and a sink callback
 * to one shared coroutine, which checks the address, status, announced size and running total.
 * Problems found inside signal handlers are only noted as text there and thrown once the reply has
 * ended. A cancel object shared with the caller aborts the running reply and is looked at before
 * and after the transfer.
 */
#include "update_download.h"

#include "services/checked_redirect_reply.h"
#include "services/remote_fetch_rules.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace tarlix {
namespace {

constexpr qint64 kChunkBytes = 64 * 1024;
// The whole of a small companion file (the signature).
constexpr std::chrono::milliseconds kSmallFileTime = std::chrono::seconds(60);

// Empty for 200, but also when no status came at all, as after a failed connection; fetch() then
// reports the reply's own error text.
QString httpStatusMessage(QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && status.toInt() != 200) return QStringLiteral("HTTP ") + QString::number(status.toInt());
  return {};
}

QString tooLargeMessage(qint64 maxBytes) {
  return QStringLiteral("update file is larger than %1 bytes").arg(maxBytes);
}

// The body's announced size when it is more than `maxBytes`; empty otherwise.
QString announcedSizeProblem(QNetworkReply& reply, qint64 maxBytes) {
  const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
  if (declared.isValid() && declared.toLongLong() > maxBytes) return tooLargeMessage(maxBytes);
  return {};
}

// One GET with its own client within `limits`; `start` runs once a 200
// answer has come, `sink` gets every chunk after that and returns an error
// text to stop.
QCoro::Task<> fetch(QUrl url, DownloadLimits limits, std::shared_ptr<DownloadCancel> cancel,
                    std::function<QString(QNetworkReply&)> start,
                    std::function<QString(const QByteArray&, qint64 total)> sink) {
  if (!isAllowedUpdateUrl(url)) {
    throw UpdateFlowError("update address must use https (http only to a loopback host)");
  }
  if (cancel && cancel->cancelled()) throw UpdateDownloadCancelled();
  // The client and its reply go away later: this coroutine resumes inside
  // the reply's own finished signal.
  struct LaterDeleted {
    QNetworkAccessManager* client = new QNetworkAccessManager;
    ~LaterDeleted() { client->deleteLater(); }
  } owner;
  QNetworkRequest request(url);
  request.setTransferTimeout(int(limits.idleTime.count()));
  QNetworkAccessManager* const client = owner.client;
  auto* const checked = new CheckedRedirectReply(
      request, [](const QUrl&, const QUrl& to) { return isAllowedUpdateUrl(to); },
      [client](const QNetworkRequest& hop) { return client->get(hop); }, client);
  // Awaited as a QNetworkReply (QCoro waits for its end only by that type).
  QNetworkReply* const reply = checked;
  if (cancel) cancel->attach(reply);
  QString failure;
  bool started = false;
  qint64 received = 0;
  // Stops the transfer once the current signal has returned.
  auto stop = [reply] {
    QTimer::singleShot(0, reply, [reply] {
      // The reply may have ended by itself before this queued call runs.
      if (reply->isRunning()) reply->abort();
    });
  };
  // Runs on each readyRead and once more after the reply has ended. The checks before `started`
  // come first so that a refused answer never reaches start(), which for the installer truncates
  // the target file. After a failure, further calls do nothing.
  auto drain = [&] {
    if (!failure.isEmpty()) return;
    if (!started) {
      failure = httpStatusMessage(*reply);
      if (failure.isEmpty() && !isAllowedUpdateUrl(reply->url())) {
        failure = QStringLiteral("update address redirected to a refused address");
      }
      if (failure.isEmpty()) failure = announcedSizeProblem(*reply, limits.maxBytes);
      if (failure.isEmpty()) failure = start(*reply);
      if (!failure.isEmpty()) {
        stop();
        return;
      }
      started = true;
    }
    // A missing length reads as 0 and is passed to the sink as -1.
    const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    while (reply->bytesAvailable() > 0) {
      const QByteArray chunk = reply->read(kChunkBytes);
      received += chunk.size();
      // Counted before the sink sees the chunk, so the one that crosses the cap is not delivered.
      // With maxBytes 100000 and two chunks of 65536, the second makes 131072 and fails, and the
      // sink has had only 65536 bytes.
      failure = received > limits.maxBytes ? tooLargeMessage(limits.maxBytes) : sink(chunk, total > 0 ? total : -1);
      if (!failure.isEmpty()) {
        stop();
        return;
      }
    }
  };
  // The chunk handler lives only as long as this call.
  QObject handlerScope;
  // `drain` refers to locals of this coroutine, so the connection must end with them; the reply
  // itself lives longer.
  QObject::connect(reply, &QNetworkReply::readyRead, &handlerScope, drain);
  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut] {
    // Set before abort(), which emits finished and may resume the coroutine before it returns.
    timedOut = true;
    if (reply->isRunning()) reply->abort();
  });
  deadline.start(limits.totalTime);
  if (reply->isRunning()) co_await reply;
  deadline.stop();
  if (cancel) cancel->attach(nullptr);
  // An aborted reply also carries a network error, so the causes are tested from the most specific
  // down: cancelled, failure noted by `drain`, deadline, refused redirect, status, and the general
  // error text last.
  if (cancel && cancel->cancelled()) throw UpdateDownloadCancelled();
  if (failure.isEmpty() && timedOut) failure = QStringLiteral("update download took too long");
  if (failure.isEmpty() && checked->redirectRefused()) {
    failure = QStringLiteral("update address redirected to a refused address");
  }
  if (failure.isEmpty() && !httpStatusMessage(*reply).isEmpty()) failure = httpStatusMessage(*reply);
  if (failure.isEmpty() && reply->error() != QNetworkReply::NoError) failure = reply->errorString();
  // Picks up bytes still buffered at the end. For an empty 200 body without any readyRead this is
  // also where start() runs, so the file is still created.
  if (failure.isEmpty()) drain();
  if (!failure.isEmpty()) throw UpdateFlowError(failure.toStdString());
}

}  // namespace

void DownloadCancel::cancel() {
  // Set before the abort because fetch() may resume inside it and reads this flag. It is never
  // reset, so a later download given the same object throws at once.
  cancelled_ = true;
  if (reply_ && reply_->isRunning()) reply_->abort();
}

void DownloadCancel::attach(QNetworkReply* reply) { reply_ = reply; }

bool isAllowedUpdateUrl(const QUrl& url) { return isHttpsOrLoopbackUrl(url); }

QCoro::Task<> downloadUpdateFile(QUrl url, QString filePath, DownloadProgress progress, DownloadLimits limits,
                                 std::shared_ptr<DownloadCancel> cancel) {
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
    co_await fetch(url, limits, cancel, start, sink);
  } catch (...) {
    // What was written so far stays at filePath; only the file is closed.
    file->close();
    throw;
  }
  if (!file->isOpen() && !file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw UpdateFlowError("cannot write the update file");
  }
  // QFile buffers writes, so a full disk may show only here.
  if (!file->flush()) throw UpdateFlowError("cannot write the update file");
  file->close();
}

QCoro::Task<QByteArray> downloadSmallFile(QUrl url, qint64 maxBytes) {
  QByteArray body;
  auto start = [](QNetworkReply&) { return QString(); };
  auto sink = [&body](const QByteArray& chunk, qint64) -> QString {
    body += chunk;
    return {};
  };
  // The idle limit keeps its default; the size cap also bounds the memory used by `body`.
  DownloadLimits limits;
  limits.maxBytes = maxBytes;
  limits.totalTime = kSmallFileTime;
  co_await fetch(url, limits, nullptr, start, sink);
  co_return body;
}

}  // namespace tarlix
