#include "image_network_access.h"

#include "services/checked_redirect_reply.h"
#include "services/remote_fetch_rules.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace tarlix {

namespace {

Q_LOGGING_CATEGORY(lcImages, "tarlix.images")

// A reply that fails at once, for requests that are never sent.
class RefusedReply : public QNetworkReply {
 public:
  RefusedReply(const QNetworkRequest& request, QNetworkAccessManager::Operation op, QObject* parent)
      : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    open(QIODevice::ReadOnly);
    setError(ContentAccessDenied, QStringLiteral("Image address refused"));
    setFinished(true);
    // The caller connects its slots after the reply is handed over.
    QTimer::singleShot(0, this, [this] {
      emit errorOccurred(ContentAccessDenied);
      emit finished();
    });
  }
  void abort() override {}

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

// Ends `reply` once it passes `limits`.
void limitReply(QNetworkReply* reply, const ImageFetchLimits& limits) {
  const qint64 maxBytes = limits.maxBytes;
  // Qt stops reading from the connection once this much waits unread, so
  // no more than this is ever held for a reader that waits for the end. It
  // leaves room above the cap: the unread bytes must pass the cap before Qt
  // stops, or the download would only stall.
  reply->setReadBufferSize(2 * maxBytes);
  const auto tooLarge = [reply, maxBytes] {
    qCInfo(lcImages).noquote() << "[Images] an image over" << maxBytes << "bytes was stopped";
    reply->abort();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, tooLarge] {
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() > maxBytes) tooLarge();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, tooLarge] {
    if (reply->isRunning() && reply->bytesAvailable() > maxBytes) tooLarge();
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, tooLarge](qint64 received, qint64) {
    if (reply->isRunning() && received > maxBytes) tooLarge();
  });
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, reply, [reply] {
    if (!reply->isRunning()) return;
    qCInfo(lcImages).noquote() << "[Images] an image download ran out of time";
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
  deadline->start(limits.totalTime);
}

}  // namespace

ImageNetworkAccess::ImageNetworkAccess(ImageFetchLimits limits, QObject* parent)
    : QNetworkAccessManager(parent), limits_(limits) {
  setTransferTimeout(int(limits_.idleTime.count()));
}

QNetworkReply* ImageNetworkAccess::createRequest(Operation op, const QNetworkRequest& request,
                                                 QIODevice* outgoingData) {
  Q_UNUSED(outgoingData)  // only GETs are sent
  if (op != GetOperation || !isHttpsOrLoopbackUrl(request.url())) {
    qCInfo(lcImages).noquote() << "[Images] refused an image address that is neither https nor loopback";
    return new RefusedReply(request, op, this);
  }
  auto sendHop = [this](const QNetworkRequest& hop) {
    return QNetworkAccessManager::createRequest(GetOperation, hop, nullptr);
  };
  QNetworkReply* reply = new CheckedRedirectReply(
      request, [](const QUrl&, const QUrl& to) { return isHttpsOrLoopbackUrl(to); }, sendHop, this);
  limitReply(reply, limits_);
  return reply;
}

}  // namespace tarlix
