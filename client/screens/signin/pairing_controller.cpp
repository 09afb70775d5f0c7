/*
 * Runs both ends of linking a device: one controller fetches a code and offers it as text or QR
 * image, the other exchanges a scanned or typed code for a session token and stores it. The free
 * functions keep the payload format and the choice of notices in one place. Both controllers do
 * their work in coroutines that copy the store and the service client first and check a QPointer
 * after waiting, because the page may be gone by then. detach() doesn't stop a running request; it
 * only keeps its outcome from being shown.
 */
#include "screens/signin/pairing_controller.h"
#include "services/subsystem_log.h"

#include "services/app_env.h"
#include "services/qr_codes.h"

#include <QDebug>
#include <QPointer>

namespace tarlix {

namespace {
// Must stay upper case: extractPairingCode compares it with an upper-cased copy of the input.
const QString kPayloadPrefix = QStringLiteral("TARLIX:");
}

QString pairingQrPayload(const QString& code) { return kPayloadPrefix + code; }

QString extractPairingCode(const QString& raw) {
  const QString text = raw.trimmed();
  // The prefix is cut from the original text, so the code keeps its case: " tarlix: aB12 " is
  // trimmed, loses its first 7 characters and gives "aB12".
  if (text.toUpper().startsWith(kPayloadPrefix)) return text.mid(kPayloadPrefix.size()).trimmed();
  return text;
}

// Known error codes come first, and a blocked account shows the service's own message. For another
// code the status decides: with one the user is told to check the code, without one to try again.
QString pairingCompleteErrorNotice(const VpnApiException* error) {
  if (!error) return pairing_text::kFailed;
  const QString& code = error->error();
  if (code == QLatin1String("account_blocked")) return error->message();
  if (code == QLatin1String("device_limit_reached")) return pairing_text::kDeviceLimit;
  if (code == QLatin1String("device_already_linked_to_other_account")) return pairing_text::kOtherAccount;
  // Only an answer of the service speaks about the code; a failure on the
  // way there (no status) is a general one.
  return error->status() ? pairing_text::kCodeRefused : pairing_text::kFailed;
}

QString pairingValidUntilText(const QDateTime& expiresAt) {
  return pairing_text::kValidUntilPrefix + expiresAt.toLocalTime().toString(QStringLiteral("HH:mm"));
}

// ---------------------------------------------------------------------------

PairingShareController::PairingShareController(std::shared_ptr<RealVpnApi> api, LocalStore store, QObject* parent)
    : QObject(parent), api_(std::move(api)), store_(std::move(store)) {}

PairingShareController::PairingShareController(QObject* parent)
    : QObject(parent), api_(std::make_shared<RealVpnApi>(buildTimeEnv())) {}

PairingShareController::~PairingShareController() { shown_ = false; }

void PairingShareController::setContext(ScreenContext* context) {
  if (context_ == context) return;
  context_ = context;
  // A null context leaves the earlier client and store in use.
  if (context_) {
    api_ = context_->makeApi();
    store_ = context_->store();
  }
  Q_EMIT changed();
}

QImage PairingShareController::qrImage() const {
  return started_ ? renderQrCode(pairingQrPayload(started_->code)) : QImage();
}

void PairingShareController::open() { load(); }

QCoro::Task<void> PairingShareController::load() {
  if (loading_) co_return;
  loading_ = true;
  Q_EMIT changed();
  QPointer<PairingShareController> self(this);
  // Copies held by the coroutine, so the request can finish even if the controller is deleted
  // while it waits.
  LocalStore store = store_;
  std::shared_ptr<RealVpnApi> api = api_;
  std::optional<PairStartResponse> started;
  bool noSession = false;
  try {
    const std::optional<QString> token = co_await store.getToken();
    if (!token || token->isEmpty()) {
      noSession = true;
    } else {
      started = co_await api->pairingStart(*token);
    }
  } catch (const std::exception& e) {
    qCDebug(lcSignIn).noquote() << "[Pairing] pairing code request failed:" << e.what();
  } catch (...) {
  }
  if (!self) co_return;
  loading_ = false;
  // Only a successful answer replaces started_, so a failed reload leaves the earlier code on
  // display.
  if (shown_ && started) started_ = started;
  Q_EMIT changed();
  // A missing session is the one failure the user is told about; others only end the loading
  // state.
  if (shown_ && noSession) Q_EMIT notice(pairing_text::kSessionMissing);
}

// ---------------------------------------------------------------------------

PairingJoinController::PairingJoinController(std::shared_ptr<RealVpnApi> api, LocalStore store, QObject* parent)
    : QObject(parent), api_(std::move(api)), store_(std::move(store)) {}

PairingJoinController::~PairingJoinController() { shown_ = false; }

void PairingJoinController::codeDetected(const QString& value) {
  // taken_ is never reset here, so after a refused code further camera values are ignored and a
  // retry goes through connectPressed.
  if (taken_ || !shown_) return;
  const QString text = value.trimmed();
  if (text.isEmpty()) return;
  taken_ = true;
  Q_EMIT changed();
  complete(text);
}

void PairingJoinController::scannerUnavailable() {
  qCWarning(lcSignIn).noquote() << "[PairingJoin] the camera scanner could not be loaded; the code is typed by hand";
}

void PairingJoinController::connectPressed(const QString& fieldText) {
  if (!shown_) return;
  // Pressing the button also ends the camera's turn, even when the field is blank and complete()
  // returns without a request.
  if (!taken_) {
    taken_ = true;
    Q_EMIT changed();
  }
  complete(fieldText);
}

QCoro::Task<void> PairingJoinController::complete(QString raw) {
  // busy_ is set before the first wait, so a second press can't start a parallel exchange.
  if (busy_) co_return;
  const QString code = extractPairingCode(raw);
  if (code.isEmpty()) co_return;
  busy_ = true;
  Q_EMIT changed();
  QPointer<PairingJoinController> self(this);
  LocalStore store = store_;
  std::shared_ptr<RealVpnApi> api = api_;
  std::optional<QString> failureNotice;
  bool signedIn = false;
  try {
    const QString deviceId = co_await store.getOrCreateDeviceId();
    const RegisterResponse session = co_await api->pairingComplete(code, deviceId);
    // The token is stored before finished(true) is sent, so whoever handles that signal can
    // already read the session.
    co_await store.setToken(session.token);
    signedIn = true;
  } catch (const VpnApiException& e) {
    qCDebug(lcSignIn).noquote() << "[Pairing] completion failed:" << e.error();
    failureNotice = pairingCompleteErrorNotice(&e);
  } catch (const std::exception& e) {
    qCDebug(lcSignIn).noquote() << "[Pairing] completion failed:" << e.what();
    failureNotice = pairingCompleteErrorNotice(nullptr);
  } catch (...) {
    failureNotice = pairingCompleteErrorNotice(nullptr);
  }
  // self is tested first because shown_ belongs to an object that may no longer exist.
  if (!self || !shown_) co_return;
  busy_ = false;
  Q_EMIT changed();
  if (signedIn) {
    Q_EMIT finished(true);
  } else if (failureNotice) {
    Q_EMIT notice(*failureNotice);
  }
}

}  // namespace tarlix
