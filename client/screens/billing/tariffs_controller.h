#pragma once

// View-model of the tariff screen: the plans and the active promo, the
// carousel page and the chosen plan, the checkout of that plan, and the
// pending checkout that is confirmed when the user comes back from the
// payment page (on the first frame and on every return to the foreground;
// never on a timer).
//
// The screen shows inside the home shell (embedded) or as the stand-alone
// page Navigator::Page::Tariffs; a confirmed payment closes that page with
// the result true.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "screen_context.h"
#include "navigation/navigator.h"
#include "services/vpn_api.h"

namespace tarlix {

namespace tariffs_text {
inline const QString kSignInFirst = QStringLiteral("Сначала войдите (Настройки → Войти).");
inline const QString kMockCreated = QStringLiteral("Создан mock-платёж. Подтверждаю…");
inline const QString kMockConfirmed = QStringLiteral("Оплата подтверждена.");
inline const QString kBadPayUrl = QStringLiteral("Некорректная ссылка оплаты.");
inline const QString kBrowserFailed = QStringLiteral("Не удалось открыть браузер. Ссылка скопирована в буфер.");
inline const QString kOpeningPayPage = QStringLiteral("Открываю страницу оплаты…");
inline const QString kErrorPrefix = QStringLiteral("Ошибка: ");
inline const QString kPaymentFailed = QStringLiteral("Ошибка оплаты.");
inline const QString kPaid = QStringLiteral("Оплата подтверждена. Тариф активирован.");
inline const QString kCanceled = QStringLiteral("Платёж отменён. Тариф не был активирован.");
// The payment waiting in the browser.
inline const QString kAwaitingTitle = QStringLiteral("Ожидаем оплату");
inline const QString kAwaitingOpened = QStringLiteral("Завершите оплату на открывшейся странице.");
inline const QString kAwaitingNoBrowser = QStringLiteral("Браузер не открылся. Ссылка на оплату скопирована в буфер.");
inline const QString kNotPaidYet = QStringLiteral("Оплата ещё не поступила.");
inline const QString kCheckFailed = QStringLiteral("Не удалось проверить оплату. Попробуйте ещё раз.");
}  // namespace tariffs_text

class TariffsController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT

  Q_PROPERTY(ScreenContext* context READ context WRITE setContext NOTIFY contextChanged)
  // Set for the stand-alone page only: the navigator whose tariff page
  // closes on a confirmed payment.
  Q_PROPERTY(Navigator* navigator READ navigator WRITE setNavigator NOTIFY contextChanged)
  Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY contextChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY plansChanged)
  Q_PROPERTY(QVariantList cards READ cards NOTIFY plansChanged)
  Q_PROPERTY(int planCount READ planCount NOTIFY plansChanged)
  Q_PROPERTY(bool promoActive READ promoActive NOTIFY plansChanged)
  Q_PROPERTY(QString promoTitle READ promoTitle NOTIFY plansChanged)
  Q_PROPERTY(QString promoSubtitle READ promoSubtitle NOTIFY plansChanged)
  Q_PROPERTY(int pageIndex READ pageIndex NOTIFY pageIndexChanged)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
  Q_PROPERTY(bool showPrevious READ showPrevious NOTIFY pageIndexChanged)
  Q_PROPERTY(bool showNext READ showNext NOTIFY pageIndexChanged)
  Q_PROPERTY(QString pendingIntent READ pendingIntentText NOTIFY pendingIntentChanged)
  Q_PROPERTY(bool reconciling READ reconciling NOTIFY reconcilingChanged)
  // The checkout of this run waits for its payment page ("Открыть снова",
  // "Проверить оплату").
  Q_PROPERTY(bool awaitingPayment READ awaitingPayment NOTIFY pendingIntentChanged)
  Q_PROPERTY(QString awaitingTitle READ awaitingTitle CONSTANT)
  Q_PROPERTY(QString awaitingText READ awaitingText NOTIFY pendingIntentChanged)

 public:
  explicit TariffsController(QObject* parent = nullptr);
  ~TariffsController() override;

  ScreenContext* context() const { return context_; }
  void setContext(ScreenContext* context);
  Navigator* navigator() const { return navigator_; }
  void setNavigator(Navigator* navigator);
  bool embedded() const { return embedded_; }
  void setEmbedded(bool embedded);

  bool loading() const { return loading_; }
  QVariantList cards() const;
  int planCount() const { return int(offers_.plans.size()); }
  const BillingOffersResponse& offers() const { return offers_; }
  bool promoActive() const { return offers_.activePromo.has_value(); }
  QString promoTitle() const;
  QString promoSubtitle() const;
  int pageIndex() const { return pageIndex_; }
  int selectedIndex() const { return selectedIndex_; }
  std::optional<PlanInfo> selectedPlan() const;
  bool showPrevious() const { return pageIndex_ >= 1; }
  bool showNext() const { return pageIndex_ < planCount() - 1; }
  std::optional<QString> pendingIntent() const { return pendingIntent_; }
  QString pendingIntentText() const { return pendingIntent_.value_or(QString()); }
  bool reconciling() const { return reconciling_; }
  bool isOpen() const { return open_; }
  bool awaitingPayment() const { return pendingIntent_.has_value() && payUrl_.isValid(); }
  QString awaitingTitle() const { return tariffs_text::kAwaitingTitle; }
  QString awaitingText() const;

  // Opening: life-cycle notices, the plans load, the pending checkout from
  // the store. Closing: no more notices; nothing is shown after it.
  Q_INVOKABLE void open();
  Q_INVOKABLE void close();
  // The carousel came to rest on `index`: page index and plan follow it.
  Q_INVOKABLE void setPageIndex(int index);
  // A tap on a card: its plan and page index, without scrolling.
  Q_INVOKABLE void selectPlan(int index);
  // "Оформить подписку".
  Q_INVOKABLE void checkout();
  // "Открыть снова": the waiting payment's page in the browser again.
  Q_INVOKABLE void reopenPaymentPage();
  // "Проверить оплату": asks the service now and says what it answered.
  Q_INVOKABLE void checkPayment();
  // The view drew its first frame; a pending checkout found on opening is
  // checked now.
  Q_INVOKABLE void firstFrameShown();
  // The application's state; becoming active again checks the pending
  // checkout.
  void onApplicationStateChanged(Qt::ApplicationState state);

  QCoro::Task<void> loadPlans();
  QCoro::Task<void> startCheckout();
  QCoro::Task<void> reconcilePendingCheckout();
  QCoro::Task<void> checkPaymentByHand();

  void classBegin() override {}
  void componentComplete() override;

 signals:
  void contextChanged();
  void plansChanged();
  void pageIndexChanged();
  void selectionChanged();
  void pendingIntentChanged();
  void reconcilingChanged();
  // A payment was confirmed (both paths).
  void paymentConfirmed();
  // For observers and tests: a sequence reached its end.
  void plansLoaded();
  void checkoutFinished();
  void reconcileFinished();

 private:
  std::shared_ptr<RealVpnApi> api();
  QCoro::Task<void> restorePendingCheckout();
  void setPending(std::optional<QString> intentId);
  void setReconciling(bool reconciling);
  void showPlans(BillingOffersResponse offers);
  void notice(const QString& text);
  void confirmed();
  // Opens the payment page; without a browser the address goes to the
  // clipboard. Tells the user either way.
  void openPaymentPage();

  QPointer<ScreenContext> context_;
  QPointer<Navigator> navigator_;
  bool embedded_ = true;
  bool completed_ = false;
  bool open_ = false;
  bool openedOnce_ = false;
  bool loading_ = true;
  bool firstFrame_ = false;
  bool reconcileOnFirstFrame_ = false;
  bool reconciling_ = false;
  BillingOffersResponse offers_;
  int pageIndex_ = 0;
  int selectedIndex_ = -1;
  std::optional<QString> pendingIntent_;
  // The pending checkout's payment page, known for a checkout of this run.
  QUrl payUrl_;
  bool browserFailed_ = false;
  bool lastCheckFailed_ = false;
  std::shared_ptr<RealVpnApi> api_;
  QMetaObject::Connection lifecycle_;
};

}  // namespace tarlix
