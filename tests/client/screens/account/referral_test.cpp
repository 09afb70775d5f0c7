// The referral page against the local service, and against a stand-in
// service for answers the local one never gives (no referral address).
#include "screens/account/referral_controller.h"

#include "account_support.h"
#include "http_test_server.h"

namespace tarlix {
namespace {
using namespace testing;

// Opens the referral controller on a context of its own and reads its texts, its notices and what
// it copies. A test signs in, stages any failure and then calls `open`, which returns once the
// first load has ended. `open` normally talks to the local service; given an address, it sends the
// same requests to a stub there. The last test needs none of this and checks the text functions
// directly.
class ReferralTest : public AccountFixture {
 protected:
  // The signals are connected before `setContext`, which starts the load, so early notices are
  // caught. Call this once per test, since a new context replaces the old one before the old
  // controller is gone. The wait uses EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  ReferralController* open(const QString& base = {}) {
    ScreenServices services = screenServices();
    if (!base.isEmpty()) services.makeApi = [base] { return std::make_shared<RealVpnApi>(base, QString()); };
    context = std::make_unique<ScreenContext>(services);
    controller = std::make_unique<ReferralController>();
    QObject::connect(controller.get(), &ReferralController::notice, [this](const QString& t) { notices.append(t); });
    QObject::connect(controller.get(), &ReferralController::promoFieldCleared, [this] { ++fieldCleared; });
    controller->setContext(context.get());
    EXPECT_TRUE(eventually([&] { return !controller->loading(); }));
    return controller.get();
  }
  // The controller was given a bare pointer to the context, so it goes first, then the context.
  // Both go before the base class takes down what their services use; left to the members'
  // destructors, they would outlive that step.
  void TearDown() override {
    controller.reset();
    context.reset();
    AccountFixture::TearDown();
  }
  std::unique_ptr<ScreenContext> context;
  std::unique_ptr<ReferralController> controller;
  int fieldCleared = 0;
};

TEST_F(ReferralTest, ShowsTheProgrammeAndCopiesTheLink) {
  signIn();
  open();
  ASSERT_TRUE(controller->hasReferral());
  const QString link = controller->linkText();
  EXPECT_TRUE(link.startsWith(baseUrl() + "/r/")) << link.toStdString();
  EXPECT_EQ(controller->inviterBonusText(), QStringLiteral("+7 дней"));
  EXPECT_EQ(controller->referralsTotalText(), QStringLiteral("0"));
  EXPECT_EQ(controller->referralsCaptionText(), QStringLiteral("приглашено друзей"));
  EXPECT_EQ(controller->bothBonusText(), QStringLiteral("После первой оплаченной подписки друга вы оба получаете по 7 дней."));
  // No code has been activated on this account yet, so the line is empty.
  EXPECT_EQ(controller->activePromoLineText(), QString());
  controller->copyLink();
  EXPECT_EQ(copied, QStringList{link});
  EXPECT_EQ(notices, QStringList{QStringLiteral("Рефссылка скопирована")});
}

TEST_F(ReferralTest, PromoCodes) {
  signIn();
  open();
  // A code of spaces is refused on the spot: the notice is there without waiting and no request is
  // sent.
  controller->activatePromo(QStringLiteral("   "));
  EXPECT_EQ(notices.last(), QStringLiteral("Введите промокод"));
  EXPECT_EQ(countLog("/promo/activate"), 0);

  // Days and a discount: a notice of two parts, then the active promo line.
  controller->activatePromo(QStringLiteral(" BONUS7SALE15 "));
  EXPECT_TRUE(controller->activating());
  // A successful activation also loads the page again, so both flags must fall before the results
  // are read.
  ASSERT_TRUE(eventually([&] { return !controller->activating() && !controller->loading(); }));
  EXPECT_EQ(notices.last(), QStringLiteral("+7 дн. начислено, скидка 15% активна"));
  EXPECT_EQ(fieldCleared, 1);
  ASSERT_TRUE(eventually([&] { return !controller->activePromoLineText().isEmpty(); }));
  EXPECT_EQ(controller->activePromoLineText(), QStringLiteral("Сейчас активен промокод BONUS7SALE15 со скидкой 15%."));

  // The first two rows depend on the activation above: that code is now used, and its 15% discount
  // blocks SALE20. Moved ahead of it, they would get other answers.
  struct Case {
    const char* code;
    const char* notice;
  } cases[] = {
      {"BONUS7SALE15", "Этот промокод уже был использован."},
      {"SALE20", "У вас уже есть активный скидочный промокод."},
      {"NOSUCHCODE", "Промокод не найден или уже недействителен."},
      {"SOLDOUT", "Лимит активаций у этого промокода уже исчерпан."},
  };
  for (const Case& c : cases) {
    controller->activatePromo(QString::fromUtf8(c.code));
    // `activating()` is true as soon as the call returns, so this wait cannot end before the
    // request has been answered.
    ASSERT_TRUE(eventually([&] { return !controller->activating(); }));
    EXPECT_EQ(notices.last(), QString::fromUtf8(c.notice)) << c.code;
  }
  EXPECT_EQ(fieldCleared, 1) << "a refused code stays in the field";
}

TEST_F(ReferralTest, AFailingOffersRequestKeepsTheFailureState) {
  signIn();
  post("/dev/settings", {{"faults", {{"/billing/offers", {{"status", 500}, {"error", "server_error"}, {"count", 1}}}}}});
  open();
  EXPECT_FALSE(controller->hasReferral());
  // The page needs both answers, so one failed request leaves it without a referral. The count is
  // taken before `reload`, which asks again.
  EXPECT_EQ(countLog("GET /referral 200"), 1) << "the referral request itself succeeded";
  // The fault covered a single request and is used up, so this load gets both answers.
  controller->reload();
  ASSERT_TRUE(eventually([&] { return !controller->loading(); }));
  EXPECT_TRUE(controller->hasReferral()) << "\"Обновить\" loads again";
}

TEST_F(ReferralTest, WithoutAReferralAddressTheCodeIsShownAndCopied) {
  // The address is two spaces and must count as absent. The two bonuses differ, 5 and 3, so mixing
  // up the fields would show in "+5 дней".
  test::HttpTestServer stub;
  stub.reply("GET", "/referral", 200,
             R"({"referral_code":"FRIEND42","referral_url":"  ","inviter_bonus_days":5,"invited_bonus_days":3,)"
             R"("referrals_total":3,"referrals_rewarded":2})");
  // The page also loads the offers; without this reply it would stay in its failure state.
  stub.reply("GET", "/billing/offers", 200, R"({"plans":[]})");
  signIn();
  open(stub.baseUrl());
  ASSERT_TRUE(controller->hasReferral());
  EXPECT_EQ(controller->linkText(), QStringLiteral("FRIEND42"));
  EXPECT_EQ(controller->referralsTotalText(), QStringLiteral("3"));
  EXPECT_EQ(controller->referralsCaptionText(), QStringLiteral("приглашено, с бонусом 2"));
  EXPECT_EQ(controller->inviterBonusText(), QStringLiteral("+5 дней"));
  controller->copyLink();
  EXPECT_EQ(copied, QStringList{QStringLiteral("FRIEND42")});
}

TEST(ReferralTexts, NoticesAndLines) {
  EXPECT_EQ(promoActivationNotice({7, 15, true}), QStringLiteral("+7 дн. начислено, скидка 15% активна"));
  // The flag decides whether the discount is named: with false, 15% is left out, and as there are
  // no days either, the general text remains. A part that is zero is left out as well, as in the
  // row with 3 days and 0%.
  EXPECT_EQ(promoActivationNotice({0, 15, false}), QStringLiteral("Промокод активирован"));
  EXPECT_EQ(promoActivationNotice({0, 20, true}), QStringLiteral("скидка 20% активна"));
  EXPECT_EQ(promoActivationNotice({3, 0, true}), QStringLiteral("+3 дн. начислено"));
  EXPECT_EQ(promoErrorNotice(QStringLiteral("timeout")), QStringLiteral("Не удалось активировать промокод."));
  ReferralInfo info;
  // The dash is for show only: with neither link nor code the text to copy is empty, so the dash
  // does not land on the clipboard.
  EXPECT_EQ(referralLinkText(info), QStringLiteral("—"));
  EXPECT_EQ(referralCopyText(info), QString());
  EXPECT_EQ(referralsCaption(0), QStringLiteral("приглашено друзей"));
}

}  // namespace
}  // namespace tarlix
