// The tariff screen's logic against the local service (a child process) and,
// for answers the service never gives, a loopback test server.
#include "billing_support.h"
#include "http_test_server.h"
#include "screens/billing/tariff_figures.h"
#include "screens/home/home_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarlix;
using namespace tarlix::testing;

namespace {

// Runs the tariff screen's controller without any QML: plan list, page and plan selection,
// checkout, and the check of a payment left pending. A test puts a token or a pending intent into
// the shared persistent state first, because the controller picks them up when it is opened. It
// then triggers an action and waits for the matching finished signal before it compares notices,
// controller state and stored state. The local service answers the ordinary paths; a scripted
// server gives the odd or delayed answers.
class Tariffs : public LocalServiceSuite {
 protected:
  // A controller over `baseUrl` with this test's store, opened.
  std::unique_ptr<TariffsController> openController(const QString& baseUrl) {
    // The controller gets only a raw pointer, so the fixture owns the context. Assigning here
    // destroys the previous context, so a controller from an earlier call must be gone by then; in
    // the loops below it goes at the end of each round.
    context = makeContext(baseUrl, persistent.open(), rec);
    auto controller = std::make_unique<TariffsController>();
    controller->setContext(context.get());
    controller->open();
    // EXPECT and not ASSERT, since a fatal assertion cannot return from a function that has a
    // result. The end of loading covers the plan list only; tests that need the pending intent
    // wait for it separately.
    EXPECT_TRUE(eventually([&] { return !controller->loading(); }));
    return controller;
  }
  void signIn(const QString& token) { QCoro::waitFor(persistent.open().setToken(token)); }
  // Reads through a newly opened store, so the answer is what was persisted and not what the
  // controller holds in memory.
  std::optional<QString> storedIntent() { return persistent.open().getPendingCheckoutIntentId(); }
  void storeIntent(const QString& id) { persistent.open().setPendingCheckoutIntentId(id); }
  bool checkoutEnds(TariffsController& c) {
    QSignalSpy done(&c, &TariffsController::checkoutFinished);
    c.checkout();
    // A checkout refused early may emit the signal inside checkout() itself. QSignalSpy::wait only
    // reports emissions that come while it waits, so the count is looked at first.
    return done.count() > 0 || done.wait(60000);
  }
  bool reconcileEnds(TariffsController& c) {
    QSignalSpy done(&c, &TariffsController::reconcileFinished);
    // Queued so that the call runs inside the event loop of done.wait(). A finish emitted directly
    // from the call is then seen by the wait, where a plain call before it would miss it.
    QMetaObject::invokeMethod(&c, [&c] { c.onApplicationStateChanged(Qt::ApplicationActive); }, Qt::QueuedConnection);
    return done.wait(60000);
  }

  PersistentStore persistent;
  ScreenRecorders rec;
  // Declared after rec because the context's callbacks hold a reference to rec; members are
  // destroyed in reverse order, so the context goes first.
  std::unique_ptr<ScreenContext> context;
  NoticeLog notices;
};

QList<QString> codes(const QList<PlanInfo>& plans) {
  QList<QString> out;
  for (const PlanInfo& p : plans) out.append(p.code);
  return out;
}

// The order counts as well: the tests below address plans by index, so page 1 is M3, page 2 is M6
// and page 3 is Y1.
const QList<QString> kServiceCodes = {"M1", "M3", "M6", "Y1"};

}  // namespace

TEST_F(Tariffs, SignedOutShowsThePlansOfTheService) {
  auto controller = openController(service->baseUrl());
  EXPECT_EQ(codes(controller->offers().plans), kServiceCodes);
  EXPECT_FALSE(controller->promoActive());
  EXPECT_EQ(controller->selectedIndex(), 0);
  EXPECT_EQ(controller->pageIndex(), 0);
  // Without a token the offers request is skipped altogether, not sent and refused.
  EXPECT_EQ(service->countLog("GET /billing/offers"), 0);
}

TEST_F(Tariffs, ActivePromoShowsInTheOffers) {
  const QString token = registerAccount(service->baseUrl());
  signIn(token);
  RealVpnApi api(service->baseUrl(), QString());
  // Must come before the controller opens, since the offers it loads then carry the promo and the
  // reduced prices.
  QCoro::waitFor(api.promoActivate(QStringLiteral("SALE15"), token));
  auto controller = openController(service->baseUrl());
  ASSERT_TRUE(controller->promoActive());
  EXPECT_EQ(controller->promoTitle(), QStringLiteral("Активен промокод SALE15"));
  EXPECT_EQ(controller->promoSubtitle(), QStringLiteral("Скидка 15% уже применена к тарифам."));
  const PlanInfo first = controller->offers().plans.value(0);
  EXPECT_LT(first.priceCents, first.basePriceCents);
  EXPECT_EQ(controller->cards().value(0).toMap().value("badge").toString(), QStringLiteral("-15%"));
}

// Odd answers from a test server: where the list comes from.
TEST_F(Tariffs, PlansLoadFallsBackAndNeverFails) {
  const std::string onePlan = R"([{"code":"P1","name":"Один","days":30,"price_cents":100,"currency":"RUB"}])";
  const std::string offersWithPromo =
      R"({"plans":[{"code":"O1","name":"Оффер","days":30,"price_cents":200,"currency":"RUB"}],)"
      R"("active_promo":{"code":"SALE","discount_percent":10}})";
  struct Case {
    const char* name;
    bool token;
    int offersStatus;
    std::string offers;
    int plansStatus;
    std::string plans;
    QList<QString> want;
    bool promo;
  };
  const QList<QString> builtIn = codes(builtInPlans());
  // An offers answer that is valid but empty leads on to /plans, while a failed or unreadable one
  // does not. In the rows with status 500 and "not json", /plans would have given P1, so getting
  // the built-in codes shows it was not used.
  const Case cases[] = {
      {"offers with the token", true, 200, offersWithPromo, 200, onePlan, {"O1"}, true},
      {"empty offers fall back to /plans", true, 200, R"({"plans":[]})", 200, onePlan, {"P1"}, false},
      {"failing offers go straight to the built-in list", true, 500, R"({"error":"x"})", 200, onePlan, builtIn, false},
      {"broken offers go straight to the built-in list", true, 200, "not json", 200, onePlan, builtIn, false},
      {"without a token /plans", false, 200, offersWithPromo, 200, onePlan, {"P1"}, false},
      {"empty /plans gives the built-in list", false, 200, "", 200, "[]", builtIn, false},
      {"failing /plans gives the built-in list", false, 200, "", 503, R"({"error":"down"})", builtIn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpTestServer server;
    server.reply("GET", "/billing/offers", c.offersStatus, c.offers);
    server.reply("GET", "/plans", c.plansStatus, c.plans);
    // Written in every round, also when there is no token: the store is shared by all rows, and
    // "without a token /plans" would otherwise inherit "tok" from the row before.
    QCoro::waitFor(persistent.open().setToken(c.token ? std::optional<QString>("tok") : std::nullopt));
    auto controller = openController(server.baseUrl());
    EXPECT_EQ(codes(controller->offers().plans), c.want);
    EXPECT_EQ(controller->promoActive(), c.promo);
    EXPECT_EQ(controller->planCount(), c.want.size());
  }
}

TEST_F(Tariffs, NothingReachableShowsTheBuiltInList) {
  auto controller = openController(QStringLiteral("http://127.0.0.1:9"));
  EXPECT_EQ(codes(controller->offers().plans), codes(builtInPlans()));
  EXPECT_EQ(controller->cards().size(), 4);
}

TEST_F(Tariffs, PageAndSelectionFollowTheCarouselAndTaps) {
  // The page goes 0, 1 (next), 2 (set), 1 (previous), 3 (tap on a plan). At either end the step
  // returns false, and the index 9 leaves page 3 in place.
  auto controller = openController(service->baseUrl());
  EXPECT_FALSE(controller->showPrevious());
  EXPECT_TRUE(controller->showNext());
  controller->setPageIndex(2);
  EXPECT_EQ(controller->selectedPlan()->code, "M6");
  EXPECT_TRUE(controller->showPrevious());
  controller->selectPlan(3);
  EXPECT_EQ(controller->pageIndex(), 3);
  EXPECT_EQ(controller->selectedPlan()->code, "Y1");
  EXPECT_FALSE(controller->showNext());
  controller->setPageIndex(9);  // no such page
  EXPECT_EQ(controller->pageIndex(), 3);
}

TEST_F(Tariffs, CheckoutWithoutTokenAsksToSignIn) {
  auto controller = openController(service->baseUrl());
  // checkoutFinished is emitted for a refused checkout too, so the wait ends although no request
  // was sent.
  ASSERT_TRUE(checkoutEnds(*controller));
  EXPECT_EQ(notices.texts, QStringList{tariffs_text::kSignInFirst});
  EXPECT_EQ(service->countLog("POST /checkout/create"), 0);
}

TEST_F(Tariffs, MockPaymentIsConfirmedAtOnce) {
  const QString token = registerAccount(service->baseUrl());
  signIn(token);
  RealVpnApi api(service->baseUrl(), QString());
  // Taken before the checkout, as the purchased term is measured against the old expiry.
  const QDateTime before = QCoro::waitFor(api.profile(token)).subscriptionExpireAt;
  auto controller = openController(service->baseUrl());
  // Page 1 is M3, which is where the 90 days expected at the end come from.
  controller->setPageIndex(1);
  QSignalSpy confirmed(controller.get(), &TariffsController::paymentConfirmed);
  ASSERT_TRUE(checkoutEnds(*controller));
  EXPECT_EQ(notices.texts, (QStringList{tariffs_text::kMockCreated, tariffs_text::kMockConfirmed}));
  EXPECT_EQ(confirmed.count(), 1);
  EXPECT_FALSE(controller->pendingIntent().has_value());
  EXPECT_FALSE(storedIntent().has_value());
  EXPECT_TRUE(rec.opened.isEmpty());
  const QDateTime after = QCoro::waitFor(api.profile(token)).subscriptionExpireAt;
  // daysTo compares calendar dates and ignores the time of day. It gives 0 when either date is
  // invalid, so a missing expiry fails here as well.
  EXPECT_EQ(before.daysTo(after), 90);
}

// Answers of /checkout/create the service never gives.
TEST_F(Tariffs, CheckoutAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool browserOpens;
    QStringList notices;
    std::optional<QString> pending;  // kept in state and store
    QStringList copied;
  };
  // The intent is kept whenever the answer carries one, even if its address cannot be opened: "ftp
  // address" shows an error notice and still leaves pi_ftp pending. A failed request or an answer
  // without an intent leaves nothing. The address is copied only when it is valid and the browser
  // refuses it.
  const Case cases[] = {
      {"ftp address", 200, R"({"intent_id":"pi_ftp","pay_url":"ftp://pay.example/1"})", true,
       {tariffs_text::kBadPayUrl}, QStringLiteral("pi_ftp"), {}},
      {"address that does not parse", 200, R"({"intent_id":"pi_bad","pay_url":"http://exa mple.com:99999/"})", true,
       {tariffs_text::kBadPayUrl}, QStringLiteral("pi_bad"), {}},
      {"no address", 200, R"({"intent_id":"pi_none"})", true, {tariffs_text::kBadPayUrl}, QStringLiteral("pi_none"), {}},
      {"browser opens", 200, R"({"intent_id":"pi_ok","pay_url":"https://pay.example/pi_ok"})", true,
       {tariffs_text::kOpeningPayPage}, QStringLiteral("pi_ok"), {}},
      {"browser does not open", 200, R"({"intent_id":"pi_copy","pay_url":"https://pay.example/pi_copy"})", false,
       {tariffs_text::kBrowserFailed}, QStringLiteral("pi_copy"), {"https://pay.example/pi_copy"}},
      {"service error", 404, R"({"error":"plan_not_found","message":"No such plan"})", true,
       {QStringLiteral("Ошибка: plan_not_found")}, std::nullopt, {}},
      {"answer without intent", 200, R"({"pay_url":"https://pay.example/x"})", true,
       {QStringLiteral("Ошибка: invalid_checkout_response")}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpTestServer server;
    // This server offers no plans, so the built-in list is shown; its first plan is selected from
    // the start and gives the M1 in the request body checked below.
    server.reply("GET", "/plans", 200, "[]");
    server.reply("POST", "/checkout/create", c.status, c.body);
    signIn("tok");
    // Rows leave their intent in the shared store. Without this, "service error" would find
    // pi_copy from the row before it and fail its check for no intent.
    persistent.open().clearPendingCheckoutIntentId();
    // Resets the object in place, which also restores the default browser; the row's own browser
    // must therefore be set after it.
    rec = {};
    rec.browser = [&c](const QUrl&) { return c.browserOpens; };
    // Each case starts with no notice on screen: one still shown from the
    // case before would swallow the same text again.
    NoticeCenter::instance()->clear();
    notices.texts.clear();
    auto controller = openController(server.baseUrl());
    ASSERT_TRUE(checkoutEnds(*controller));
    EXPECT_EQ(notices.texts, c.notices);
    EXPECT_EQ(controller->pendingIntent(), c.pending);
    EXPECT_EQ(storedIntent(), c.pending);
    EXPECT_EQ(rec.copied, c.copied);
    ASSERT_EQ(server.requests().size() >= 1, true);
    // The checkout is the last thing sent, so back() is its request whatever was asked while the
    // list loaded.
    EXPECT_EQ(server.requests().back().body, R"({"plan_code":"M1"})");
  }
}

// What a return to the application does with each status answer.
TEST_F(Tariffs, ReconciliationByStatus) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    QStringList notices;
    bool kept;
  };
  // Only a paid or a canceled answer settles the intent, and the status is compared without regard
  // to case. Everything else keeps it for the next return: the spelling "cancelled", a failed
  // request, and even "paid":true when the intent id is missing.
  const Case cases[] = {
      {"paid", 200, R"({"intent_id":"pi_1","paid":true,"provider_status":"succeeded"})", {tariffs_text::kPaid}, false},
      {"canceled", 200, R"({"intent_id":"pi_1","paid":false,"provider_status":"canceled"})", {tariffs_text::kCanceled}, false},
      {"CaNcElEd", 200, R"({"intent_id":"pi_1","paid":false,"provider_status":"CaNcElEd"})", {tariffs_text::kCanceled}, false},
      {"cancelled (other spelling)", 200, R"({"intent_id":"pi_1","paid":false,"provider_status":"cancelled"})", {}, true},
      {"pending", 200, R"({"intent_id":"pi_1","paid":false,"provider_status":"pending"})", {}, true},
      {"no provider status", 200, R"({"intent_id":"pi_1","paid":false})", {}, true},
      {"service error", 500, R"({"error":"internal"})", {}, true},
      {"answer without intent", 200, R"({"paid":true})", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpTestServer server;
    server.reply("GET", "/plans", 200, "[]");
    server.reply("GET", "/checkout/status", c.status, c.body);
    signIn("tok");
    // Stored again in each round, since the paid and canceled rows remove it.
    storeIntent("pi_1");
    // Each case starts with no notice on screen: one still shown from the
    // case before would swallow the same text again.
    NoticeCenter::instance()->clear();
    notices.texts.clear();
    auto controller = openController(server.baseUrl());
    ASSERT_TRUE(eventually([&] { return controller->pendingIntent().has_value(); }));
    ASSERT_TRUE(reconcileEnds(*controller));
    EXPECT_EQ(notices.texts, c.notices);
    EXPECT_EQ(storedIntent().has_value(), c.kept);
    EXPECT_EQ(controller->pendingIntent().has_value(), c.kept);
    EXPECT_FALSE(controller->reconciling());
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().target, "/checkout/status?intent_id=pi_1");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer tok");
  }
}

TEST_F(Tariffs, PendingCheckoutIsCheckedAfterTheFirstFrameOnly) {
  test::HttpTestServer server;
  server.reply("GET", "/plans", 200, "[]");
  server.reply("GET", "/checkout/status", 200, R"({"intent_id":"pi_1","paid":false,"provider_status":"pending"})");
  signIn("tok");
  storeIntent("pi_1");
  auto controller = openController(server.baseUrl());
  ASSERT_TRUE(eventually([&] { return controller->pendingIntent().has_value(); }));
  // Gives a status request sent too early time to reach the server; without the pause the zero
  // below would prove little.
  QTest::qWait(100);
  const auto statusRequests = [&] {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == "/checkout/status";
    return n;
  };
  EXPECT_EQ(statusRequests(), 0);
  QSignalSpy done(controller.get(), &TariffsController::reconcileFinished);
  controller->firstFrameShown();
  ASSERT_TRUE(done.wait(60000));
  // A repeated first frame must not ask again. The answer was "pending", so the intent is still
  // there and only the controller's own rule keeps the count at 1.
  controller->firstFrameShown();
  QTest::qWait(100);
  EXPECT_EQ(statusRequests(), 1);
}

TEST_F(Tariffs, TwoStatusRequestsNeverOverlap) {
  test::HttpTestServer server;
  // Atomic because the handler runs on a server thread while the test changes release and reads
  // the counters from its own.
  std::atomic<bool> release{false};
  std::atomic<int> inFlight{0}, most{0}, total{0};
  server.reply("GET", "/plans", 200, "[]");
  server.on("GET", "/checkout/status", [&](const httplib::Request&, httplib::Response& res) {
    const int now = ++inFlight;
    most = std::max(most.load(), now);
    ++total;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inFlight;
    res.set_content(R"({"intent_id":"pi_1","paid":false,"provider_status":"pending"})", "application/json");
  });
  signIn("tok");
  storeIntent("pi_1");
  auto controller = openController(server.baseUrl());
  ASSERT_TRUE(eventually([&] { return controller->pendingIntent().has_value(); }));
  QSignalSpy done(controller.get(), &TariffsController::reconcileFinished);
  controller->onApplicationStateChanged(Qt::ApplicationActive);
  // Wait until the server has the request; only then do the calls below surely fall into its
  // running time.
  ASSERT_TRUE(eventually([&] { return total.load() == 1; }));
  controller->onApplicationStateChanged(Qt::ApplicationInactive);
  controller->onApplicationStateChanged(Qt::ApplicationActive);
  controller->firstFrameShown();
  // Time for a second request to arrive, if one was sent. The triggers made meanwhile are dropped
  // and not queued, so total is still 1 after the release.
  QTest::qWait(200);
  release = true;
  ASSERT_TRUE(eventually([&] { return done.count() >= 1 && !controller->reconciling(); }));
  EXPECT_EQ(total.load(), 1);
  EXPECT_EQ(most.load(), 1);
  // Once it ended, the next return asks again.
  controller->onApplicationStateChanged(Qt::ApplicationActive);
  // The "pending" answer kept the intent, so there is still something to ask about.
  ASSERT_TRUE(eventually([&] { return done.count() >= 2; }));
  EXPECT_EQ(total.load(), 2);
}

TEST_F(Tariffs, ConfirmedPaymentClosesTheStandAlonePageOnly) {
  test::HttpTestServer server;
  server.reply("GET", "/plans", 200, "[]");
  server.reply("GET", "/checkout/status", 200, R"({"intent_id":"pi_1","paid":true,"provider_status":"succeeded"})");
  for (const bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "embedded" : "page");
    // Both are written for each round because the paid answer of the first one drops the intent.
    signIn("tok");
    storeIntent("pi_1");
    // Declared before the controller, which holds a pointer to its navigator, so it is destroyed
    // after it.
    HomeController home;
    home.navigator()->open(Navigator::Page::Tariffs);
    QSignalSpy closed(home.navigator(), &Navigator::closed);
    context = makeContext(server.baseUrl(), persistent.open(), rec);
    TariffsController controller;
    // Set up by hand instead of through openController, so that the embedded flag and the
    // navigator are in place before open().
    controller.setEmbedded(embedded);
    controller.setNavigator(home.navigator());
    controller.setContext(context.get());
    controller.open();
    ASSERT_TRUE(eventually([&] { return controller.pendingIntent().has_value(); }));
    ASSERT_TRUE(reconcileEnds(controller));
    if (embedded) {
      EXPECT_EQ(closed.count(), 0);
      EXPECT_EQ(home.navigator()->current(), Navigator::Page::Tariffs);
    } else {
      ASSERT_EQ(closed.count(), 1);
      // The signal carries the page that closed and its result; true tells the opener that the
      // payment went through.
      EXPECT_EQ(closed[0][0].value<Navigator::Page>(), Navigator::Page::Tariffs);
      EXPECT_TRUE(closed[0][1].toBool());
    }
  }
}

TEST_F(Tariffs, NothingIsShownAfterTheScreenClosed) {
  test::HttpTestServer server;
  server.reply("GET", "/plans", 200, "[]");
  std::atomic<bool> release{false};
  server.on("GET", "/checkout/status", [&](const httplib::Request&, httplib::Response& res) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content(R"({"intent_id":"pi_1","paid":true})", "application/json");
  });
  signIn("tok");
  storeIntent("pi_1");
  auto controller = openController(server.baseUrl());
  ASSERT_TRUE(eventually([&] { return controller->pendingIntent().has_value(); }));
  controller->onApplicationStateChanged(Qt::ApplicationActive);
  // The reconciliation must be under way before the controller is destroyed, or nothing would be
  // left to finish after it.
  ASSERT_TRUE(eventually([&] { return controller->reconciling(); }));
  controller.reset();  // the screen goes while the status request runs
  release = true;
  // The work outlives the controller: the paid answer still removes the stored intent through the
  // context, which the fixture keeps alive. Only the notice is left out.
  ASSERT_TRUE(eventually([&] { return !storedIntent().has_value(); }));
  QTest::qWait(100);
  EXPECT_TRUE(notices.texts.isEmpty());
}
