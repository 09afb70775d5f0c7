/*
 * Loads a user's referral data and billing offers, exposes them as ready-made strings, and
 * activates promo codes. Setting a context drops the cached API client and asks for a load; a
 * successful activation asks for another, so the figures and the promo line follow the service.
 * load() and activate() are coroutines that the object may not outlive, so each holds a QPointer
 * to it and tests it after waiting. Once shown_ is false, their late results are dropped without a
 * notice.
 */
#include "screens/account/referral_controller.h"
#include "services/subsystem_log.h"

#include <QDebug>

namespace tarlix {

QString referralLinkText(const ReferralInfo& info) {
  if (info.referralUrl && !info.referralUrl->trimmed().isEmpty()) return info.referralUrl->trimmed();
  if (!info.referralCode.trimmed().isEmpty()) return info.referralCode;
  return QStringLiteral("—");
}

QString referralCopyText(const ReferralInfo& info) {
  return (info.referralUrl ? *info.referralUrl : info.referralCode).trimmed();
}

QString referralsCaption(qint64 rewarded) {
  if (rewarded < 1) return QStringLiteral("приглашено друзей");
  return QStringLiteral("приглашено, с бонусом ") + QString::number(rewarded);
}

// Each part needs its own positive figure: 7 bonus days with an active 10% discount give "+7 дн.
// начислено, скидка 10% активна", while an active discount of 0% adds nothing.
QString promoActivationNotice(const PromoActivationResponse& answer) {
  QStringList parts;
  if (answer.bonusDaysApplied > 0) parts.append(QStringLiteral("+%1 дн. начислено").arg(answer.bonusDaysApplied));
  if (answer.discountActive && answer.discountPercent > 0) {
    parts.append(QStringLiteral("скидка %1% активна").arg(answer.discountPercent));
  }
  return parts.isEmpty() ? referral_text::kActivated : parts.join(QStringLiteral(", "));
}

QString promoErrorNotice(const QString& code) {
  if (code == QLatin1String("promo_not_found")) return referral_text::kPromoNotFound;
  if (code == QLatin1String("promo_limit_reached")) return referral_text::kPromoLimit;
  if (code == QLatin1String("discount_promo_already_active")) return referral_text::kDiscountActive;
  if (code == QLatin1String("promo_already_used")) return referral_text::kPromoUsed;
  // A code not listed above gets the general failure text, so a new service code needs a line here
  // to have its own wording.
  return referral_text::kPromoFailed;
}

QString activePromoLine(const ActivePromoInfo& promo) {
  return QStringLiteral("Сейчас активен промокод ") + promo.code + QStringLiteral(" со скидкой ") +
         QString::number(promo.discountPercent) + QStringLiteral("%.");
}

ReferralController::ReferralController(QObject* parent) : QObject(parent) {}

ReferralController::~ReferralController() { shown_ = false; }

void ReferralController::setContext(ScreenContext* context) {
  if (context_ == context) return;
  context_ = context;
  // The cached client was made by the former context; api() builds the next one on demand.
  api_.reset();
  emit contextChanged();
  if (context_) load();
}

std::shared_ptr<RealVpnApi> ReferralController::api() {
  if (!api_ && context_) api_ = context_->makeApi();
  return api_;
}

QString ReferralController::linkText() const { return referral_ ? referralLinkText(*referral_) : QString(); }
QString ReferralController::inviterBonusText() const {
  return referral_ ? QStringLiteral("+%1 дней").arg(referral_->inviterBonusDays) : QString();
}
QString ReferralController::referralsTotalText() const {
  return referral_ ? QString::number(referral_->referralsTotal) : QString();
}
QString ReferralController::referralsCaptionText() const {
  return referral_ ? referralsCaption(referral_->referralsRewarded) : QString();
}
QString ReferralController::bothBonusText() const {
  // Unlike the other texts, this one is a full sentence even before the data arrives, with 0 in
  // place of the days.
  return QStringLiteral("После первой оплаченной подписки друга вы оба получаете по ") +
         QString::number(referral_ ? referral_->invitedBonusDays : 0) + QStringLiteral(" дней.");
}
QString ReferralController::activePromoLineText() const {
  return offers_ && offers_->activePromo ? activePromoLine(*offers_->activePromo) : QString();
}

void ReferralController::reload() { load(); }

QCoro::Task<void> ReferralController::load() {
  // loading_ starts out true, before a request exists, so it cannot guard against a second run;
  // loadRunning_ does that.
  if (loadRunning_ || !context_) co_return;
  loadRunning_ = true;
  if (!loading_) {
    loading_ = true;
    emit changed();
  }
  QPointer<ReferralController> self(this);
  // The local shared pointer keeps the client alive across the waits, even if setContext() resets
  // api_ or the controller is destroyed.
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context_, QStringLiteral("[Referral]"));
  std::optional<ReferralInfo> referral;
  std::optional<BillingOffersResponse> offers;
  if (self && token) {
    // Both requests run at once; each is awaited so neither is left behind.
    QCoro::Task<ReferralInfo> referralCall = api->referral(*token);
    QCoro::Task<BillingOffersResponse> offersCall = api->billingOffers(*token);
    try {
      // Each await has its own try block: in a shared one, a failed referral request would skip
      // the wait for the offers.
      referral = co_await std::move(referralCall);
    } catch (const std::exception& e) {
      qCDebug(lcAccount).noquote() << "[Referral] referral request failed:" << e.what();
    }
    try {
      offers = co_await std::move(offersCall);
    } catch (const std::exception& e) {
      qCDebug(lcAccount).noquote() << "[Referral] offers request failed:" << e.what();
    }
  }
  // Nothing below may run on a destroyed object, not even clearing the flags.
  if (!self) co_return;
  loadRunning_ = false;
  // Both answers are taken together or not at all, so the link and the promo line come from the
  // same load. When one request fails, the values of the previous load stay.
  if (referral && offers && shown_) {
    referral_ = referral;
    offers_ = offers;
  }
  // Loading ends after a failure too; hasReferral() then tells whether there is data to show.
  loading_ = false;
  emit changed();
}

void ReferralController::copyLink() {
  if (!referral_ || !context_) return;
  const QString text = referralCopyText(*referral_);
  if (text.isEmpty()) return;
  context_->copyText(text);
  emit notice(referral_text::kCopied);
}

void ReferralController::activatePromo(const QString& fieldText) {
  // Tested before the empty check, so a press during a running activation gives no notice.
  if (activating_) return;
  const QString code = fieldText.trimmed();
  if (code.isEmpty()) {
    emit notice(referral_text::kEnterCode);
    return;
  }
  activate(code);
}

QCoro::Task<void> ReferralController::activate(QString code) {
  // Repeated here because activate() is public and can be called without activatePromo().
  if (activating_ || !context_) co_return;
  // Set before the first wait, so a second call made meanwhile returns at once.
  activating_ = true;
  emit changed();
  QPointer<ReferralController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  try {
    const std::optional<QString> token = co_await sessionTokenOf(context_, QStringLiteral("[Referral]"));
    // Goes to the std::exception handler below, so a missing session is logged but not shown.
    if (!token) throw std::runtime_error("no session");
    const PromoActivationResponse answer = co_await api->promoActivate(code, *token);
    if (!self || !shown_) co_return;
    emit promoFieldCleared();
    emit notice(promoActivationNotice(answer));
    // Not awaited: the reload runs on by itself, and activating_ is cleared without waiting for
    // it.
    load();
  } catch (const VpnApiException& e) {
    qCDebug(lcAccount).noquote() << "[Referral] promo activation refused:" << e.error();
    if (self && shown_) emit notice(promoErrorNotice(e.error()));
  } catch (const std::exception& e) {
    // Not an answer of the service: no notice.
    qCDebug(lcAccount).noquote() << "[Referral] promo activation failed:" << e.what();
  }
  if (!self || !shown_) co_return;
  // Reached after success and after either handler, so a refused code can be followed by another
  // try.
  activating_ = false;
  emit changed();
}

}  // namespace tarlix
