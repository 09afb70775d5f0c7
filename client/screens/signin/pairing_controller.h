#pragma once

// Device pairing: the share side shows a short-lived code of the signed-in
// account as text and QR code; the join side takes a code from the camera
// or the keyboard and exchanges it for a session of that account.

#include "screen_context.h"
#include "services/local_store.h"
#include "services/vpn_api.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tarlix {

namespace pairing_text {
inline const QString kSessionMissing = QStringLiteral("Сессия не найдена. Войдите снова.");
inline const QString kDeviceLimit = QStringLiteral("Аккаунт уже используется на другом устройстве");
inline const QString kOtherAccount = QStringLiteral("Это устройство уже привязано к другому аккаунту");
inline const QString kCodeRefused = QStringLiteral("Не удалось привязать устройство. Проверьте код.");
inline const QString kFailed = QStringLiteral("Не удалось привязать устройство. Попробуйте снова.");
inline const QString kValidUntilPrefix = QStringLiteral("Действует до: ");
}  // namespace pairing_text

// The QR payload for a pairing code.
QString pairingQrPayload(const QString& code);
// The code inside a scanned or typed text: the text after a leading
// "TARLIX:" (any case), else the whole text; trimmed.
QString extractPairingCode(const QString& raw);
// The notice for a failed completion; `error` is null for failures that are
// not service errors.
QString pairingCompleteErrorNotice(const VpnApiException* error);
// "Действует до: HH:mm" in local time.
QString pairingValidUntilText(const QDateTime& expiresAt);

// The share screen ("Добавить устройство").
class PairingShareController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // What a page opened from QML works with: its service client and store.
  Q_PROPERTY(tarlix::ScreenContext* context READ context WRITE setContext NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(QString payload READ payload NOTIFY changed)
  Q_PROPERTY(QString validUntilText READ validUntilText NOTIFY changed)

 public:
  PairingShareController(std::shared_ptr<RealVpnApi> api, LocalStore store, QObject* parent = nullptr);
  explicit PairingShareController(QObject* parent = nullptr);
  ~PairingShareController() override;

  ScreenContext* context() const { return context_; }
  void setContext(ScreenContext* context);

  bool loading() const { return loading_; }
  bool hasCode() const { return started_.has_value(); }
  QString code() const { return started_ ? started_->code : QString(); }
  QString payload() const { return started_ ? pairingQrPayload(started_->code) : QString(); }
  QString validUntilText() const { return started_ ? pairingValidUntilText(started_->expiresAt) : QString(); }
  QImage qrImage() const;

  // Asks for a code once; a second call while loading does nothing.
  Q_INVOKABLE void open();
  Q_INVOKABLE void detach() { shown_ = false; }
  QCoro::Task<void> load();

 Q_SIGNALS:
  void changed();
  void notice(const QString& text);

 private:
  QPointer<ScreenContext> context_;
  std::shared_ptr<RealVpnApi> api_;
  LocalStore store_;
  bool shown_ = true;
  bool loading_ = false;
  std::optional<PairStartResponse> started_;
};

// The join screen ("Войти по QR").
class PairingJoinController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the sign-in screen")
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool taken READ taken NOTIFY changed)

 public:
  PairingJoinController(std::shared_ptr<RealVpnApi> api, LocalStore store, QObject* parent = nullptr);
  ~PairingJoinController() override;

  bool busy() const { return busy_; }
  bool taken() const { return taken_; }

  // A value the camera read. Only the first non-blank one is taken.
  Q_INVOKABLE void codeDetected(const QString& value);
  // The "Подключить" button with the field's text.
  Q_INVOKABLE void connectPressed(const QString& fieldText);
  Q_INVOKABLE void detach() { shown_ = false; }
  // The screen's camera scanner could not be loaded (its module is missing
  // or failed): noted in the log; the typed code still works.
  Q_INVOKABLE void scannerUnavailable();
  QCoro::Task<void> complete(QString raw);

 Q_SIGNALS:
  void changed();
  void notice(const QString& text);
  // The screen closes; true when this device is now signed in.
  void finished(bool signedIn);

 private:
  std::shared_ptr<RealVpnApi> api_;
  LocalStore store_;
  bool shown_ = true;
  bool busy_ = false;
  bool taken_ = false;
};

}  // namespace tarlix
