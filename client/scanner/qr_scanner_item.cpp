/*
 * Shows the default camera's frames in a painted item and reports the QR texts read from them.
 * setActive builds or tears down the camera and its capture session. Frames reach onFrame through
 * the sink; it keeps the newest as an image, asks for a repaint and, at a limited rate, passes it
 * to decodeQrCodes. paint draws that kept image, or just the dark background while there is none.
 */
#include "scanner/qr_scanner_item.h"

#include "scanner/qr_decode.h"
#include "scanner/scanner_log.h"

#include <QCamera>
#include <QCameraDevice>
#include <QDebug>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QPainterPath>
#include <QVideoFrame>
#include <QVideoSink>

namespace tarlix {

QrScannerItem::QrScannerItem(QQuickItem* parent) : QQuickPaintedItem(parent), sink_(new QVideoSink(this)) {
  connect(sink_, &QVideoSink::videoFrameChanged, this, &QrScannerItem::onFrame);
  setAntialiasing(true);
}

QrScannerItem::~QrScannerItem() { stopCamera(); }

void QrScannerItem::setActive(bool active) {
  if (active_ == active) return;
  // Records the request, not the outcome: without a camera it stays true, so another attempt takes
  // false and then true.
  active_ = active;
  if (active_) {
    startCamera();
  } else {
    stopCamera();
  }
  Q_EMIT activeChanged();
}

void QrScannerItem::setRadius(qreal radius) {
  if (qFuzzyCompare(radius_, radius)) return;
  radius_ = radius;
  Q_EMIT radiusChanged();
  update();
}

void QrScannerItem::setCameraAvailable(bool available) {
  if (cameraAvailable_ == available) return;
  cameraAvailable_ = available;
  Q_EMIT cameraAvailableChanged();
  update();
}

void QrScannerItem::startCamera() {
  const QCameraDevice device = QMediaDevices::defaultVideoInput();
  if (device.isNull()) {
    qCDebug(lcScanner).noquote() << "[QrScanner] no camera";
    setCameraAvailable(false);
    return;
  }
  session_ = std::make_unique<QMediaCaptureSession>();
  camera_ = std::make_unique<QCamera>(device);
  connect(camera_.get(), &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
    qCDebug(lcScanner).noquote() << "[QrScanner] camera failed:" << text;
    stopCamera();
    setCameraAvailable(false);
  });
  session_->setCamera(camera_.get());
  session_->setVideoSink(sink_);
  camera_->start();
  setCameraAvailable(true);
}

void QrScannerItem::stopCamera() {
  if (camera_) {
    // Disconnected first, so that an error raised while stopping cannot re-enter stopCamera
    // through the error handler.
    camera_->disconnect(this);
    camera_->stop();
  }
  if (session_) {
    session_->setVideoSink(nullptr);
    session_->setCamera(nullptr);
  }
  camera_.reset();
  session_.reset();
  lastFrame_ = QImage();
  update();
}

void QrScannerItem::onFrame(const QVideoFrame& frame) {
  if (!frame.isValid()) return;
  QVideoFrame copy(frame);
  lastFrame_ = copy.toImage();
  update();
  if (lastFrame_.isNull()) return;
  // A timer that was never started is not valid, so the first frame is decoded at once. With
  // frames 33 ms apart the next decode comes at 264 ms, since 231 is still below 250.
  if (sinceDecode_.isValid() && sinceDecode_.elapsed() < kDecodeIntervalMs) return;
  sinceDecode_.start();
  for (const QString& text : decodeQrCodes(lastFrame_)) Q_EMIT detected(text);
}

void QrScannerItem::paint(QPainter* painter) {
  const QRectF area(0, 0, width(), height());
  QPainterPath clip;
  clip.addRoundedRect(area, radius_, radius_);
  painter->setClipPath(clip);
  painter->fillRect(area, QColor(0x11, 0x14, 0x1c));
  if (lastFrame_.isNull() || area.isEmpty()) return;
  // Cover: scale until both sides are filled, crop the overflow evenly.
  const QSizeF frameSize = lastFrame_.size();
  // A 640x480 frame in a 300x300 item: scale is max(0.469, 0.625) = 0.625, shown is 480x480 and
  // source starts at x = 80, y = 0.
  const qreal scale = std::max(area.width() / frameSize.width(), area.height() / frameSize.height());
  const QSizeF shown(area.width() / scale, area.height() / scale);
  const QRectF source((frameSize.width() - shown.width()) / 2, (frameSize.height() - shown.height()) / 2,
                      shown.width(), shown.height());
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter->drawImage(area, lastFrame_, source);
}

}  // namespace tarlix
