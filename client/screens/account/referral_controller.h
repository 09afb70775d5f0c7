#pragma once

// View-model of the "Реферальная программа" page: the referral link with
// its copy button, the two figures of the programme, promo code activation
// and the active promo line.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "screen_context.h"
#include "services/vpn_api.h"

namespace tarlix {

namespace referral_text {
inline const QString kCopied = QStringLiteral("Рефссылка скопирована");
inline const QString kEnterCode = QStringLiteral("Введите промокод");
inline const QString kActivated = QStringLiteral("Промокод активирован");
inline const QString kPromoNotFound = QStringLiteral("Промокод не найден или уже недействителен.");
inline const QString kPromoLimit = QStringLiteral("Лимит активаций у этого промокода уже исчерпан.");
inline const QString kDiscountActive = QStringLiteral("У вас уже есть активный скидочный промокод.");
inline const QString kPromoUsed = QStringLiteral("Этот промокод уже был использован.");
inline const QString kPromoFailed = QStringLiteral("Не удалось активировать промокод.");
}  // namespace referral_text

// The link shown: the trimmed URL, else the code, else "—".
QString referralLinkText(const ReferralInfo& info);
// What "Копировать" copies: the URL, else the code, trimmed (may be empty).
QString referralCopyText(const ReferralInfo& info);
// "приглашено друзей" below one rewarded friend, else "приглашено, с бонусом N".
QString referralsCaption(qint64 rewarded);
// "+N дн. начислено" and "скидка N% активна" joined by ", ", else
// "Промокод активирован".
QString promoActivationNotice(const PromoActivationResponse& answer);
QString promoErrorNotice(const QString& code);
// "Сейчас активен промокод CODE со скидкой N%."
QString activePromoLine(const ActivePromoInfo& promo);

class ReferralController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // What the page works with; setting it starts the load.
  Q_PROPERTY(tarlix::ScreenContext* context READ context WRITE setContext NOTIFY contextChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasReferral READ hasReferral NOTIFY changed)
  Q_PROPERTY(QString linkText READ linkText NOTIFY changed)
  Q_PROPERTY(QString inviterBonusText READ inviterBonusText NOTIFY changed)
  Q_PROPERTY(QString referralsTotalText READ referralsTotalText NOTIFY changed)
  Q_PROPERTY(QString referralsCaption READ referralsCaptionText NOTIFY changed)
  Q_PROPERTY(QString bothBonusText READ bothBonusText NOTIFY changed)
  Q_PROPERTY(QString activePromoLine READ activePromoLineText NOTIFY changed)
  Q_PROPERTY(bool activating READ activating NOTIFY changed)

 public:
  explicit ReferralController(QObject* parent = nullptr);
  ~ReferralController() override;

  ScreenContext* context() const { return context_; }
  void setContext(ScreenContext* context);

  bool loading() const { return loading_; }
  bool hasReferral() const { return referral_.has_value(); }
  const std::optional<ReferralInfo>& referral() const { return referral_; }
  QString linkText() const;
  QString inviterBonusText() const;
  QString referralsTotalText() const;
  QString referralsCaptionText() const;
  QString bothBonusText() const;
  QString activePromoLineText() const;
  bool activating() const { return activating_; }

  Q_INVOKABLE void reload();
  Q_INVOKABLE void copyLink();
  // "Активировать" with the field's text.
  Q_INVOKABLE void activatePromo(const QString& fieldText);
  Q_INVOKABLE void detach() { shown_ = false; }

  QCoro::Task<void> load();
  QCoro::Task<void> activate(QString code);

 Q_SIGNALS:
  void contextChanged();
  void changed();
  void notice(const QString& text);
  // The promo field is to be emptied (after a successful activation).
  void promoFieldCleared();

 private:
  std::shared_ptr<RealVpnApi> api();

  QPointer<ScreenContext> context_;
  std::shared_ptr<RealVpnApi> api_;
  std::optional<ReferralInfo> referral_;
  std::optional<BillingOffersResponse> offers_;
  bool shown_ = true;
  bool loading_ = true;
  bool loadRunning_ = false;
  bool activating_ = false;
};

}  // namespace tarlix
