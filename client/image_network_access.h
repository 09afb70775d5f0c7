#pragma once

// Network access of the screens' remote images (country flags, the profile
// picture): only GET to https, or plain http to a loopback host; each
// redirect target is checked before it is followed; one image may not be
// larger than ImageFetchLimits::maxBytes (declared or not) nor take longer
// than totalTime in all. Anything else ends the download, and the screen
// shows its fallback (the flag emoji, the default avatar).

#include <QNetworkAccessManager>

#include <chrono>

namespace tarlix {

struct ImageFetchLimits {
  // Flags are a few kilobytes and profile pictures a few hundred.
  qint64 maxBytes = 4 * 1024 * 1024;
  std::chrono::milliseconds totalTime{20000};
  // No byte moved for this long ends the download as well.
  std::chrono::milliseconds idleTime{15000};
};

class ImageNetworkAccess : public QNetworkAccessManager {
 public:
  explicit ImageNetworkAccess(ImageFetchLimits limits = {}, QObject* parent = nullptr);

  const ImageFetchLimits& limits() const { return limits_; }

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

 private:
  ImageFetchLimits limits_;
};

}  // namespace tarlix
