/*
 * Gives QML a read-only picture of the linked sign-in methods and the calls that change them. The
 * link and unlink getters are worked out from one optional response, methods_, so they stay
 * consistent with each other and fall back to "not linked" while it is empty. QML calls return
 * nothing, so results reach the page through properties, with changed() telling it to read them
 * again, and through the notice signals. Longer work is declared as coroutines, which may resume
 * after the page or the home shell has gone. Questions to the user go through the owned
 * confirmation_ object.
 */
#pragma once

// View-model of the "Способы входа" page: the account's sign-in methods
// (Google and Telegram) with link and unlink, sign-out on this device, and
// the account deletion confirmed again through a linked method.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "screens/account/confirmation_request.h"
#include "screens/home/home_controller.h"
#include "services/bot_link_opener.h"
#include "services/google_auth_token_provider.h"
#include "services/vpn_api.h"

namespace tarlix {

class ScreenContext;

namespace security_text {
// These are objects with static lifetime, shared by all translation units through inline. They
// must not be read from another unit's static initialiser, because the order of initialisation
// between units is not fixed.
inline const QString kLastMethod = QStringLiteral("Нельзя отвязать последний способ входа");
inline const QString kTelegramUnlinkFirst = QStringLiteral("Сначала отвяжите текущий Telegram");
inline const QString kGoogleUnlinkFirst = QStringLiteral("Сначала отвяжите текущий Google");
inline const QString kUsedByOtherProfile = QStringLiteral("Этот аккаунт уже используется другим профилем");
inline const QString kPressStartFirst = QStringLiteral("Сначала нажмите Start в Telegram и повторите");
inline const QString kTelegramCodeExpired = QStringLiteral("Код Telegram истек, запустите привязку заново");
inline const QString kConfirmDeleteInTelegram = QStringLiteral("Сначала подтвердите удаление в Telegram");
inline const QString kConfirmDeleteWithGoogle = QStringLiteral("Сначала подтвердите удаление через Google");
inline const QString kTelegramLinked = QStringLiteral("Telegram привязан");
inline const QString kGoogleLinked = QStringLiteral("Google привязан");
inline const QString kTelegramUnlinked = QStringLiteral("Telegram отвязан");
inline const QString kGoogleUnlinked = QStringLiteral("Google отвязан");
inline const QString kTelegramLinkFailed = QStringLiteral("Не удалось привязать Telegram");
inline const QString kTelegramLinkStartFailed = QStringLiteral("Не удалось начать привязку Telegram");
inline const QString kGoogleLinkFailed = QStringLiteral("Не удалось привязать Google");
inline const QString kGoogleOpenFailed = QStringLiteral("Не удалось открыть Google вход");
inline const QString kGoogleLinkCancelled = QStringLiteral("Вход через Google отменен");
inline const QString kTelegramUnlinkFailed = QStringLiteral("Не удалось отвязать Telegram");
inline const QString kGoogleUnlinkFailed = QStringLiteral("Не удалось отвязать Google");
inline const QString kBotLinkCopied = QStringLiteral("Ссылка на Telegram скопирована в буфер.");
inline const QString kTelegramNotOpened =
    QStringLiteral("Не удалось открыть Telegram автоматически. Ссылка скопирована в буфер.");
inline const QString kDeleteTelegramFailed = QStringLiteral("Не удалось удалить аккаунт через Telegram");
inline const QString kDeleteFailed = QStringLiteral("Не удалось удалить аккаунт");
inline const QString kGoogleDeleteCancelled = QStringLiteral("Подтверждение через Google отменено");
// No method can confirm a deletion yet.
inline const QString kNoDeletionMethod = QStringLiteral("Нет привязанного способа: привяжите Google или Telegram");
inline const QString kDeleteNeedsMethod =
    QStringLiteral("Удаление подтверждается через Google или Telegram. Сначала привяжите один из них.");
}  // namespace security_text

// Notices by the service's error code, per action.
QString linkTelegramErrorNotice(const QString& code);
// The text helpers are free functions that take only codes or method data, so they can be called
// without a controller, a home shell or a session.
QString linkGoogleErrorNotice(const QString& code);
QString deleteTelegramErrorNotice(const QString& code);
QString deleteGoogleErrorNotice(const QString& code);
// The Telegram tile's subtitle: "Не привязан", else the alias, the name, the
// messenger id, else "Привязан".
QString telegramMethodSubtitle(const AccountAuthMethodInfo& method);
QString googleMethodSubtitle(const AccountAuthMethodInfo& method);
// "google" then "telegram", as far as `methods` holds them.
QStringList deletionMethods(const QStringList& methods);

// Passed in at construction to replace what the controller would otherwise take from its
// surroundings. An unset optional and an empty launcher are different from a configured one and
// can be told apart from it.
struct AccountSecurityDeps {
  // Empty members get the desktop defaults (the build's Google endpoint for
  // the context's environment, the desktop launcher).
  std::optional<GoogleAuthTokenProvider::Options> google;
  ExternalLauncher launch;
};

class AccountSecurityController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The home shell: its context and its pages. Setting it starts the load.
  Q_PROPERTY(tarlix::HomeController* home READ home WRITE setHome NOTIFY homeChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasMethods READ hasMethods NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool googleLinked READ googleLinked NOTIFY changed)
  Q_PROPERTY(QString googleTitle READ googleTitle NOTIFY changed)
  Q_PROPERTY(QString googleSubtitle READ googleSubtitle NOTIFY changed)
  Q_PROPERTY(bool googleUnlinkShown READ googleUnlinkShown NOTIFY changed)
  Q_PROPERTY(bool telegramLinked READ telegramLinked NOTIFY changed)
  Q_PROPERTY(QString telegramTitle READ telegramTitle NOTIFY changed)
  Q_PROPERTY(QString telegramSubtitle READ telegramSubtitle NOTIFY changed)
  Q_PROPERTY(bool telegramUnlinkShown READ telegramUnlinkShown NOTIFY changed)
  Q_PROPERTY(QString deletionMethodsText READ deletionMethodsText NOTIFY changed)
  Q_PROPERTY(bool deleteSheetOpen READ deleteSheetOpen NOTIFY changed)
  Q_PROPERTY(QStringList deleteSheetMethods READ deleteSheetMethods NOTIFY changed)
  Q_PROPERTY(tarlix::ConfirmationRequest* confirmation READ confirmation CONSTANT)
  Q_PROPERTY(tarlix::GoogleAuthWait* googleWait READ googleWait CONSTANT)

 public:
  // The form QML uses: it needs a constructor without a home, since the home property is assigned
  // afterwards.
  explicit AccountSecurityController(QObject* parent = nullptr);
  AccountSecurityController(HomeController* home, AccountSecurityDeps deps, QObject* parent = nullptr);
  ~AccountSecurityController() override;

  // Null before a home is set and again once the home shell is destroyed, because home_ is a
  // QPointer.
  HomeController* home() const { return home_; }
  void setHome(HomeController* home);

  bool loading() const { return loading_; }
  // Separates "nothing known yet" from "known and not linked". googleLinked() and telegramLinked()
  // are false in both cases, so a view that must tell them apart has to read this too.
  bool hasMethods() const { return methods_.has_value(); }
  // Refers to the member itself, so its contents change with the next assignment. Copy it to keep
  // a value across a suspension.
  const std::optional<AccountAuthMethodsResponse>& methods() const { return methods_; }
  bool busy() const { return busy_; }
  bool googleLinked() const { return methods_ && methods_->google.linked; }
  QString googleTitle() const;
  QString googleSubtitle() const;
  // The order matters: googleLinked() is false for an empty methods_, and the short circuit then
  // keeps the dereference from running. With linked true and canUnlink false the account shows as
  // linked but offers no unlink.
  bool googleUnlinkShown() const { return googleLinked() && methods_->google.canUnlink; }
  bool telegramLinked() const { return methods_ && methods_->telegram.linked; }
  QString telegramTitle() const;
  QString telegramSubtitle() const;
  // Follows the same rule as googleUnlinkShown(): the linked check has to come first, as it also
  // proves that methods_ holds a value.
  bool telegramUnlinkShown() const { return telegramLinked() && methods_->telegram.canUnlink; }
  QString deletionMethodsText() const;
  bool deleteSheetOpen() const { return deleteSheetOpen_; }
  QStringList deleteSheetMethods() const { return deleteSheetMethods_; }
  // Points to a member, so the address is fixed for the controller's whole life, which is what
  // lets the property be CONSTANT. The caller must not delete it.
  ConfirmationRequest* confirmation() { return &confirmation_; }
  GoogleAuthWait* googleWait() { return &googleWait_; }

  Q_INVOKABLE void linkGoogle();
  Q_INVOKABLE void linkTelegram();
  Q_INVOKABLE void unlinkGoogle();
  Q_INVOKABLE void unlinkTelegram();
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void deleteAccount();
  // An entry of the deletion sheet ("google" or "telegram").
  Q_INVOKABLE void chooseDeleteMethod(const QString& method);
  Q_INVOKABLE void closeDeleteSheet();
  Q_INVOKABLE void detach();

  // QCoro tasks start running when called and go on even if the returned task is dropped. Code
  // after a suspension therefore cannot assume that this object still exists.
  QCoro::Task<void> load();
  QCoro::Task<void> runGoogleLink();
  QCoro::Task<void> runTelegramLink();
  // Taken by value so that the text is stored in the coroutine frame. A reference could dangle
  // once the caller returns at the first suspension.
  QCoro::Task<void> runUnlink(QString method);
  QCoro::Task<void> runAccountDeletion();
  QCoro::Task<void> deleteThroughTelegram();
  QCoro::Task<void> deleteThroughGoogle();
  // Sign-out, also after a deletion: the tunnel stops, the session and the
  // last-known profile go, and the root shows sign-in.
  QCoro::Task<void> endSession();

 Q_SIGNALS:
  void homeChanged();
  void changed();
  // Replaces the notices on screen.
  void notice(const QString& text);
  // Waits behind the notices on screen (the bot link's clipboard notice).
  void queuedNotice(const QString& text);

 private:
  // Only declared here. Being nested, its definition can reach the private enterBusy() and
  // leaveBusy().
  struct BusyScope;
  ScreenContext* context() const;
  std::shared_ptr<RealVpnApi> api();
  bool enterBusy();
  void leaveBusy();
  void applyMethods(const AccountAuthMethodsResponse& methods, const QString& notice);
  bool openBotLink(const QString& link);
  GoogleAuthTokenProvider::Options googleOptions();

  QPointer<HomeController> home_;
  AccountSecurityDeps deps_;
  // Shared ownership lets a running coroutine hold its own copy, so the client outlives a change
  // of this member.
  std::shared_ptr<RealVpnApi> api_;
  // Dies with the controller, and its queued answer is dropped with it, so an action waiting in
  // ask() is not resumed afterwards. It takes one question at a time and answers a second one no.
  ConfirmationRequest confirmation_;
  GoogleAuthWait googleWait_;
  std::optional<AccountAuthMethodsResponse> methods_;
  bool shown_ = true;
  // Starts true, so a page shown before its first load reads as loading and not as an account
  // without methods.
  bool loading_ = true;
  bool busy_ = false;
  bool deleteSheetOpen_ = false;
  QStringList deleteSheetMethods_;
};

}  // namespace tarlix
