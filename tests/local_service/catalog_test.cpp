// Servers, connection configs, plans, checkout, promo codes, referral,
// update check and client error reports.
#include "service_fixture.h"

#include <fstream>

namespace tarlix::local::test {
namespace {

// Each test gets a fresh fixture whose own device is already registered, so `token_` stands for an
// account in its 7-day trial. The exact expiry dates below depend on that: they count from
// 2026-01-01, which puts the untouched trial end at 2026-01-08.
class CatalogTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because registerDevice already sends its request through
    // what the base fixture prepares.
    ServiceTest::SetUp();
    // Tests that address the account by device rather than by token repeat this "dev-main"
    // literal, so changing it here means changing their request bodies too.
    token_ = registerDevice("dev-main");
  }
  std::string token_;
};

TEST_F(CatalogTest, ServersCoverSeveralCountries) {
  Reply r = get("/servers", token_);
  ASSERT_EQ(r.status, 200);
  // The ASSERT forms end the test on failure, so the loop below never walks an error object as if
  // it were the server list.
  ASSERT_TRUE(r.json.is_array());
  std::set<std::string> countries;
  for (const auto& s : r.json) {
    countries.insert(s["country"].get<std::string>());
    EXPECT_TRUE(s["port"].is_number_integer());
    EXPECT_TRUE(s["load"].is_number());
  }
  // The set folds servers that share a country into one entry, so this counts distinct countries,
  // not servers.
  EXPECT_GE(countries.size(), 4u);
  EXPECT_EQ(get("/servers").status, 401);
}

// Covers the ways a server is picked: no wish at all, an exact id, or a country. "US" in capitals
// finds us-nyc-1, so the case of the country does not matter. A well-formed but unmatched wish
// gives 404, while a value of the wrong JSON type gives 400 naming the field.
TEST_F(CatalogTest, GetConfigChoosesTheServer) {
  struct Case {
    Json body;
    int status;
    // Holds the expected server id when status is 200, and the expected error code otherwise; the
    // loop below picks the comparison by status.
    std::string serverOrError;
  } cases[] = {
      {Json{{"platform", "windows"}}, 200, "fi-hel-1"},                           // least loaded
      {Json{{"server_id", "de-fra-1"}, {"platform", "windows"}}, 200, "de-fra-1"},
      {Json{{"country", "US"}, {"platform", "windows"}}, 200, "us-nyc-1"},
      {Json{{"server_id", "xx-none"}}, 404, "server_not_found"},
      {Json{{"country", "zz"}}, 404, "server_not_found"},
      {Json{{"server_id", 7}}, 400, "invalid_server_id"},
      {Json{{"platform", Json::array()}}, 400, "invalid_platform"},
  };
  for (const auto& c : cases) {
    Reply r = post("/get-config", c.body, token_);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    if (c.status == 200) {
      EXPECT_EQ(r.json["server"]["id"], c.serverOrError);
    } else {
      EXPECT_EQ(r.error(), c.serverOrError) << c.body.dump();
    }
  }
}

// Checks the shape a client relies on: the offers in a fixed order, each with an engine
// configuration that parses by itself, plus a top-level copy of the first one.
TEST_F(CatalogTest, GetConfigOffersThreeCompleteEngineConfigurations) {
  Reply r = post("/get-config", Json{{"server_id", "nl-ams-1"}, {"device_id", "dev-main"}, {"platform", "windows"}}, token_);
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.json["assigned_ip"].get<std::string>().empty());
  EXPECT_EQ(r.json["server"]["country"], "nl");
  ASSERT_EQ(r.json["protocol_options"].size(), 3u);
  const std::vector<std::string> expected{"vless-reality", "hysteria2", "shadowsocks-2022"};
  // Runs parallel to `expected`, index by index. The names differ because the offer names the
  // protocol variant while the outbound carries the engine's type: "vless-reality" becomes
  // "vless", and "shadowsocks-2022" becomes "shadowsocks".
  const std::vector<std::string> outboundTypes{"vless", "hysteria2", "shadowsocks"};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& offer = r.json["protocol_options"][i];
    EXPECT_EQ(offer["type"], expected[i]);
    const Json& engine = offer["engine_configs"]["libbox"];
    EXPECT_EQ(engine["protocol"], expected[i]);
    // The configuration travels as a JSON string inside the JSON answer, not as a nested object,
    // hence the second parse below.
    const std::string text = engine["config"];
    EXPECT_EQ(text.find("<mock>"), std::string::npos);
    Json config = Json::parse(text);
    ASSERT_TRUE(config["outbounds"].is_array());
    EXPECT_EQ(config["outbounds"][0]["tag"], "proxy");
    EXPECT_EQ(config["outbounds"][0]["type"], outboundTypes[i]);
    EXPECT_EQ(config["outbounds"][0]["server"], "127.0.0.1");
    EXPECT_EQ(config["outbounds"][1]["tag"], "direct");
    // The "experimental" block appears once an early exit or a log flood is set, as a later test
    // does; with default settings it must be absent.
    EXPECT_FALSE(config.contains("experimental"));
  }
  EXPECT_EQ(r.json["protocol_options"][1]["requires_udp"], true);
  // The top-level "config" has to equal the first offer's configuration character for character,
  // since both are compared as strings.
  EXPECT_EQ(r.json["config"], r.json["protocol_options"][0]["engine_configs"]["libbox"]["config"]);
}

TEST_F(CatalogTest, GetConfigNeedsAnActiveSubscription) {
  // A negative day count moves the expiry into the past, which ends the trial without waiting. The
  // account is found by device id, so no token is sent.
  ASSERT_EQ(post("/dev/accounts/subscription", Json{{"device_id", "dev-main"}, {"days", -1}}).status, 200);
  Reply r = post("/get-config", Json{{"platform", "windows"}}, token_);
  EXPECT_EQ(r.status, 402);
  EXPECT_EQ(r.error(), "subscription_inactive");
  // An absolute expiry instead of a day count. 2026-02-01 lies after the service's 2026-01-01, so
  // the same token gets configurations again without a new registration.
  post("/dev/accounts/subscription", Json{{"device_id", "dev-main"}, {"expire_at", "2026-02-01T00:00:00Z"}});
  EXPECT_EQ(post("/get-config", Json{{"platform", "windows"}}, token_).status, 200);
}

// The marker can be asked for by one request, which marks each offer, or set per protocol through
// the settings, which marks just the named ones.
TEST_F(CatalogTest, GetConfigMockMarkerAndEarlyExitField) {
  Reply requested = post("/get-config", Json{{"mock", true}}, token_);
  for (const auto& offer : requested.json["protocol_options"]) {
    EXPECT_NE(offer["engine_configs"]["libbox"]["config"].get<std::string>().find("<mock>"), std::string::npos);
  }
  ASSERT_EQ(post("/dev/settings", Json{{"config", Json{{"mock_protocols", {"hysteria2"}},
                                                      {"protocols", {"vless-reality", "hysteria2"}},
                                                      {"early_exit", {{"vless-reality", {{"exit_after_ms", 200}, {"exit_code", 7}}}}}}}})
                .status,
            200);
  // The empty body carries no mock flag, so whatever marker shows up now comes from the settings.
  // The "protocols" list also cuts the offers from three to two, in the order given.
  Reply r = post("/get-config", Json::object(), token_);
  ASSERT_EQ(r.json["protocol_options"].size(), 2u);
  const Json first = Json::parse(r.json["protocol_options"][0]["engine_configs"]["libbox"]["config"].get<std::string>());
  EXPECT_EQ(first["experimental"]["tarlix_standin"], (Json{{"exit_after_ms", 200}, {"exit_code", 7}}));
  EXPECT_NE(r.json["protocol_options"][1]["engine_configs"]["libbox"]["config"].get<std::string>().find("<mock>"),
            std::string::npos);

  // The log flood goes to every offer, beside an early exit where there is one.
  ASSERT_EQ(post("/dev/settings", Json{{"config", Json{{"protocols", {"vless-reality", "hysteria2"}},
                                                      {"early_exit", {{"vless-reality", {{"exit_after_ms", 200}}}}},
                                                      {"log_lines_per_second", 5000}}}})
                .status,
            200);
  Reply flood = post("/get-config", Json::object(), token_);
  ASSERT_EQ(flood.json["protocol_options"].size(), 2u);
  const auto standin = [&](int i) {
    return Json::parse(flood.json["protocol_options"][i]["engine_configs"]["libbox"]["config"].get<std::string>())
        ["experimental"]["tarlix_standin"];
  };
  // This time exit_code was left out and comes back as 3, not the 7 set earlier, so an early exit
  // entry does not inherit from the one before it.
  EXPECT_EQ(standin(0), (Json{{"exit_after_ms", 200}, {"exit_code", 3}, {"log_lines_per_second", 5000}}));
  EXPECT_EQ(standin(1), (Json{{"log_lines_per_second", 5000}}));
}

TEST_F(CatalogTest, PlansAndOffersWithADiscountPromo) {
  Reply plans = get("/plans");
  ASSERT_EQ(plans.status, 200);
  ASSERT_EQ(plans.json.size(), 4u);
  EXPECT_EQ(plans.json[0]["code"], "M1");
  EXPECT_EQ(plans.json[0]["base_price_cents"], plans.json[0]["price_cents"]);

  Reply plain = get("/billing/offers", token_);
  EXPECT_TRUE(plain.json["active_promo"].is_null());
  // The spaces and lower case are deliberate: the code is matched trimmed and without regard to
  // case, and reported back as "SALE15".
  ASSERT_EQ(post("/promo/activate", Json{{"code", " sale15 "}}, token_).status, 200);
  Reply offers = get("/billing/offers", token_);
  EXPECT_EQ(offers.json["active_promo"]["code"], "SALE15");
  EXPECT_EQ(offers.json["active_promo"]["discount_percent"], 15);
  EXPECT_EQ(offers.json["plans"][0]["base_price_cents"], 29900);
  // 15 percent off 29900 is 4485, leaving 25415. base_price_cents keeps the full price, so a
  // client can show both.
  EXPECT_EQ(offers.json["plans"][0]["price_cents"], 25415);
  EXPECT_EQ(offers.json["plans"][0]["discount_percent"], 15);
}

// The cases share one account and depend on their order: the second "WELCOME7" fails because the
// first was used, and "SALE20" fails because "SALE15" is still waiting to be spent. Reordering the
// table changes the expected results.
TEST_F(CatalogTest, PromoActivation) {
  struct Case {
    std::string code;
    int status;
    std::string error;
    int bonusDays;
    bool discount;
  } cases[] = {
      {"", 400, "invalid_promo_code", 0, false},
      {"NOPE", 404, "promo_not_found", 0, false},
      {"SOLDOUT", 409, "promo_limit_reached", 0, false},
      {"welcome7", 200, "", 7, false},
      {"WELCOME7", 409, "promo_already_used", 0, false},
      {"SALE15", 200, "", 0, true},
      {"SALE20", 409, "discount_promo_already_active", 0, false},
  };
  for (const auto& c : cases) {
    Reply r = post("/promo/activate", Json{{"code", c.code}}, token_);
    EXPECT_EQ(r.status, c.status) << c.code;
    // Also compared for successful cases, where error() has to yield an empty string.
    EXPECT_EQ(r.error(), c.error) << c.code;
    if (c.status == 200) {
      EXPECT_EQ(r.json["bonus_days_applied"], c.bonusDays);
      EXPECT_EQ(r.json["discount_active"], c.discount);
    }
  }
  EXPECT_EQ(get("/profile", token_).json["subscription_expire_at"], "2026-01-15T00:00:00Z");  // 7 trial + 7 bonus
}

// Follows one intent from creation through confirmation, and checks what payment alters: the paid
// flag, the expiry date and the pending discount.
TEST_F(CatalogTest, MockCheckoutPaysAndSpendsTheDiscount) {
  post("/promo/activate", Json{{"code", "SALE15"}}, token_);
  Reply created = post("/checkout/create", Json{{"plan_code", "M1"}}, token_);
  ASSERT_EQ(created.status, 200);
  const std::string id = created.json["intent_id"];
  EXPECT_EQ(created.json["pay_url"], "mock://pay/" + id);
  EXPECT_EQ(created.json["amount_cents"], 25415);

  EXPECT_EQ(get("/checkout/status?intent_id=" + id, token_).json["paid"], false);
  // Confirmation goes without a token; the intent id alone tells which account is credited.
  ASSERT_EQ(post("/checkout/mock-confirm", Json{{"intent_id", id}}).status, 200);
  Reply status = get("/checkout/status?intent_id=" + id, token_);
  EXPECT_EQ(status.json["paid"], true);
  EXPECT_EQ(status.json["provider_status"], "succeeded");
  // The purchased days are added to the remaining trial rather than counted from the payment:
  // 2026-01-08 plus 30 days is 2026-02-07.
  EXPECT_EQ(get("/profile", token_).json["subscription_expire_at"], "2026-02-07T00:00:00Z");  // 7 + 30 days
  // The discount serves one payment, so it is gone once the intent is paid.
  EXPECT_TRUE(get("/billing/offers", token_).json["active_promo"].is_null());
  // Confirming again changes nothing.
  post("/checkout/mock-confirm", Json{{"intent_id", id}});
  EXPECT_EQ(get("/profile", token_).json["subscription_expire_at"], "2026-02-07T00:00:00Z");
}

// In page mode the outcome is decided by the form on the payment page. Each action gets its own
// intent, so the cancellation does not act on one already paid.
TEST_F(CatalogTest, PaymentPageMarksTheIntentPaidOrCanceled) {
  ASSERT_EQ(post("/dev/settings", Json{{"pay_mode", "page"}}).status, 200);
  struct Case {
    std::string action;
    bool paid;
    std::string providerStatus;
  } cases[] = {{"pay", true, "succeeded"}, {"cancel", false, "canceled"}};
  for (const auto& c : cases) {
    Reply created = post("/checkout/create", Json{{"plan_code", "M3"}}, token_);
    const std::string id = created.json["intent_id"];
    const std::string url = created.json["pay_url"];
    ASSERT_EQ(url, service_->baseUrl() + "/pay/" + id);
    // The mock confirmation is refused in this mode, so the later status can only come from the
    // form.
    EXPECT_EQ(post("/checkout/mock-confirm", Json{{"intent_id", id}}).error(), "mock_payment_not_allowed");
    // Uses the raw HTTP client, since the page is HTML and its body is searched as text.
    auto page = client_->Get(("/pay/" + id).c_str());
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Оплатить"), std::string::npos);
    EXPECT_EQ(postForm("/pay/" + id, {{"action", c.action}}).status, 200);
    Reply status = get("/checkout/status?intent_id=" + id, token_);
    EXPECT_EQ(status.json["paid"], c.paid) << c.action;
    EXPECT_EQ(status.json["provider_status"], c.providerStatus);
  }
}

TEST_F(CatalogTest, CheckoutErrors) {
  const std::string stranger = registerDevice("dev-stranger");
  // An intent that really exists but belongs to another account. Asking for its status gives the
  // same 404 as an unknown id, so the answer does not reveal that it exists.
  const std::string foreign = post("/checkout/create", Json{{"plan_code", "M1"}}, stranger).json["intent_id"];
  struct Case {
    std::string method, path;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/checkout/create", Json::object(), 400, "invalid_plan_code"},
      {"POST", "/checkout/create", Json{{"plan_code", "X9"}}, 404, "plan_not_found"},
      {"GET", "/checkout/status", Json(), 400, "invalid_intent_id"},
      {"GET", "/checkout/status?intent_id=pi_none", Json(), 404, "intent_not_found"},
      {"GET", "/checkout/status?intent_id=" + foreign, Json(), 404, "intent_not_found"},
      {"POST", "/checkout/mock-confirm", Json::object(), 400, "invalid_intent_id"},
      {"POST", "/checkout/mock-confirm", Json{{"intent_id", "pi_none"}}, 404, "intent_not_found"},
  };
  for (const auto& c : cases) {
    // GET cases send no body; their Json() is a null that merely prints in the failure message.
    Reply r = c.method == "GET" ? get(c.path, token_) : post(c.path, c.body, token_);
    EXPECT_EQ(r.status, c.status) << c.path << c.body.dump();
    EXPECT_EQ(r.error(), c.error) << c.path << c.body.dump();
  }
}

TEST_F(CatalogTest, ReferralRewardsBothSidesAfterTheFirstPayment) {
  Reply info = get("/referral", token_);
  ASSERT_EQ(info.status, 200);
  const std::string code = info.json["referral_code"];
  EXPECT_EQ(info.json["referral_url"], service_->baseUrl() + "/r/" + code);
  EXPECT_EQ(info.json["referrals_total"], 0);

  // The padding around the code checks that it is trimmed before the lookup.
  Reply invited = post("/register", Json{{"device_id", "dev-friend"}, {"referral_code", " " + code + " "}});
  const std::string friendToken = invited.json["token"];
  // The invitation counts as soon as the friend registers, but as rewarded only after the friend
  // pays, so the two counters part here: 1 and 0.
  EXPECT_EQ(get("/referral", token_).json["referrals_total"], 1);
  EXPECT_EQ(get("/referral", token_).json["referrals_rewarded"], 0);

  const std::string id = post("/checkout/create", Json{{"plan_code", "M1"}}, friendToken).json["intent_id"];
  post("/checkout/mock-confirm", Json{{"intent_id", id}});
  EXPECT_EQ(get("/referral", token_).json["referrals_rewarded"], 1);
  EXPECT_EQ(get("/profile", token_).json["subscription_expire_at"], "2026-01-15T00:00:00Z");           // 7 + 7
  // The friend gets the 7 trial days, 30 bought days and a 7-day reward: 44 days from 2026-01-01
  // is 2026-02-14.
  EXPECT_EQ(get("/profile", friendToken).json["subscription_expire_at"], "2026-02-14T00:00:00Z");      // 7 + 30 + 7
  // An unknown code does not stop a registration.
  EXPECT_EQ(post("/register", Json{{"device_id", "dev-x"}, {"referral_code", "UNKNOWN1"}}).status, 200);
}

TEST_F(CatalogTest, UpdateAnswerFollowsTheSetting) {
  Reply off = get("/app/update/windows?channel=prod");
  ASSERT_EQ(off.status, 200);
  // Comparing the whole object means that any extra field, such as a build number or a download
  // link, fails the test while updates are off.
  EXPECT_EQ(off.json, (Json{{"enabled", false}, {"platform", "windows"}, {"channel", "prod"}}));

  // Only three fields are set; the title, link and version checked below have to be filled in by
  // the service.
  ASSERT_EQ(post("/dev/settings", Json{{"update", {{"enabled", true}, {"latest_build", 205}, {"force", true}}}}).status, 200);
  Reply on = get("/app/update/windows?channel=prod");
  EXPECT_EQ(on.json["enabled"], true);
  EXPECT_EQ(on.json["latest_build"], 205);
  EXPECT_EQ(on.json["force"], true);
  EXPECT_EQ(on.json["title"], "Доступно обновление");
  EXPECT_EQ(on.json["download_url"], service_->baseUrl() + "/downloads/TarlixVPN-Setup.exe");
  EXPECT_FALSE(on.json["latest_version"].get<std::string>().empty());
}

// Switches updates on through the start options instead of /dev/settings. It derives from
// ServiceTest directly, so no device is registered, and the update check is made without a token.
class UpdateOptionTest : public ServiceTest {
  void adjust(ServiceOptions& o) override { o.updateEnabled = true; }
};

TEST_F(UpdateOptionTest, CommandLineOptionEnablesTheUpdate) {
  EXPECT_EQ(get("/app/update/windows?channel=prod").json["enabled"], true);
}

// The installer's size is announced: that of the served file, or as set.
class UpdateFileTest : public ServiceTest {
  void adjust(ServiceOptions& o) override {
    const std::filesystem::path installer = dir_ / "installer.exe";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so its full 12345 bytes are on disk before the options name it.
    std::ofstream(installer, std::ios::binary) << std::string(12345, '#');
    o.updateEnabled = true;
    o.updateFile = installer.string();
  }
};

TEST_F(UpdateFileTest, AnnouncesTheInstallerSize) {
  EXPECT_EQ(get("/app/update/windows?channel=prod").json["size"], 12345);
  // A size from the settings replaces the measured one and is passed on unchanged, zero and
  // negative values included, so a client can be shown wrong sizes on purpose.
  for (const long long size : {777LL, 0LL, -5LL}) {
    ASSERT_EQ(post("/dev/settings", Json{{"update", {{"size", size}}}}).status, 200);
    EXPECT_EQ(get("/app/update/windows?channel=prod").json["size"], size);
  }
  EXPECT_EQ(post("/dev/settings", Json{{"update", {{"size", "777"}}}}).error(), "invalid_setting");
  // Once the link points to another host, the size is left out altogether, although the loop above
  // has just set one.
  ASSERT_EQ(post("/dev/settings", Json{{"update", {{"download_url", "https://cdn.example/x.exe"}}}}).status, 200);
  EXPECT_FALSE(get("/app/update/windows?channel=prod").json.contains("size")) << "another host's file";
}

TEST_F(CatalogTest, ClientErrorsAreStoredAndListed) {
  ASSERT_EQ(post("/client/errors",
                 Json{{"code", " vpn_runtime_started "}, {"device_id", "dev-main"}, {"message", "VLESS Reality • libbox"},
                      {"source", "vpn_runtime_state"}, {"context", "serverId=nl-ams-1 fallback=0"}},
                 token_)
                .status,
            200);
  // Sent without a token, so the report is stored with a null account_id. The line break in the
  // message has to survive unchanged.
  ASSERT_EQ(post("/client/errors", Json{{"code", "connect_failed"}, {"message", "line one\nline two"}}).status, 200);
  EXPECT_EQ(post("/client/errors", Json{{"message", "x"}}).error(), "invalid_code");
  EXPECT_EQ(post("/client/errors", Json{{"code", "c"}, {"context", 5}}).error(), "invalid_context");

  Reply all = get("/dev/client-errors");
  // Two entries, not four: the two refused reports above left nothing behind. The list runs from
  // the oldest to the newest.
  ASSERT_EQ(all.json.size(), 2u);
  EXPECT_EQ(all.json[0]["code"], "vpn_runtime_started");
  EXPECT_EQ(all.json[0]["account_id"], accountOf(token_));
  EXPECT_EQ(all.json[0]["context"], "serverId=nl-ams-1 fallback=0");
  EXPECT_TRUE(all.json[1]["account_id"].is_null());
  Reply filtered = get("/dev/client-errors?code=connect_failed");
  ASSERT_EQ(filtered.json.size(), 1u);
  EXPECT_EQ(filtered.json[0]["code"], "connect_failed");
  EXPECT_EQ(filtered.json[0]["message"], "line one\nline two");
  // Unlike a message, a code may not contain a line break inside it; the surrounding spaces of the
  // first report were merely trimmed.
  EXPECT_EQ(post("/client/errors", Json{{"code", "c\nd"}}).error(), "invalid_code");
}

}  // namespace
}  // namespace tarlix::local::test
