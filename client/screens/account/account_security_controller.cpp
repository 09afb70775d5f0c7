/*
 * Drives the account security screen: it loads the linked sign-in methods, links and unlinks
 * Google and Telegram, signs out and deletes the account. The work runs in coroutines that read
 * the session token, ask the user or the service, and report through changed and notice. The
 * controller can be destroyed while one is suspended, so they hold a QPointer to it and check it
 * after waiting, and those that call the service keep their own reference to the client. methods_
 * holds the last answer from the service; busy_ lets one link, unlink or deletion request run at a
 * time.
 */
#include "screens/account/account_security_controller.h"
#include "services/subsystem_log.h"

#include "screen_context.h"
#include "connection/connection_commands.h"
#include "services/profile_cache.h"
#include "session_errors.h"

#include <QDebug>

namespace tarlix {

namespace {
const QString kGoogle = QStringLiteral("google");
const QString kTelegram = QStringLiteral("telegram");
// Sent to the service with both deletion requests, so it is not screen text to translate.
const QString kConfirmText = QStringLiteral("DELETE");

bool is(const QString& code, const char* name) { return code == QLatin1String(name); }

// Runs a task without waiting for it; its failures are dropped.
QCoro::Task<void> detachedTask(QCoro::Task<void> task) {
  // A QCoro task starts when it is called and runs on after its handle is dropped. This frame owns
  // the moved task until it ends.
  try {
    co_await std::move(task);
  } catch (...) {
  }
}
}  // namespace

// Codes with a remedy of their own get their own text; any other code, even an empty one, gets the
// general failure notice.
QString linkTelegramErrorNotice(const QString& code) {
  if (is(code, "telegram_unlink_required")) return security_text::kTelegramUnlinkFirst;
  if (is(code, "account_already_linked_to_other_telegram")) return security_text::kUsedByOtherProfile;
  if (is(code, "challenge_not_confirmed")) return security_text::kPressStartFirst;
  if (is(code, "challenge_expired")) return security_text::kTelegramCodeExpired;
  return security_text::kTelegramLinkFailed;
}

QString linkGoogleErrorNotice(const QString& code) {
  if (is(code, "google_unlink_required")) return security_text::kGoogleUnlinkFirst;
  if (is(code, "google_already_linked_to_other_account")) return security_text::kUsedByOtherProfile;
  return security_text::kGoogleLinkFailed;
}

// Both named codes leave the user the same thing to do, confirming in Telegram, so they share one
// notice.
QString deleteTelegramErrorNotice(const QString& code) {
  if (is(code, "reauth_required") || is(code, "challenge_not_confirmed")) return security_text::kConfirmDeleteInTelegram;
  return security_text::kDeleteTelegramFailed;
}

QString deleteGoogleErrorNotice(const QString& code) {
  if (is(code, "reauth_required")) return security_text::kConfirmDeleteWithGoogle;
  return security_text::kDeleteFailed;
}

QString telegramMethodSubtitle(const AccountAuthMethodInfo& method) {
  if (!method.linked) return QStringLiteral("Не привязан");
  // The first text that is not blank wins, trimmed: an alias of two spaces with the display name "
  // Ann " gives "Ann". With none, the plain "linked" text below is used.
  for (const std::optional<QString>& text : {method.alias, method.displayName, method.telegramId}) {
    if (text && !text->trimmed().isEmpty()) return text->trimmed();
  }
  return QStringLiteral("Привязан");
}

QString googleMethodSubtitle(const AccountAuthMethodInfo& method) {
  if (!method.linked) return QStringLiteral("Не привязан");
  return method.canUnlink ? QStringLiteral("Привязан, можно отвязать") : QStringLiteral("Привязан");
}

// Keeps the names this screen has a flow for, Google first, whatever the service's order:
// {"telegram", "other", "google"} gives {"google", "telegram"}. Duplicates collapse, and the
// result may be empty.
QStringList deletionMethods(const QStringList& methods) {
  QStringList ordered;
  for (const QString& name : {kGoogle, kTelegram}) {
    if (methods.contains(name)) ordered.append(name);
  }
  return ordered;
}

// Clears the busy flag when an action ends, as long as the screen is there.
struct AccountSecurityController::BusyScope {
  // The scope lives in a coroutine frame that can outlast the controller, hence the guarded
  // pointer. Create it only after enterBusy() returned true; otherwise its end would clear the
  // flag of another running action.
  QPointer<AccountSecurityController> owner;
  ~BusyScope() {
    if (owner) owner->leaveBusy();
  }
};

// Without a home nothing is loaded; setHome starts the first load.
AccountSecurityController::AccountSecurityController(QObject* parent) : AccountSecurityController(nullptr, {}, parent) {}

AccountSecurityController::AccountSecurityController(HomeController* home, AccountSecurityDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  if (home) setHome(home);
}

AccountSecurityController::~AccountSecurityController() {
  // Cleared before the cancel, so that a flow resumed by it sends no notice. The QPointer cannot
  // do this here: it becomes null only later, in the QObject destructor.
  shown_ = false;
  googleWait_.cancel();
}

void AccountSecurityController::setHome(HomeController* home) {
  if (home_ == home) return;
  home_ = home;
  // The client was made by the previous home's context, so the next use makes a new one. Actions
  // already running keep the old client through their own shared_ptr.
  api_.reset();
  emit homeChanged();
  if (context()) load();
}

ScreenContext* AccountSecurityController::context() const { return home_ ? home_->context() : nullptr; }

std::shared_ptr<RealVpnApi> AccountSecurityController::api() {
  // Made on first use and kept until the home changes; stays null while there is no context.
  if (!api_ && context()) api_ = context()->makeApi();
  return api_;
}

GoogleAuthTokenProvider::Options AccountSecurityController::googleOptions() {
  GoogleAuthTokenProvider::Options options =
      deps_.google ? *deps_.google
                   : GoogleAuthTokenProvider::Options{GoogleAuthTokenProvider::authorizationEndpointFor(
                         context() ? context()->env() : AppEnv{})};
  // Set even when the options come from deps_, so that detach() and the destructor can cancel the
  // wait of a provider made from them.
  options.wait = &googleWait_;
  return options;
}

QString AccountSecurityController::googleTitle() const {
  return googleLinked() ? QStringLiteral("Google") : QStringLiteral("Привязать Google");
}
QString AccountSecurityController::googleSubtitle() const {
  return googleMethodSubtitle(methods_ ? methods_->google : AccountAuthMethodInfo{});
}
QString AccountSecurityController::telegramTitle() const {
  return telegramLinked() ? QStringLiteral("Telegram") : QStringLiteral("Привязать Telegram");
}
QString AccountSecurityController::telegramSubtitle() const {
  return telegramMethodSubtitle(methods_ ? methods_->telegram : AccountAuthMethodInfo{});
}
QString AccountSecurityController::deletionMethodsText() const {
  QStringList names;
  for (const QString& method : deletionMethods(methods_ ? methods_->deleteReauthMethods : QStringList())) {
    names.append(method == kGoogle ? QStringLiteral("Google") : QStringLiteral("Telegram"));
  }
  if (names.isEmpty()) return security_text::kNoDeletionMethod;
  return names.join(QStringLiteral(", "));
}

// Called when the screen goes away. shown_ is cleared first because cancelling the wait and
// answering the question can let suspended actions go on, and they check it before giving notices.
// An open question is answered with "no", so its action ends without carrying out what it asked
// about.
void AccountSecurityController::detach() {
  shown_ = false;
  googleWait_.cancel();
  confirmation_.answer(false);
  closeDeleteSheet();
}

// Callers also test busy_ early, but this call decides: another action may have started while the
// token was read or a question was open. There is no suspension between the test and the set.
bool AccountSecurityController::enterBusy() {
  if (busy_) return false;
  busy_ = true;
  emit changed();
  return true;
}

void AccountSecurityController::leaveBusy() {
  if (!busy_) return;
  busy_ = false;
  emit changed();
}

void AccountSecurityController::applyMethods(const AccountAuthMethodsResponse& methods, const QString& text) {
  if (!shown_) return;
  methods_ = methods;
  emit changed();
  emit notice(text);
}

// The opener also receives a way to copy text, and a false result tells the user that the link was
// copied. Both callers go on to their confirmation question either way, as the user can still open
// the link by hand.
bool AccountSecurityController::openBotLink(const QString& link) {
  ScreenContext* ctx = context();
  const BotLinkOpener opener(deps_.launch, [ctx](const QString& text) {
    if (ctx) ctx->copyText(text);
  });
  if (opener.open(link)) return true;
  if (shown_) emit queuedNotice(security_text::kBotLinkCopied);
  return false;
}

// --- load ---------------------------------------------------------------------

QCoro::Task<void> AccountSecurityController::load() {
  QPointer<AccountSecurityController> self(this);
  // May be null without a context, but then sessionTokenOf returns no token and the client is not
  // used.
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[AccountSecurity]"));
  if (!self) co_return;
  if (token) {
    try {
      const AccountAuthMethodsResponse methods = co_await api->accountAuthMethods(*token);
      if (!self) co_return;
      methods_ = methods;
    } catch (const std::exception& e) {
      qCDebug(lcAccount).noquote() << "[AccountSecurity] methods request failed:" << e.what();
      if (!self) co_return;
    }
  }
  // Reached without a token and after a failed request too, so loading ends in these cases as
  // well. methods_ then keeps its former value, and while that is empty the link, unlink and
  // delete actions return at once.
  loading_ = false;
  emit changed();
}

// --- link ---------------------------------------------------------------------

void AccountSecurityController::linkTelegram() { runTelegramLink(); }
void AccountSecurityController::linkGoogle() { runGoogleLink(); }

// Linking takes two requests. The first returns a bot link and a code; once the user says that
// Start was pressed in the bot, the second sends the code back. The code lives only in this call,
// so after a refusal the user starts over and gets a new answer from the first request.
QCoro::Task<void> AccountSecurityController::runTelegramLink() {
  if (!methods_ || busy_) co_return;
  QPointer<AccountSecurityController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[AccountSecurity]"));
  if (!self || !token || !methods_) co_return;
  // Read after the wait, since a load may have replaced methods_ in the meantime.
  if (methods_->telegram.linked) {
    emit notice(security_text::kTelegramUnlinkFirst);
    co_return;
  }
  if (!enterBusy()) co_return;
  BusyScope scope{self};
  try {
    const TelegramStartResponse started = co_await api->accountTelegramStart(*token);
    if (!self || !shown_) co_return;
    openBotLink(started.botLink);
    const bool yes = co_await confirmation_.ask(
        QStringLiteral("Привязать Telegram"),
        QStringLiteral("Нажмите Start в боте Telegram, затем вернитесь сюда и подтвердите завершение."),
        QStringLiteral("Подтвердить"), false);
    if (!self || !yes) co_return;
    try {
      const AccountAuthMethodsResponse methods = co_await api->accountTelegramConfirm(started.code, *token);
      if (self) applyMethods(methods, security_text::kTelegramLinked);
    } catch (const VpnApiException& e) {
      qCDebug(lcAccount).noquote() << "[AccountSecurity] Telegram link refused:" << e.error();
      if (self && shown_) emit notice(linkTelegramErrorNotice(e.error()));
    }
  } catch (const std::exception& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] Telegram link failed:" << e.what();
    if (self && shown_) emit notice(security_text::kTelegramLinkStartFailed);
  }
}

// The browser flow yields an ID token, which the service then links to the account of the session
// token. No ID token means the user cancelled, so nothing is sent to the service.
QCoro::Task<void> AccountSecurityController::runGoogleLink() {
  if (!methods_ || busy_) co_return;
  QPointer<AccountSecurityController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[AccountSecurity]"));
  if (!self || !token || !methods_) co_return;
  if (methods_->google.linked) {
    emit notice(security_text::kGoogleUnlinkFirst);
    co_return;
  }
  if (!enterBusy()) co_return;
  BusyScope scope{self};
  GoogleAuthTokenProvider provider(googleOptions());
  // Copied before the browser flow, which may outlast the home that the environment came from.
  const AppEnv env = context() ? context()->env() : AppEnv{};
  try {
    const std::optional<QString> idToken = co_await requestGoogleIdToken(provider, env);
    if (!self || !shown_) co_return;
    if (!idToken) {
      emit notice(security_text::kGoogleLinkCancelled);
      co_return;
    }
    const AccountAuthMethodsResponse methods = co_await api->accountGoogleLink(*idToken, *token);
    if (self) applyMethods(methods, security_text::kGoogleLinked);
  } catch (const VpnApiException& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] Google link refused:" << e.error();
    if (self && shown_) emit notice(linkGoogleErrorNotice(e.error()));
  } catch (const GoogleAuthFlowException& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] Google sign-in failed:" << e.code();
    if (self && shown_) emit notice(googleAuthErrorMessage(e));
  } catch (const std::exception& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] Google link failed:" << e.what();
    if (self && shown_) emit notice(security_text::kGoogleOpenFailed);
  }
}

// --- unlink -------------------------------------------------------------------

void AccountSecurityController::unlinkGoogle() { runUnlink(kGoogle); }
void AccountSecurityController::unlinkTelegram() { runUnlink(kTelegram); }

QCoro::Task<void> AccountSecurityController::runUnlink(QString method) {
  const bool google = method == kGoogle;
  // Reads the flag of the chosen method, first from the known methods and, after a refusal, from a
  // fresh answer.
  const auto linked = [google](const AccountAuthMethodsResponse& m) {
    return google ? m.google.linked : m.telegram.linked;
  };
  if (!methods_ || !linked(*methods_) || busy_) co_return;
  QPointer<AccountSecurityController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[AccountSecurity]"));
  if (!self || !token) co_return;
  const QString name = google ? QStringLiteral("Google") : QStringLiteral("Telegram");
  const bool yes = co_await confirmation_.ask(
      QStringLiteral("Отвязать %1?").arg(name),
      QStringLiteral("После отвязки вход через %1 для этого аккаунта будет отключен.").arg(name),
      QStringLiteral("Отвязать"), true);
  // The flag is taken only after the "yes", so the screen is not busy while the question is open.
  // If another action has begun by then, this one stops.
  if (!self || !yes || !enterBusy()) co_return;
  BusyScope scope{self};
  const QString success = google ? security_text::kGoogleUnlinked : security_text::kTelegramUnlinked;
  const QString failure = google ? security_text::kGoogleUnlinkFailed : security_text::kTelegramUnlinkFailed;
  // C++ does not allow co_await inside a catch handler, so the refusal is kept here and the
  // re-read follows after the try block.
  std::optional<VpnApiException> refused;
  try {
    // A named task: g++ 12 mishandles a conditional inside co_await.
    QCoro::Task<AccountAuthMethodsResponse> call =
        google ? api->accountGoogleUnlink(*token) : api->accountTelegramUnlink(*token);
    const AccountAuthMethodsResponse methods = co_await std::move(call);
    if (self) applyMethods(methods, success);
    co_return;
  } catch (const VpnApiException& e) {
    refused = e;
  } catch (const std::exception& e) {
    // Neither a service answer nor a browser failure: no notice.
    qCDebug(lcAccount).noquote() << "[AccountSecurity] unlink failed:" << e.what();
    co_return;
  }
  if (!self) co_return;
  qCDebug(lcAccount).noquote() << "[AccountSecurity] unlink refused:" << refused->error();
  // A definite answer that the method stays linked, so there is no need to read the methods again.
  if (refused->error() == QLatin1String("last_auth_method_unlink_forbidden")) {
    if (shown_) emit notice(security_text::kLastMethod);
    co_return;
  }
  // The answer may have been lost after the service carried the unlink out.
  try {
    const AccountAuthMethodsResponse fresh = co_await api->accountAuthMethods(*token);
    if (!self) co_return;
    // The fresh state outweighs the error: a method that is no longer linked counts as a success.
    // If it is still linked, or the re-read fails, the failure notice at the end is given.
    if (!linked(fresh)) {
      applyMethods(fresh, success);
      co_return;
    }
  } catch (const std::exception& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] methods re-read failed:" << e.what();
  }
  if (self && shown_) emit notice(failure);
}

// --- sign-out and deletion ----------------------------------------------------

void AccountSecurityController::signOut() { endSession(); }

// Shared by sign-out and both deletion flows. Signing out may take the controller down, so after
// the first wait it uses only its own locals and guarded pointers, not members. That is also why
// the provider is built up front, while googleOptions() can still read them.
QCoro::Task<void> AccountSecurityController::endSession() {
  QPointer<ScreenContext> ctx(context());
  QPointer<HomeController> home(home_);
  if (!ctx) co_return;
  GoogleAuthTokenProvider provider(googleOptions());
  LocalStore store = ctx->store();
  if (ConnectionCommands* connection = ctx->connection()) {
    // Stops the tunnel and disarms the kill switch, removes the session and
    // the last-known profile, then tells the root.
    co_await connection->signOut();
  } else {
    try {
      // Without a connection the same clean-up is done here. The token goes before sessionEnded()
      // because the root checks the session again when told; a failed removal is logged and does
      // not stop the sign-out.
      co_await store.setToken(std::nullopt);
    } catch (const std::exception& e) {
      qCDebug(lcAccount).noquote() << "[AccountSecurity] stored session not removed:" << e.what();
    }
    if (ctx && ctx->profile()) ctx->profile()->clear();
    if (ctx) ctx->sessionEnded();
  }
  if (home) home->navigator()->close();
  detachedTask(provider.disconnectIfSupported());
}

void AccountSecurityController::deleteAccount() { runAccountDeletion(); }

// First half of the deletion: it asks, then opens a sheet with the methods accepted for proving
// identity. Nothing is sent to the service until chooseDeleteMethod gets one of them.
QCoro::Task<void> AccountSecurityController::runAccountDeletion() {
  if (!methods_ || busy_) co_return;
  QPointer<AccountSecurityController> self(this);
  const bool yes = co_await confirmation_.ask(
      QStringLiteral("Удалить аккаунт?"),
      QStringLiteral("Это действие нельзя отменить. Дальше потребуется повторно подтвердить личность одним из "
                     "привязанных способов входа."),
      QStringLiteral("Продолжить"), true);
  if (!self || !yes || !shown_ || !methods_) co_return;
  deleteSheetMethods_ = deletionMethods(methods_->deleteReauthMethods);
  // An empty sheet would leave the user with nothing to choose: say why.
  if (deleteSheetMethods_.isEmpty()) {
    emit notice(security_text::kDeleteNeedsMethod);
    co_return;
  }
  deleteSheetOpen_ = true;
  emit changed();
}

void AccountSecurityController::closeDeleteSheet() {
  if (!deleteSheetOpen_) return;
  deleteSheetOpen_ = false;
  emit changed();
}

void AccountSecurityController::chooseDeleteMethod(const QString& method) {
  // Only a method offered in the open sheet is accepted. The sheet is closed before the flow
  // starts, so a second tap finds it closed and cannot start another deletion.
  if (!deleteSheetOpen_ || !deleteSheetMethods_.contains(method)) return;
  closeDeleteSheet();
  if (method == kTelegram) deleteThroughTelegram();
  if (method == kGoogle) deleteThroughGoogle();
}

QCoro::Task<void> AccountSecurityController::deleteThroughTelegram() {
  QPointer<AccountSecurityController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[AccountSecurity]"));
  if (!self || !token || !enterBusy()) co_return;
  BusyScope scope{self};
  try {
    const TelegramStartResponse started = co_await api->deleteAccountTelegramStart(*token);
    if (!self || !shown_) co_return;
    // The question follows even when Telegram did not open, since the link can be opened by hand.
    if (!openBotLink(started.botLink)) emit notice(security_text::kTelegramNotOpened);
    const bool yes = co_await confirmation_.ask(
        QStringLiteral("Подтвердить удаление через Telegram"),
        QStringLiteral("Откройте бота Telegram, нажмите Start, затем вернитесь и завершите удаление."),
        QStringLiteral("Удалить аккаунт"), true);
    if (!self || !yes) co_return;
    // The code of the start request proves the identity here; the Google ID token is left out.
    co_await api->deleteAccount(kConfirmText, *token, std::nullopt, started.code);
    // Only self is tested, not shown_: once the account is deleted, the local session has to end
    // even if the screen was closed meanwhile.
    if (!self) co_return;
    co_await endSession();
  } catch (const VpnApiException& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] deletion through Telegram refused:" << e.error();
    if (self && shown_) emit notice(deleteTelegramErrorNotice(e.error()));
  } catch (const std::exception& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] deletion through Telegram failed:" << e.what();
  }
}

// Same course as the Telegram deletion, with the browser sign-in in place of the bot and the
// question. The session token alone is not enough; a new ID token is requested for each deletion.
QCoro::Task<void> AccountSecurityController::deleteThroughGoogle() {
  QPointer<AccountSecurityController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[AccountSecurity]"));
  if (!self || !token || !enterBusy()) co_return;
  BusyScope scope{self};
  GoogleAuthTokenProvider provider(googleOptions());
  const AppEnv env = context() ? context()->env() : AppEnv{};
  try {
    const std::optional<QString> idToken = co_await requestGoogleIdToken(provider, env);
    if (!self || !shown_) co_return;
    // Cancelling ends the flow before the deletion request, so the account stays as it was.
    if (!idToken) {
      emit notice(security_text::kGoogleDeleteCancelled);
      co_return;
    }
    // Here the ID token is the proof and the Telegram code is left out.
    co_await api->deleteAccount(kConfirmText, *token, *idToken, std::nullopt);
    if (!self) co_return;
    co_await endSession();
  } catch (const VpnApiException& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] deletion through Google refused:" << e.error();
    if (self && shown_) emit notice(deleteGoogleErrorNotice(e.error()));
  } catch (const GoogleAuthFlowException& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] Google sign-in failed:" << e.code();
    if (self && shown_) emit notice(googleAuthErrorMessage(e));
  } catch (const std::exception& e) {
    qCDebug(lcAccount).noquote() << "[AccountSecurity] deletion through Google failed:" << e.what();
  }
}

}  // namespace tarlix
