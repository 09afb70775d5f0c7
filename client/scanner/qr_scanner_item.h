#pragma once

// A camera view that reads QR codes: the default camera's picture, cropped
// to cover the item with rounded corners, and one `detected` signal per code
// text read from it. Without a camera, or when the camera fails, it shows a
// plain placeholder and reports nothing.
//
// It lives in the QML module "Tarlix.Scanner" (a plugin of its own with the
// camera toolkit and the QR reader), which only the pairing-join screen's
// camera view imports, so neither is loaded before that screen opens.

#include <QElapsedTimer>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;

namespace tarlix {

class QrScannerItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(bool cameraAvailable READ cameraAvailable NOTIFY cameraAvailableChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

 public:
  // Frames are read at most this often; the rest are only shown.
  static constexpr int kDecodeIntervalMs = 250;

  explicit QrScannerItem(QQuickItem* parent = nullptr);
  ~QrScannerItem() override;

  bool active() const { return active_; }
  void setActive(bool active);
  bool cameraAvailable() const { return cameraAvailable_; }
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);

  // The sink the camera's frames arrive at (also fed directly by tests).
  QVideoSink* videoSink() const { return sink_; }

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void activeChanged();
  void cameraAvailableChanged();
  void radiusChanged();
  void detected(const QString& text);

 private:
  void startCamera();
  void stopCamera();
  void setCameraAvailable(bool available);
  void onFrame(const QVideoFrame& frame);

  bool active_ = false;
  bool cameraAvailable_ = false;
  qreal radius_ = 0;
  QVideoSink* sink_ = nullptr;
  std::unique_ptr<QMediaCaptureSession> session_;
  std::unique_ptr<QCamera> camera_;
  QImage lastFrame_;
  QElapsedTimer sinceDecode_;
};

}  // namespace tarlix
