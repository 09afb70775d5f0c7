#pragma once

// The sign-in screen's logic: the messenger-bot login with its stored
// challenge, Google sign-in through the browser, and the common end of every
// sign-in (token stored, profile fetched, display name asked once).

#include "sign_in_context.h"
#include "screens/signin/pairing_controller.h"
#include "services/app_env.h"
#include "services/bot_link_opener.h"
#include "services/google_auth_token_provider.h"
#include "services/local_store.h"
#include "services/vpn_api.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarlix {

namespace signin_text {
inline const QString kTelegramOpened = QStringLiteral("Подтвердите вход в Telegram, затем вернитесь в приложение.");
inline const QString kTelegramLinkCopied =
    QStringLiteral("Ссылка на Telegram скопирована в буфер. Откройте бота и нажмите Start.");
inline const QString kTelegramNotConfigured = QStringLiteral("Telegram вход временно недоступен.");
inline const QString kDeviceLimit = QStringLiteral("Аккаунт уже используется на другом устройстве");
inline const QString kApiAccess = QStringLiteral("Ошибка доступа к API. Обновите приложение.");
inline const QString kServerTimeout = QStringLiteral("Сервер не отвечает. Проверьте интернет и повторите.");
inline const QString kTelegramStartFailed = QStringLiteral("Не удалось начать Telegram вход. Попробуйте снова.");
inline const QString kAccountExists = QStringLiteral("Аккаунт уже существует");
inline const QString kChallengeExpired = QStringLiteral("Код Telegram истёк. Повторите вход.");
inline const QString kChallengeNotFound = QStringLiteral("Telegram вход был сброшен. Запустите вход ещё раз.");
inline const QString kTelegramErrorPrefix = QStringLiteral("Ошибка Telegram входа: ");
inline const QString kConfirmationTimedOut = QStringLiteral("Время подтверждения истекло. Попробуйте снова.");
inline const QString kSignInCancelled = QStringLiteral("Вход отменён.");
inline const QString kSignInFailed = QStringLiteral("Не удалось выполнить вход. Попробуйте снова.");
inline const QString kBrowserLaunchFailed = google_auth_text::kBrowserLaunchFailed;
inline const QString kGoogleNotCompleted = google_auth_text::kNotCompleted;
inline const QString kGoogleCallbackFailed = google_auth_text::kCallbackFailed;
inline const QString kDisplayNameTooShort = QStringLiteral("Минимум 2 символа");
}  // namespace signin_text

// Notice texts chosen by error.
QString telegramStartErrorNotice(const VpnApiException* error);
QString telegramConfirmErrorNotice(const VpnApiException& error);
QString googleSignInErrorNotice(const VpnApiException& error);
// "Минимум 2 символа" for a trimmed name shorter than 2 characters, else
// empty.
QString displayNameProblem(const QString& name);

struct AuthControllerDeps {
  // Each is optional; empty members get the desktop defaults.
  std::optional<LocalStore> store;
  std::function<std::shared_ptr<RealVpnApi>()> makeApi;
  std::optional<GoogleAuthTokenProvider::Options> google;
  ExternalLauncher launch;
  std::function<void(const QString&)> copyToClipboard;
  std::function<QDateTime()> now;
  std::chrono::milliseconds notConfirmedDelay{2000};
  std::chrono::milliseconds rateLimitedDelay{8000};
  // Receives the profile fetched after a sign-in; by default it becomes the
  // process-wide cached profile.
  std::function<void(const ProfileResponse&)> profileLoaded;
};

class AuthController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // What the root hands the screen: the environment and its sign-in hooks.
  Q_PROPERTY(tarlix::SignInContext* context READ context WRITE setContext NOTIFY contextChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(bool polling READ polling NOTIFY pollingChanged)
  Q_PROPERTY(bool displayNameDialogOpen READ displayNameDialogOpen NOTIFY displayNameDialogChanged)
  Q_PROPERTY(QString displayNameError READ displayNameError NOTIFY displayNameDialogChanged)
  // The wait for the browser during a Google sign-in, with its "Отмена".
  Q_PROPERTY(tarlix::GoogleAuthWait* googleWait READ googleWait CONSTANT)

 public:
  AuthController(AppEnv env, AuthControllerDeps deps = {}, QObject* parent = nullptr);
  // For the screen: environment and callbacks come with `context`.
  explicit AuthController(QObject* parent = nullptr);
  ~AuthController() override;

  // The root's callbacks.
  std::function<void()> onLoggedIn;
  std::function<void()> onBusyStart;
  std::function<void()> onBusyEnd;

  SignInContext* context() const { return context_; }
  void setContext(SignInContext* context);

  bool loading() const { return loading_; }
  bool polling() const { return polling_; }
  bool displayNameDialogOpen() const { return dialogOpen_; }
  QString displayNameError() const { return dialogError_; }
  bool isShown() const { return shown_; }
  GoogleAuthWait* googleWait() { return &googleWait_; }
  const AppEnv& env() const { return env_; }
  LocalStore& store() { return store_; }
  std::shared_ptr<RealVpnApi> api();

  // After the first frame: continue a stored messenger challenge.
  Q_INVOKABLE void screenStarted();
  // The application came back to the foreground.
  Q_INVOKABLE void applicationResumed();
  Q_INVOKABLE void loginWithTelegram();
  Q_INVOKABLE void loginWithGoogle();
  // The screen is going away: nothing it started touches it any more.
  Q_INVOKABLE void detach();

  // The join page of device pairing, with this screen's client and store
  // (owned by the caller).
  Q_INVOKABLE tarlix::PairingJoinController* createPairingJoin();
  // The join page closed with a session.
  Q_INVOKABLE void completePairing();

  // The display-name dialog: the button and the Enter key submit (true when
  // the name passed and the dialog closed); any other way out dismisses.
  Q_INVOKABLE bool submitDisplayName(const QString& text);
  Q_INVOKABLE void dismissDisplayName();

  QCoro::Task<void> runTelegramLogin();
  QCoro::Task<void> pollTelegramConfirmation(QString code, QString deviceId, QDateTime expiresAt);
  QCoro::Task<void> resumePendingTelegramLogin();
  bool openTelegramBotLink(const QString& botLink);
  QCoro::Task<void> completeLoginWithToken(QString token);
  QCoro::Task<std::optional<QString>> askInitialDisplayName();
  QCoro::Task<void> runGoogleLogin();

 Q_SIGNALS:
  void contextChanged();
  void loadingChanged();
  void pollingChanged();
  void displayNameDialogChanged();
  void displayNameDialogClosed();
  // A transient notice for the bottom of the window.
  void notice(const QString& text);
  void loggedIn();
  void busyStarted();
  void busyEnded();

 private:
  void setLoading(bool value);
  void setPolling(bool value);
  void busyStart();
  void busyEnd();
  void showNotice(const QString& text);
  void closeDialog(std::optional<QString> name);

  QPointer<SignInContext> context_;
  AppEnv env_;
  AuthControllerDeps deps_;
  LocalStore store_;
  std::shared_ptr<RealVpnApi> api_;
  bool shown_ = true;
  bool loading_ = false;
  bool polling_ = false;
  bool dialogOpen_ = false;
  QString dialogError_;
  std::optional<QString> dialogResult_;
  GoogleAuthWait googleWait_;
};

}  // namespace tarlix
