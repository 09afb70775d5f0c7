#pragma once

// Downloads of the self-update: the installer streamed chunk by chunk into a
// file, and small companion files (the signature) into memory. Only status
// 200 counts as success ("HTTP 404" and the like otherwise). Addresses must
// be https; plain http only to a loopback host (the local stand-in service),
// and a redirect is followed only to such an address (checked_redirect_reply.h).
// Every download has a size cap and a deadline for the whole of it.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkReply;

namespace tarlix {

// A failure of the update flow; what() is the message the error line shows
// after "Exception: ".
class UpdateFlowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The download was cancelled (DownloadCancel::cancel); no error to show.
class UpdateDownloadCancelled : public UpdateFlowError {
 public:
  UpdateDownloadCancelled() : UpdateFlowError("update download cancelled") {}
};

// The installer's size when the service does not announce one: far above
// any installer of the client, far below what fills a disk.
inline constexpr qint64 kMaxInstallerBytes = 512LL * 1024 * 1024;
// The whole installer download, however slowly it arrives.
inline constexpr std::chrono::milliseconds kInstallerDownloadTime = std::chrono::minutes(30);
// No byte moved for this long ends a download.
inline constexpr std::chrono::milliseconds kDownloadIdleTime = std::chrono::seconds(30);

struct DownloadLimits {
  // A body above this (announced or not) fails the download.
  qint64 maxBytes = kMaxInstallerBytes;
  // The download fails when it has not ended after this long.
  std::chrono::milliseconds totalTime = kInstallerDownloadTime;
  std::chrono::milliseconds idleTime = kDownloadIdleTime;
};

// Stops the download it is handed to (from the user's "Отмена").
class DownloadCancel {
 public:
  void cancel();
  bool cancelled() const { return cancelled_; }
  // The running download's reply; null between downloads.
  void attach(QNetworkReply* reply);

 private:
  bool cancelled_ = false;
  QPointer<QNetworkReply> reply_;
};

// https with a host, or http to 127.0.0.0/8, ::1 or "localhost".
bool isAllowedUpdateUrl(const QUrl& url);

// Called after each written chunk with the bytes so far and the announced
// content length (-1 when none was announced).
using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

// GETs url and writes the body to filePath (created or truncated only after
// the status check). Throws UpdateFlowError (UpdateDownloadCancelled once
// `cancel` is used).
QCoro::Task<> downloadUpdateFile(QUrl url, QString filePath, DownloadProgress progress, DownloadLimits limits = {},
                                 std::shared_ptr<DownloadCancel> cancel = nullptr);

// GETs a small file into memory; a body above maxBytes fails. Throws UpdateFlowError.
QCoro::Task<QByteArray> downloadSmallFile(QUrl url, qint64 maxBytes);

}  // namespace tarlix
