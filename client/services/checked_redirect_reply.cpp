/*
 * Presents a chain of GET requests as one QNetworkReply. sendHop starts a request, and the hop's
 * first metaDataChanged or finished signal decides what it is: a redirect is released and, if
 * allowed, replaced by a new hop, while anything else is adopted as the answer. hopIsFinal_
 * records that decision, and until it is set the hop's headers, progress and body stay hidden from
 * the reader. Afterwards reads go straight to the hop, so it has to outlive the reading of the
 * body.
 */
#include "services/checked_redirect_reply.h"

#include <QMetaObject>
#include <QNetworkAccessManager>

#include <algorithm>
#include <array>

namespace tarlix {

namespace {

constexpr std::array kRedirectStatuses = {301, 302, 303, 307, 308};

// What a hop's answer carries over to the reply.
constexpr std::array kAdoptedAttributes = {
    QNetworkRequest::HttpStatusCodeAttribute,    QNetworkRequest::HttpReasonPhraseAttribute,
    QNetworkRequest::ConnectionEncryptedAttribute, QNetworkRequest::SourceIsFromCacheAttribute,
    QNetworkRequest::Http2WasUsedAttribute,      QNetworkRequest::OriginalContentLengthAttribute,
};

// The redirect target `hop` names, or an empty url when it is no redirect.
QUrl redirectTarget(const QNetworkReply& hop) {
  // A hop that failed before any answer has no status, which reads as 0 and so is no redirect.
  const int status = hop.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (std::find(kRedirectStatuses.begin(), kRedirectStatuses.end(), status) == kRedirectStatuses.end()) return {};
  const QUrl target = hop.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
  if (!target.isEmpty()) return target;
  // Without a Location header this url is empty too, and the hop is then shown as the answer.
  return QUrl::fromEncoded(hop.rawHeader("Location"));
}

}  // namespace

CheckedRedirectReply::CheckedRedirectReply(const QNetworkRequest& request, RedirectCheck allowed, HopSender send,
                                           QObject* parent)
    : QNetworkReply(parent), request_(request), allowed_(std::move(allowed)), send_(std::move(send)) {
  setRequest(request);
  setUrl(request.url());
  setOperation(QNetworkAccessManager::GetOperation);
  // Unbuffered keeps QIODevice from gathering bytes in a buffer of its own, so they wait in the
  // hop, where the read buffer limit applies.
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  sendHop(request.url());
}

CheckedRedirectReply::~CheckedRedirectReply() {
  // The hop stays a child of its client (a client deletes all replies below
  // it, children of children too, and would delete a hop held here twice).
  if (hop_) {
    hop_->disconnect(this);
    hop_->deleteLater();
  }
}

void CheckedRedirectReply::sendHop(const QUrl& url) {
  QNetworkRequest hopRequest(request_);
  hopRequest.setUrl(url);
  hopRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Images and installers come compressed already; asking for them as they
  // are keeps the toolkit's decoders (Qt 6.4's brotli one could crash) out
  // of these downloads.
  hopRequest.setRawHeader("Accept-Encoding", "identity");
  QNetworkReply* hop = send_(hopRequest);
  // A limit set during an earlier hop is passed on here, or it would be lost at the first
  // redirect.
  if (readBufferSize_ > 0) hop->setReadBufferSize(readBufferSize_);
  hop_ = hop;
  hopIsFinal_ = false;
  setUrl(url);
  connect(hop, &QNetworkReply::metaDataChanged, this, &CheckedRedirectReply::onHopMetaData);
  connect(hop, &QNetworkReply::finished, this, &CheckedRedirectReply::onHopFinished);
  connect(hop, &QNetworkReply::readyRead, this, [this] {
    if (hopIsFinal_) emit readyRead();
  });
  connect(hop, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
    if (hopIsFinal_) emit downloadProgress(received, total);
  });
}

void CheckedRedirectReply::onHopMetaData() {
  if (!hop_ || isFinished()) return;
  if (!hopIsFinal_) {
    if (followIfRedirect()) return;
    hopIsFinal_ = true;
  }
  adoptHopAnswer();
  emit metaDataChanged();
  // The readyRead of bytes that came before the decision was held back, so it is made up for here.
  // hop_ is tested again because a slot on metaDataChanged may have aborted the reply.
  if (hop_ && hop_->bytesAvailable() > 0) emit readyRead();
}

void CheckedRedirectReply::onHopFinished() {
  if (!hop_ || isFinished()) return;
  if (!hopIsFinal_) {
    // A hop that ended without announcing its answer first.
    if (hop_->error() == NoError && followIfRedirect()) return;
    hopIsFinal_ = true;
    adoptHopAnswer();
  }
  const NetworkError code = hop_->error();
  // The error and the finished flag are set before the signals go out, so that slots see the final
  // state.
  if (code != NoError) setError(code, hop_->errorString());
  setFinished(true);
  if (code != NoError) emit errorOccurred(code);
  emit finished();
}

bool CheckedRedirectReply::followIfRedirect() {
  const QUrl target = redirectTarget(*hop_);
  if (target.isEmpty()) return false;
  // The hop's url is read before releaseHop clears hop_. It is the base for relative targets: "c"
  // seen from /a/b leads to /a/c.
  const QUrl from = hop_->url();
  const QUrl to = from.resolved(target);
  releaseHop();
  // The count is raised before the test, so exactly kMaxRedirects redirects can be followed. One
  // past the limit fails here without asking allowed_, and redirectRefused_ stays false.
  if (++redirects_ > kMaxRedirects) {
    fail(TooManyRedirectsError, QStringLiteral("Too many redirects"));
  } else if (!allowed_(from, to)) {
    redirectRefused_ = true;
    fail(InsecureRedirectError, QStringLiteral("Redirect target refused"));
  } else {
    emit redirected(to);
    sendHop(to);
  }
  return true;
}

// Runs again when the final hop changes its metadata; setRawHeader replaces a header of the same
// name, so repeats do not pile up.
void CheckedRedirectReply::adoptHopAnswer() {
  setUrl(hop_->url());
  for (const auto attribute : kAdoptedAttributes) {
    const QVariant value = hop_->attribute(attribute);
    if (value.isValid()) setAttribute(attribute, value);
  }
  for (const auto& [name, value] : hop_->rawHeaderPairs()) setRawHeader(name, value);
}

void CheckedRedirectReply::releaseHop() {
  // hop_ is cleared and the signals are cut at once, so nothing the old hop still sends can be
  // taken for the next one's. The queued call has the hop as its context and is dropped if the hop
  // is deleted first.
  QNetworkReply* const hop = hop_;
  hop_ = nullptr;
  if (!hop) return;
  hop->disconnect(this);
  // Ended once the signal it is in has returned.
  QMetaObject::invokeMethod(
      hop,
      [hop] {
        hop->abort();
        hop->deleteLater();
      },
      Qt::QueuedConnection);
}

void CheckedRedirectReply::fail(NetworkError code, const QString& message) {
  if (isFinished()) return;
  setError(code, message);
  setFinished(true);
  emit errorOccurred(code);
  emit finished();
}

void CheckedRedirectReply::abort() {
  if (isFinished()) return;
  // The hop goes first, so slots called by fail() already find a reply without a body.
  releaseHop();
  fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void CheckedRedirectReply::close() {
  // Closing an unfinished reply therefore also emits errorOccurred and finished; a finished one is
  // just closed.
  abort();
  QNetworkReply::close();
}

qint64 CheckedRedirectReply::bytesAvailable() const {
  const qint64 own = QNetworkReply::bytesAvailable();
  return own + (hop_ && hopIsFinal_ ? hop_->bytesAvailable() : 0);
}

void CheckedRedirectReply::setReadBufferSize(qint64 size) {
  QNetworkReply::setReadBufferSize(size);
  readBufferSize_ = size;
  if (hop_) hop_->setReadBufferSize(size);
}

qint64 CheckedRedirectReply::readData(char* data, qint64 maxSize) {
  if (hop_ && hopIsFinal_) {
    const qint64 read = hop_->read(data, maxSize);
    // A 0 from the hop means "nothing yet" while the download runs, but after the end it has to
    // become -1, which tells readers of a sequential device that no more will come.
    if (read != 0 || !isFinished()) return read;
  }
  return isFinished() ? -1 : 0;
}

}  // namespace tarlix
