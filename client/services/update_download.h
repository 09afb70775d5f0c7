#pragma once

// Downloads of the self-update: the installer streamed chunk by chunk into a
// file, and small companion files (the signature) into memory. Only status
// 200 counts as success ("HTTP 404" and the like otherwise). Addresses must
// be https; plain http only to a loopback host (the local stand-in service).

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <functional>
#include <stdexcept>

namespace tarlix {

// A failure of the update flow; what() is the message the error line shows
// after "Exception: ".
class UpdateFlowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// https with a host, or http to 127.0.0.0/8, ::1 or "localhost".
bool isAllowedUpdateUrl(const QUrl& url);

// Called after each written chunk with the bytes so far and the announced
// content length (-1 when none was announced).
using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

// GETs url and writes the body to filePath (created or truncated only after
// the status check). Throws UpdateFlowError.
QCoro::Task<> downloadUpdateFile(QUrl url, QString filePath, DownloadProgress progress);

// GETs a small file into memory; a body above maxBytes fails. Throws UpdateFlowError.
QCoro::Task<QByteArray> downloadSmallFile(QUrl url, qint64 maxBytes);

}  // namespace tarlix
