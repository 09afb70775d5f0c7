/*
 * Runs the Telegram and Google sign-ins as coroutines that meet in completeLoginWithToken, which
 * stores the token, fetches the profile, may ask for a display name and announces the login.
 * loading_ admits one sign-in at a time and also tells the closing steps whether busyEnd is still
 * owed. The controller can be destroyed while a coroutine is suspended, so each one copies the
 * store and whatever else it needs up front, and checks a QPointer to itself before using members
 * after a wait. Once shown_ is false the remaining steps end without notices or login signals.
 */
#include "screens/signin/auth_controller.h"
#include "services/subsystem_log.h"

#include "session_errors.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QGuiApplication>

namespace tarlix {

namespace {

// A missing text and one of nothing but whitespace count the same, so a name of "  " still leads
// to the display-name question.
bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

}  // namespace

// A null error stands for a failure that was not an API answer, and gets the same general text as
// an unknown code.
QString telegramStartErrorNotice(const VpnApiException* error) {
  if (!error) return signin_text::kTelegramStartFailed;
  const QString& code = error->error();
  if (code == QLatin1String("telegram_auth_not_configured")) return signin_text::kTelegramNotConfigured;
  if (code == QLatin1String("device_limit_reached")) return signin_text::kDeviceLimit;
  if (code == QLatin1String("client_key_required") || code == QLatin1String("forbidden")) return signin_text::kApiAccess;
  if (code == QLatin1String("timeout")) return signin_text::kServerTimeout;
  return signin_text::kTelegramStartFailed;
}

// An unknown code is appended to the prefix as it is, so the user can read it out. A blocked
// account shows the message that came with the error, not a fixed text.
QString telegramConfirmErrorNotice(const VpnApiException& error) {
  const QString& code = error.error();
  if (code == QLatin1String("device_limit_reached")) return signin_text::kDeviceLimit;
  if (code == QLatin1String("account_blocked")) return error.message();
  if (code == QLatin1String("active_account_switch_forbidden")) return signin_text::kAccountExists;
  if (code == QLatin1String("challenge_expired")) return signin_text::kChallengeExpired;
  if (code == QLatin1String("challenge_not_found")) return signin_text::kChallengeNotFound;
  return signin_text::kTelegramErrorPrefix + code;
}

// Unlike the Telegram confirmation, an unknown code is not shown here; it becomes the general
// failure text.
QString googleSignInErrorNotice(const VpnApiException& error) {
  const QString& code = error.error();
  if (code == QLatin1String("device_limit_reached")) return signin_text::kDeviceLimit;
  if (code == QLatin1String("account_blocked")) return error.message();
  if (code == QLatin1String("active_account_switch_forbidden")) return signin_text::kAccountExists;
  return signin_text::kSignInFailed;
}

// The length is in UTF-16 units after trimming: " a " gives 1 and is refused, "ab" gives 2 and
// passes, and a single emoji stored as a surrogate pair also gives 2.
QString displayNameProblem(const QString& name) {
  return name.trimmed().size() < 2 ? signin_text::kDisplayNameTooShort : QString();
}

// ---------------------------------------------------------------------------

AuthController::AuthController(AppEnv env, AuthControllerDeps deps, QObject* parent)
    : QObject(parent), env_(std::move(env)), deps_(std::move(deps)), store_(deps_.store ? *deps_.store : LocalStore()) {
  // Empty members are filled in once here, because the rest of the class calls them without a null
  // check.
  if (!deps_.launch) deps_.launch = launchExternally;
  if (!deps_.copyToClipboard) {
    deps_.copyToClipboard = [](const QString& text) {
      if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    };
  }
  if (!deps_.now) deps_.now = [] { return QDateTime::currentDateTime(); };
  // completeLoginWithToken copies this function and may call it after the controller is gone,
  // hence the QPointer instead of a plain `this`. The context is looked up at the call, so one set
  // later is still used.
  if (!deps_.profileLoaded) {
    // Kept for the other screens through the root's sign-in context.
    deps_.profileLoaded = [self = QPointer<AuthController>(this)](const ProfileResponse& profile) {
      if (self && self->context_) self->context_->profileLoaded(profile);
    };
  }
  // runGoogleLogin dereferences these options unconditionally, so they must hold a value from here
  // on.
  if (!deps_.google) {
    deps_.google = GoogleAuthTokenProvider::Options{GoogleAuthTokenProvider::authorizationEndpointFor(env_)};
  }
}

AuthController::AuthController(QObject* parent) : AuthController(buildTimeEnv(), {}, parent) {}

// QPointers to this object are still set while this body runs. Lowering shown_ before the cancel
// makes a sign-in that resumes because of it stop at its shown_ check.
AuthController::~AuthController() {
  shown_ = false;
  googleWait_.cancel();
}

// A null context changes only context_: the environment, the client and the hooks stay as they
// were.
void AuthController::setContext(SignInContext* context) {
  if (context_ == context) return;
  context_ = context;
  if (context) {
    env_ = context->env();
    // Replaces the options given to the constructor too, since the endpoint has to match the new
    // environment.
    deps_.google = GoogleAuthTokenProvider::Options{GoogleAuthTokenProvider::authorizationEndpointFor(env_)};
    // The next api() call builds a client for the new environment. A sign-in already running keeps
    // the old one through its own shared_ptr.
    api_.reset();
    QPointer<SignInContext> target(context);
    onLoggedIn = [target] {
      if (target) target->loggedIn();
    };
    onBusyStart = [target] {
      if (target) target->busyStart();
    };
    onBusyEnd = [target] {
      if (target) target->busyEnd();
    };
  }
  Q_EMIT contextChanged();
}

PairingJoinController* AuthController::createPairingJoin() { return new PairingJoinController(api(), store_); }

// Ends like completeLoginWithToken, but stores no token and fetches no profile.
void AuthController::completePairing() {
  if (!shown_) return;
  setLoading(false);
  if (onLoggedIn) onLoggedIn();
  Q_EMIT loggedIn();
}

// Built on first use, so a context set before that costs no extra client. Shared ownership keeps
// it alive for suspended coroutines.
std::shared_ptr<RealVpnApi> AuthController::api() {
  if (!api_) api_ = deps_.makeApi ? deps_.makeApi() : std::make_shared<RealVpnApi>(env_);
  return api_;
}

void AuthController::setLoading(bool value) {
  if (loading_ == value) return;
  loading_ = value;
  Q_EMIT loadingChanged();
}

void AuthController::setPolling(bool value) {
  if (polling_ == value) return;
  polling_ = value;
  Q_EMIT pollingChanged();
}

// Calls are not counted or filtered here. Callers pair this with busyEnd by means of loading_.
void AuthController::busyStart() {
  if (onBusyStart) onBusyStart();
  Q_EMIT busyStarted();
}

void AuthController::busyEnd() {
  if (onBusyEnd) onBusyEnd();
  Q_EMIT busyEnded();
}

void AuthController::showNotice(const QString& text) {
  if (!text.isEmpty()) Q_EMIT notice(text);
}

// Nothing sets shown_ back to true, so a detached controller cannot serve a screen again.
void AuthController::detach() {
  shown_ = false;
  // Nobody is left to finish the browser sign-in: free its loopback port.
  googleWait_.cancel();
  // Lets a sign-in waiting in askInitialDisplayName resume and end, instead of staying suspended.
  if (dialogOpen_) closeDialog(std::nullopt);
}

void AuthController::screenStarted() { resumePendingTelegramLogin(); }

void AuthController::applicationResumed() {
  if (shown_) resumePendingTelegramLogin();
}

// A QCoro task starts at once and runs on after the returned Task is dropped, so this returns at
// the first suspension and the sign-in continues from the event loop.
void AuthController::loginWithTelegram() { runTelegramLogin(); }

void AuthController::loginWithGoogle() { runGoogleLogin(); }

bool AuthController::openTelegramBotLink(const QString& botLink) {
  return BotLinkOpener(deps_.launch, deps_.copyToClipboard).open(botLink);
}

QCoro::Task<void> AuthController::runTelegramLogin() {
  // Checked and set before the first co_await, so a second press during any later wait does
  // nothing.
  if (loading_) co_return;
  setLoading(true);
  busyStart();

  QPointer<AuthController> self(this);
  LocalStore store = store_;
  std::shared_ptr<RealVpnApi> api = this->api();
  const auto now = deps_.now;
  std::optional<QString> failureNotice;
  try {
    const QString deviceId = co_await store.getOrCreateDeviceId();
    QString botLink, code;
    QDateTime expiresAt;
    const std::optional<PendingTelegramLogin> pending = store.getPendingTelegramLogin();
    // A challenge that has not expired is reused, so another press opens the same link with the
    // same code. With an expiry of 12:05:00, a press at 12:04:59 reuses it and one at 12:05:00
    // starts a new one.
    if (pending && pending->expiresAt.isValid() && now() < pending->expiresAt) {
      botLink = pending->botLink;
      code = pending->code;
      expiresAt = pending->expiresAt;
    } else {
      const TelegramStartResponse started = co_await api->telegramStart(deviceId);
      botLink = started.botLink;
      code = started.code;
      expiresAt = started.expiresAt;
      // Stored before the link is opened, so the challenge can be resumed if the application is
      // closed while the user is in Telegram.
      store.setPendingTelegramLogin(botLink, code, expiresAt);
    }
    if (!self || !self->shown_) co_return;
    // False is taken to mean that the link was copied instead of opened, and picks the notice that
    // says so.
    const bool opened = openTelegramBotLink(botLink);
    showNotice(opened ? signin_text::kTelegramOpened : signin_text::kTelegramLinkCopied);
    co_await pollTelegramConfirmation(code, deviceId, expiresAt);
  } catch (const VpnApiException& e) {
    qCDebug(lcSignIn).noquote() << "[AuthScreen] Telegram sign-in failed:" << e.error();
    failureNotice = telegramStartErrorNotice(&e);
  } catch (const std::exception& e) {
    qCDebug(lcSignIn).noquote() << "[AuthScreen] Telegram sign-in failed:" << e.what();
    failureNotice = telegramStartErrorNotice(nullptr);
  } catch (...) {
    failureNotice = telegramStartErrorNotice(nullptr);
  }
  if (!self || !self->shown_) co_return;
  if (failureNotice) showNotice(*failureNotice);
  // Polling and completeLoginWithToken lower loading_ when they finish the sign-in themselves. It
  // is still set mainly after an exception, and the test keeps busyEnd from being called twice.
  if (loading_) {
    setLoading(false);
    busyEnd();
  }
}

// The arguments are taken by value because they must outlive the caller's variables across each
// suspension.
QCoro::Task<void> AuthController::pollTelegramConfirmation(QString code, QString deviceId, QDateTime expiresAt) {
  if (polling_) co_return;
  setPolling(true);
  QPointer<AuthController> self(this);
  // Cleared on every way out, as long as the controller is there.
  struct PollingFlag {
    QPointer<AuthController> owner;
    ~PollingFlag() {
      if (owner) owner->setPolling(false);
    }
  } flag{self};

  LocalStore store = store_;
  std::shared_ptr<RealVpnApi> api = this->api();
  const auto now = deps_.now;
  const auto notConfirmedDelay = deps_.notConfirmedDelay;
  const auto rateLimitedDelay = deps_.rateLimitedDelay;

  // An invalid expiry skips the loop and ends as a timeout. With the default delay of 2000 ms and
  // instant answers, a challenge good for 60 s is asked about at 0, 2, ... 58 s, 30 times at most.
  while (expiresAt.isValid() && now() < expiresAt) {
    if (!self || !self->shown_) co_return;
    std::optional<VpnApiException> failure;
    std::optional<QString> token;
    try {
      token = (co_await api->telegramConfirm(code, deviceId)).token;
    } catch (const VpnApiException& e) {
      // Kept for after the handler, since C++ allows no co_await inside a catch block. Other
      // exceptions go to the caller and leave the stored challenge in place.
      failure = e;
    }
    if (token) {
      store.clearPendingTelegramLogin();
      // Only destruction is tested, not shown_: a detached controller still goes through
      // completeLoginWithToken, which stores the token before it stops.
      if (!self) {
        // The screen closed meanwhile: keep the session the service issued.
        co_await store.setToken(*token);
        co_return;
      }
      co_await completeLoginWithToken(*token);
      co_return;
    }
    const QString error = failure->error();
    if (error == QLatin1String("challenge_not_confirmed")) {
      co_await QCoro::sleepFor(notConfirmedDelay);
      continue;
    }
    // Rate limiting can show in the status or in either code. It gets the longer delay, and the
    // loop condition still ends the wait at the expiry.
    if (failure->status() == 429 || error == QLatin1String("http_429") || error == QLatin1String("too_many_requests")) {
      co_await QCoro::sleepFor(rateLimitedDelay);
      continue;
    }
    // Any other API error is final. The challenge is dropped through the local store copy, so this
    // works without the controller, and the next press starts afresh.
    store.clearPendingTelegramLogin();
    if (!self || !self->shown_) co_return;
    qCDebug(lcSignIn).noquote() << "[AuthScreen] Telegram confirmation failed:" << error;
    setLoading(false);
    busyEnd();
    showNotice(telegramConfirmErrorNotice(*failure));
    co_return;
  }

  store.clearPendingTelegramLogin();
  if (!self || !self->shown_) co_return;
  setLoading(false);
  busyEnd();
  showNotice(signin_text::kConfirmationTimedOut);
}

QCoro::Task<void> AuthController::resumePendingTelegramLogin() {
  // A sign-in already under way (a poll, or the button's start of one) is
  // left to finish on its own.
  if (polling_ || loading_) co_return;
  QPointer<AuthController> self(this);
  LocalStore store = store_;
  const auto now = deps_.now;
  std::optional<QString> failureNotice;
  try {
    const std::optional<PendingTelegramLogin> pending = store.getPendingTelegramLogin();
    if (!pending) co_return;
    // An expired or undated challenge is removed silently: the user has not pressed anything, so
    // no notice is due.
    if (!pending->expiresAt.isValid() || now() > pending->expiresAt) {
      store.clearPendingTelegramLogin();
      co_return;
    }
    const QString deviceId = co_await store.getOrCreateDeviceId();
    // The button may have started a sign-in while the device id was awaited, so the flags are
    // tested again before loading_ is claimed.
    if (!self || !self->shown_ || self->polling_ || self->loading_) co_return;
    setLoading(true);
    busyStart();
    co_await pollTelegramConfirmation(pending->code, deviceId, pending->expiresAt);
  } catch (const std::exception& e) {
    qCDebug(lcSignIn).noquote() << "[AuthScreen] resuming the Telegram sign-in failed:" << e.what();
    failureNotice = signin_text::kTelegramStartFailed;
  } catch (...) {
    failureNotice = signin_text::kTelegramStartFailed;
  }
  // Without a failure text, polling has already done its own closing steps.
  if (!self || !self->shown_ || !failureNotice) co_return;
  showNotice(*failureNotice);
  if (loading_) {
    setLoading(false);
    busyEnd();
  }
}

QCoro::Task<void> AuthController::completeLoginWithToken(QString token) {
  QPointer<AuthController> self(this);
  LocalStore store = store_;
  std::shared_ptr<RealVpnApi> api = this->api();
  const auto profileLoaded = deps_.profileLoaded;

  // Stored before the profile is requested, so a failure there does not lose the session.
  co_await store.setToken(token);
  try {
    const ProfileResponse profile = co_await api->profile(token);
    // Called ahead of the check below, through the local copy, so a supplied receiver gets the
    // profile even if the screen has closed.
    if (profileLoaded) profileLoaded(profile);
    if (!self || !self->shown_) co_return;
    if (profile.canSetDisplayName && isBlank(profile.displayName) && isBlank(profile.name)) {
      const std::optional<QString> name = co_await askInitialDisplayName();
      if (!self || !self->shown_) co_return;
      // Dismissing the dialog ends the sign-in without announcing it, while the token stays
      // stored.
      if (!name) {
        busyEnd();
        setLoading(false);
        co_return;
      }
      co_await api->setDisplayName(*name, token);
    }
  } catch (const std::exception& e) {
    qCDebug(lcSignIn).noquote() << "[AuthScreen] profile after sign-in failed:" << e.what();
  } catch (...) {
  }
  if (!self || !self->shown_) co_return;
  setLoading(false);
  if (onLoggedIn) onLoggedIn();
  Q_EMIT loggedIn();
}

QCoro::Task<std::optional<QString>> AuthController::askInitialDisplayName() {
  dialogResult_.reset();
  dialogError_.clear();
  dialogOpen_ = true;
  Q_EMIT displayNameDialogChanged();
  QPointer<AuthController> self(this);
  co_await qCoro(this, &AuthController::displayNameDialogClosed);
  // The answer is a member, so it may be read only while the controller exists.
  if (!self) co_return std::nullopt;
  co_return dialogResult_;
}

// A refused name leaves the dialog open with its error. Once it has closed, a repeated Enter
// returns false and cannot overwrite the answer.
bool AuthController::submitDisplayName(const QString& text) {
  if (!dialogOpen_) return false;
  const QString problem = displayNameProblem(text);
  if (!problem.isEmpty()) {
    dialogError_ = problem;
    Q_EMIT displayNameDialogChanged();
    return false;
  }
  closeDialog(text.trimmed());
  return true;
}

void AuthController::dismissDisplayName() {
  if (dialogOpen_) closeDialog(std::nullopt);
}

// The answer is in place before the signal is queued, so the waiting coroutine finds it on
// resuming. With `this` as the context object, the queued call is dropped if the controller is
// destroyed first.
void AuthController::closeDialog(std::optional<QString> name) {
  dialogResult_ = std::move(name);
  dialogOpen_ = false;
  dialogError_.clear();
  Q_EMIT displayNameDialogChanged();
  // The waiting sign-in resumes from the event loop, not from inside the
  // button's handler.
  QMetaObject::invokeMethod(this, [this] { Q_EMIT displayNameDialogClosed(); }, Qt::QueuedConnection);
}

QCoro::Task<void> AuthController::runGoogleLogin() {
  if (loading_) co_return;
  setLoading(true);
  busyStart();

  QPointer<AuthController> self(this);
  LocalStore store = store_;
  std::shared_ptr<RealVpnApi> api = this->api();
  GoogleAuthTokenProvider::Options options = *deps_.google;
  // Ties the browser wait to the member that detach() and the destructor cancel.
  options.wait = &googleWait_;
  GoogleAuthTokenProvider provider(options);
  const AppEnv env = env_;
  std::optional<QString> failureNotice;
  try {
    const QString deviceId = co_await store.getOrCreateDeviceId();
    const std::optional<QString> idToken = co_await requestGoogleIdToken(provider, env);
    if (!self || !self->shown_) co_return;
    // No token and no exception means the user gave up. The closing steps below then lower
    // loading_ and call busyEnd.
    if (!idToken) {
      showNotice(signin_text::kSignInCancelled);
    } else {
      const RegisterResponse session = co_await api->googleAuth(deviceId, *idToken);
      if (!self) {
        // The screen closed meanwhile: keep the session the service issued.
        co_await store.setToken(session.token);
        co_return;
      }
      co_await completeLoginWithToken(session.token);
    }
  } catch (const VpnApiException& e) {
    qCDebug(lcSignIn).noquote() << "[AuthScreen] Google sign-in failed:" << e.error();
    failureNotice = googleSignInErrorNotice(e);
  } catch (const GoogleAuthFlowException& e) {
    qCDebug(lcSignIn).noquote() << "[AuthScreen] Google sign-in failed:" << e.code();
    failureNotice = googleAuthErrorMessage(e);
  } catch (const std::exception& e) {
    qCDebug(lcSignIn).noquote() << "[AuthScreen] Google sign-in failed:" << e.what();
    failureNotice = signin_text::kSignInFailed;
  } catch (...) {
    failureNotice = signin_text::kSignInFailed;
  }
  // After a successful login loading_ is already false, so only failed or cancelled attempts reach
  // busyEnd here.
  if (!self || !self->shown_) co_return;
  if (failureNotice) showNotice(*failureNotice);
  if (loading_) {
    setLoading(false);
    busyEnd();
  }
}

}  // namespace tarlix
