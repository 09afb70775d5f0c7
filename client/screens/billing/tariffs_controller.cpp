/*
 * Loads the plans of a tariff page, tracks the chosen card and follows a checkout from its
 * creation to a paid or cancelled status. Opening the page starts two separate chains: the plan
 * load and the recovery of a checkout intent kept in the local store. A checkout stores its intent
 * before the payment page opens; the status is asked for later, after the first frame, on return
 * to the application or by hand. The coroutines run detached and can outlast the page, so after
 * waits they test a QPointer, and open_ where the page must still be showing.
 */
#include "screens/billing/tariffs_controller.h"
#include "services/subsystem_log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QUrl>
#include <QVariantMap>

#include "notice_center.h"
#include "screen_context.h"
#include "screens/billing/tariff_figures.h"
#include "screens/home/home_controller.h"
#include "services/local_store.h"

namespace tarlix {
namespace {

const QString kMockScheme = QStringLiteral("mock://");
const QString kCanceledStatus = QStringLiteral("canceled");

// Runs a task to its end without anyone awaiting it; failures are logged.
QCoro::Task<void> detached(QCoro::Task<void> task, const char* what) {
  try {
    // The task is a by-value parameter and so lives in this coroutine's frame until it ends,
    // though callers drop the returned handle. The label is only a pointer and must outlive the
    // wait, as the literals passed here do.
    co_await std::move(task);
  } catch (const std::exception& e) {
    qCDebug(lcBilling).noquote() << "[Tariffs]" << what << "failed:" << e.what();
  } catch (...) {
    qCDebug(lcBilling).noquote() << "[Tariffs]" << what << "failed";
  }
}

bool isBrowserAddress(const QUrl& url) {
  // A host is required as well as the scheme, so "https:" alone or a relative path is refused.
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::optional<QString> nonBlank(std::optional<QString> text) {
  // Blank text becomes nullopt, which leaves callers a single test for a missing token or intent.
  if (text) {
    *text = text->trimmed();
    if (text->isEmpty()) text.reset();
  }
  return text;
}

}  // namespace

TariffsController::TariffsController(QObject* parent) : QObject(parent) {}

TariffsController::~TariffsController() { close(); }

void TariffsController::setContext(ScreenContext* context) {
  if (context == context_) return;
  context_ = context;
  api_.reset();
  emit contextChanged();
  if (completed_ && !openedOnce_) open();
}

void TariffsController::setNavigator(Navigator* navigator) {
  if (navigator == navigator_) return;
  navigator_ = navigator;
  emit contextChanged();
}

void TariffsController::setEmbedded(bool embedded) {
  if (embedded == embedded_) return;
  embedded_ = embedded;
  emit contextChanged();
}

void TariffsController::componentComplete() {
  completed_ = true;
  if (!openedOnce_) open();
}

std::shared_ptr<RealVpnApi> TariffsController::api() {
  if (!api_ && context_) api_ = context_->makeApi();
  return api_;
}

void TariffsController::open() {
  if (open_) return;
  open_ = true;
  openedOnce_ = true;
  // Without a GUI application there is no state signal to follow; the plans and the stored
  // checkout are still handled.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycle_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                         &TariffsController::onApplicationStateChanged);
  }
  detached(loadPlans(), "plans load");
  detached(restorePendingCheckout(), "pending checkout");
}

void TariffsController::close() {
  // Running coroutines are not cancelled. They see open_ after their waits and leave the page
  // alone, but may still update the store.
  open_ = false;
  QObject::disconnect(lifecycle_);
}

// --- plans -----------------------------------------------------------------

QCoro::Task<void> TariffsController::loadPlans() {
  QPointer<TariffsController> self(this);
  BillingOffersResponse result;
  try {
    // Caught below, so a page without a context shows the built-in plans.
    if (!context_) throw std::runtime_error("no service");
    LocalStore store = context_->store();
    std::shared_ptr<RealVpnApi> api = this->api();
    std::optional<QString> read = co_await store.getToken();
    const std::optional<QString> token = nonBlank(std::move(read));
    if (token) {
      BillingOffersResponse offers = co_await api->billingOffers(*token);
      // An answer without plans is dropped whole, its promo included, and the general list is
      // requested next, as it is when there is no token.
      if (!offers.plans.isEmpty()) result = std::move(offers);
    }
    if (result.plans.isEmpty()) result.plans = co_await api->plans();
  } catch (const std::exception& e) {
    qCDebug(lcBilling).noquote() << "[Tariffs] plans not loaded, built-in list shown:" << e.what();
    // Clears whatever was gathered before the failure, so the check below puts in the built-in
    // list.
    result = {};
  } catch (...) {
    result = {};
  }
  // Also covers a service that answered properly but with an empty list.
  if (result.plans.isEmpty()) result = BillingOffersResponse{builtInPlans(), std::nullopt};
  if (!self || !self->open_) co_return;
  self->showPlans(std::move(result));
}

void TariffsController::showPlans(BillingOffersResponse offers) {
  // Has to be read before loading_ is cleared two lines below.
  const bool firstShow = loading_;
  offers_ = std::move(offers);
  loading_ = false;
  // A shorter list pulls the page back to its last card: page 3 with two plans becomes 1. An empty
  // list gives 0.
  if (pageIndex_ >= planCount()) pageIndex_ = std::max(0, planCount() - 1);
  // A later list keeps the selection while it is in range; otherwise it returns to the first card,
  // or to -1 when there are no plans.
  if (firstShow || selectedIndex_ >= planCount()) selectedIndex_ = planCount() > 0 ? 0 : -1;
  // Signals come after all the state is set, so a handler that reads another property never meets
  // a mix of old and new.
  emit plansChanged();
  emit pageIndexChanged();
  emit selectionChanged();
  emit plansLoaded();
}

QVariantList TariffsController::cards() const {
  QVariantList list;
  for (int i = 0; i < offers_.plans.size(); ++i) {
    const PlanCardFigures f = planCardFigures(offers_.plans[i], i);
    // Absent optional texts are passed as empty strings, so each card has the same keys with
    // string values.
    list.append(QVariantMap{{"title", f.title},
                            {"subtitle", f.subtitle},
                            {"struck", f.struck.value_or(QString())},
                            {"price", f.price},
                            {"underPrice", f.underPrice},
                            {"total", f.total.value_or(QString())},
                            {"badge", f.badge()},
                            {"code", offers_.plans[i].code}});
  }
  return list;
}

QString TariffsController::promoTitle() const {
  return offers_.activePromo ? QStringLiteral("Активен промокод ") + offers_.activePromo->code : QString();
}

QString TariffsController::promoSubtitle() const {
  if (!offers_.activePromo) return {};
  return QStringLiteral("Скидка ") + QString::number(offers_.activePromo->discountPercent) +
         QStringLiteral("% уже применена к тарифам.");
}

std::optional<PlanInfo> TariffsController::selectedPlan() const {
  // Covers the -1 of an empty list; startCheckout() then ends without a request.
  if (selectedIndex_ < 0 || selectedIndex_ >= planCount()) return std::nullopt;
  return offers_.plans[selectedIndex_];
}

void TariffsController::setPageIndex(int index) {
  if (index < 0 || index >= planCount()) return;
  if (index != pageIndex_) {
    pageIndex_ = index;
    emit pageIndexChanged();
  }
  // Compared apart from the page, because showPlans() can leave page and selection on different
  // cards.
  if (index != selectedIndex_) {
    selectedIndex_ = index;
    emit selectionChanged();
  }
}

void TariffsController::selectPlan(int index) { setPageIndex(index); }

// --- checkout --------------------------------------------------------------

void TariffsController::notice(const QString& text) { NoticeCenter::instance()->show(text); }

void TariffsController::setPending(std::optional<QString> intentId) {
  intentId = nonBlank(std::move(intentId));
  // The same intent returns early and so keeps its payment address and browser state.
  if (intentId == pendingIntent_) return;
  pendingIntent_ = std::move(intentId);
  // The page belongs to the checkout it was made for.
  payUrl_.clear();
  browserFailed_ = false;
  emit pendingIntentChanged();
}

QString TariffsController::awaitingText() const {
  return browserFailed_ ? tariffs_text::kAwaitingNoBrowser : tariffs_text::kAwaitingOpened;
}

void TariffsController::openPaymentPage() {
  // An intent restored from the store comes without an address, so there is nothing to open for
  // it.
  if (!payUrl_.isValid()) return;
  QPointer<ScreenContext> context = context_;
  const bool opened = context && context->openLink(payUrl_);
  if (opened) {
    notice(tariffs_text::kOpeningPayPage);
  } else {
    // With no browser, the user gets the address on the clipboard; full encoding keeps it in a
    // form that can be pasted anywhere.
    if (context) context->copyText(payUrl_.toString(QUrl::FullyEncoded));
    notice(tariffs_text::kBrowserFailed);
  }
  browserFailed_ = !opened;
  // The intent is unchanged, but awaitingText() depends on browserFailed_, and setPending()
  // announces a change of that flag with the same signal.
  emit pendingIntentChanged();
}

void TariffsController::reopenPaymentPage() {
  if (open_ && awaitingPayment()) openPaymentPage();
}

void TariffsController::checkPayment() {
  // While another check runs, reconcilePendingCheckout() would return at once and the caller would
  // report on a result that is not there yet.
  if (open_ && pendingIntent_ && !reconciling_) detached(checkPaymentByHand(), "payment check");
}

QCoro::Task<void> TariffsController::checkPaymentByHand() {
  QPointer<TariffsController> self(this);
  // Copied so that the result can be compared with the intent this check began with, as a new
  // checkout may replace it during the wait.
  const std::optional<QString> intent = pendingIntent_;
  co_await reconcilePendingCheckout();
  if (!self || !self->open_) co_return;
  // Paid or cancelled has been told already.
  if (self->lastCheckFailed_) {
    self->notice(tariffs_text::kCheckFailed);
  } else if (self->pendingIntent_ == intent) {
    self->notice(tariffs_text::kNotPaidYet);
  }
}

void TariffsController::checkout() { detached(startCheckout(), "checkout"); }

QCoro::Task<void> TariffsController::startCheckout() {
  // A copy taken before any wait, so choosing another card meanwhile does not change what is
  // ordered.
  const std::optional<PlanInfo> plan = selectedPlan();
  if (!plan || !context_) co_return;
  QPointer<TariffsController> self(this);
  LocalStore store = context_->store();
  std::shared_ptr<RealVpnApi> api = this->api();
  // The handlers only record the text; it is shown after them, once the page is known to be there
  // still.
  std::optional<QString> failure;
  try {
    std::optional<QString> read = co_await store.getToken();
    const std::optional<QString> token = nonBlank(std::move(read));
    if (!self || !self->open_) co_return;
    if (!token) {
      self->notice(tariffs_text::kSignInFirst);
      emit self->checkoutFinished();
      co_return;
    }
    const CheckoutCreateResponse created = co_await api->checkoutCreate(plan->code, *token);
    // Stored before the page is tested: if it was closed during the request, the next opening can
    // still find this checkout.
    store.setPendingCheckoutIntentId(created.intentId);
    if (!self || !self->open_) co_return;
    self->setPending(created.intentId);

    // A mock address leads to no web page, so the checkout is confirmed through the API right away
    // and never reaches the browser.
    if (created.payUrl.startsWith(kMockScheme)) {
      self->notice(tariffs_text::kMockCreated);
      co_await api->checkoutMockConfirm(created.intentId);
      store.clearPendingCheckoutIntentId();
      if (!self || !self->open_) co_return;
      self->setPending(std::nullopt);
      self->notice(tariffs_text::kMockConfirmed);
      self->confirmed();
      // confirmed() emits a signal and may close the page, either of which can destroy this
      // object, hence the new test.
      if (self) emit self->checkoutFinished();
      co_return;
    }

    // Strict mode makes a malformed address invalid instead of repairing it, and the check below
    // then refuses it.
    const QUrl payUrl(created.payUrl.trimmed(), QUrl::StrictMode);
    if (!isBrowserAddress(payUrl)) {
      self->notice(tariffs_text::kBadPayUrl);
      emit self->checkoutFinished();
      co_return;
    }
    // Must follow setPending(), which clears payUrl_ when the intent changes.
    self->payUrl_ = payUrl;
    self->openPaymentPage();
  } catch (const VpnApiException& e) {
    qCDebug(lcBilling).noquote() << "[Tariffs] checkout failed:" << e.error();
    failure = tariffs_text::kErrorPrefix + e.error();
  } catch (const std::exception& e) {
    qCDebug(lcBilling).noquote() << "[Tariffs] checkout failed:" << e.what();
    failure = tariffs_text::kPaymentFailed;
  } catch (...) {
    failure = tariffs_text::kPaymentFailed;
  }
  if (!self || !self->open_) co_return;
  if (failure) self->notice(*failure);
  // Sent after a failure and after the payment page was opened alike; it marks the end of the
  // start, not a payment.
  emit self->checkoutFinished();
}

// --- pending checkout ------------------------------------------------------

QCoro::Task<void> TariffsController::restorePendingCheckout() {
  if (!context_) co_return;
  QPointer<TariffsController> self(this);
  LocalStore store = context_->store();
  std::optional<QString> read = store.getPendingCheckoutIntentId();
  const std::optional<QString> stored = nonBlank(std::move(read));
  if (!self || !self->open_ || !stored) co_return;
  // An intent already held stays, since replacing it would also drop its payment address.
  if (!self->pendingIntent_) self->setPending(stored);
  if (self->firstFrame_) {
    co_await self->reconcilePendingCheckout();
  } else {
    // Puts the request off until firstFrameShown(), so its result cannot show a notice or close
    // the page before that.
    self->reconcileOnFirstFrame_ = true;
  }
}

void TariffsController::firstFrameShown() {
  if (firstFrame_) return;
  firstFrame_ = true;
  if (reconcileOnFirstFrame_) {
    reconcileOnFirstFrame_ = false;
    detached(reconcilePendingCheckout(), "pending checkout");
  }
}

void TariffsController::onApplicationStateChanged(Qt::ApplicationState state) {
  // Covers the return from the browser. It runs on each activation, and without an intent it ends
  // before any request.
  if (state == Qt::ApplicationActive && open_) detached(reconcilePendingCheckout(), "pending checkout");
}

void TariffsController::setReconciling(bool reconciling) {
  if (reconciling == reconciling_) return;
  reconciling_ = reconciling;
  emit reconcilingChanged();
}

QCoro::Task<void> TariffsController::reconcilePendingCheckout() {
  // The flag is taken before the first wait, so two checks never overlap.
  if (reconciling_ || !context_) co_return;
  setReconciling(true);
  QPointer<TariffsController> self(this);
  // Reset for each run, so checkPaymentByHand() reads the outcome of this check and not of an
  // earlier one.
  lastCheckFailed_ = false;
  LocalStore store = context_->store();
  std::shared_ptr<RealVpnApi> api = this->api();
  try {
    // Awaited values are named first (g++ 12 destroys temporaries of a
    // conditional around co_await twice).
    std::optional<QString> intent = pendingIntent_;
    // The intent in memory comes first; the store is asked only when there is none.
    if (!intent) {
      std::optional<QString> stored = store.getPendingCheckoutIntentId();
      intent = nonBlank(std::move(stored));
    }
    std::optional<QString> token;
    if (intent) {
      std::optional<QString> read = co_await store.getToken();
      token = nonBlank(std::move(read));
    }
    if (intent && token) {
      const CheckoutStatusResponse status = co_await api->checkoutStatus(*intent, *token);
      const bool canceled = status.providerStatus && status.providerStatus->toLower() == kCanceledStatus;
      // For other statuses nothing changes, and the intent stays for the next check.
      if (status.paid || canceled) {
        // A checkout started meanwhile has replaced this one: keep it.
        std::optional<QString> current = store.getPendingCheckoutIntentId();
        if (nonBlank(std::move(current)) == intent) store.clearPendingCheckoutIntentId();
        // The member is compared too, since the wait may have seen a new checkout take its place.
        if (self && self->pendingIntent_ == intent) self->setPending(std::nullopt);
        // With the page closed the store has still been settled, but no notice is shown and
        // paymentConfirmed is not sent.
        if (self && self->open_) {
          self->notice(status.paid ? tariffs_text::kPaid : tariffs_text::kCanceled);
          if (status.paid) self->confirmed();
        }
      }
    }
  } catch (const std::exception& e) {
    // The intent stays for the next return to the application.
    qCDebug(lcBilling).noquote() << "[Tariffs] checkout status not read:" << e.what();
    if (self) self->lastCheckFailed_ = true;
  } catch (...) {
    if (self) self->lastCheckFailed_ = true;
  }
  // Besides the waits, confirmed() above may have led to the destruction of this object.
  if (!self) co_return;
  self->setReconciling(false);
  // Also sent when the check failed or found no intent; lastCheckFailed_ tells a failure apart.
  emit self->reconcileFinished();
}

void TariffsController::confirmed() {
  QPointer<TariffsController> self(this);
  // A handler may delete this object, so the members below are read only after the QPointer test.
  emit paymentConfirmed();
  if (!self) return;
  // Closes only a page of its own, and only while the navigator still has it open; an embedded one
  // is left to whoever handles the signal.
  if (!embedded_ && navigator_ && navigator_->isOpen(Navigator::Page::Tariffs)) navigator_->close(true);
}

}  // namespace tarlix
