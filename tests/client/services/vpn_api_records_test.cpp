// Reading the service's answers into records: lenient rules, validation
// codes, the cached JSON forms, and malformed input of every kind.
#include "services/vpn_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

using namespace tarlix;

namespace {

// Stands for a required date that is missing or cannot be read. QDateTime compares instants, so
// this UTC value also equals a record's date held in local time.
QDateTime epoch() { return QDateTime::fromSecsSinceEpoch(0, Qt::UTC); }

Json parse(const char* text) { return Json::parse(text); }

// Keeps the order in which the object yields its members, so that a test can pin the order as well
// as the set of keys.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Each member tries out a rule: padded text, an empty and a null value, a provider with a capital
// letter, a time with microseconds and a time with an offset from UTC.
const char* kProfile = R"({
  "id": "u1", "device_id": "windows:abc", "account_id": "a1",
  "email": "  user@example.test ", "display_name": "", "can_set_display_name": true,
  "name": null, "picture_url": " https://cdn.example.test/p.png",
  "auth_provider": " Google ", "last_auth_provider": "telegram",
  "last_auth_at": " 2026-04-09T17:05:03.120415Z ", "devices_count": 2,
  "subscription_expire_at": "2026-05-01T00:00:00+03:00"
})";

}  // namespace

// A missing or empty token or user id is refused with the validation code, and a null user counts
// as missing. A user that is a text or a list is another matter: the record is unreadable. A
// numeric id is accepted and becomes text.
TEST(VpnApiRecords, RegisterNeedsTokenAndUserId) {
  // When neither flag is set, the case expects the validation code.
  struct Case { const char* json; bool ok; bool unreadable; };
  const Case cases[] = {
      {R"({"token":"t","user":{"id":7}})", true, false},
      {R"({"token":"t","user":{}})", false, false},
      {R"({"token":"t"})", false, false},
      {R"({"token":"","user":{"id":"u"}})", false, false},
      {R"({"token":"t","user":null})", false, false},
      {R"({"token":"t","user":"u"})", false, true},
      {R"({"token":"t","user":[{"id":"u"}]})", false, true},
  };
  for (const auto& c : cases) {
    try {
      const RegisterResponse r = RegisterResponse::fromJson(parse(c.json));
      EXPECT_TRUE(c.ok) << c.json;
      // Only the first case gets this far, so its id can be written here directly: the number 7
      // read as "7".
      EXPECT_EQ(r.userId, "7");
    } catch (const VpnApiException& e) {
      EXPECT_FALSE(c.ok || c.unreadable) << c.json;
      EXPECT_EQ(e.error(), "invalid_register_response");
      EXPECT_EQ(e.message(), "Missing token/user.id");
    } catch (const RecordUnreadable&) {
      EXPECT_TRUE(c.unreadable) << c.json;
    }
  }
}

// Optional texts are trimmed, and what is empty or null afterwards counts as absent.
TEST(VpnApiRecords, ProfileReading) {
  const ProfileResponse p = ProfileResponse::fromJson(parse(kProfile));
  EXPECT_EQ(p.email, QString("user@example.test"));
  EXPECT_EQ(p.displayName, std::nullopt);
  EXPECT_TRUE(p.canSetDisplayName);
  EXPECT_EQ(p.name, std::nullopt);
  EXPECT_EQ(p.pictureUrl, QString("https://cdn.example.test/p.png"));
  // " Google " is trimmed and put in lower case, so later comparisons need only one spelling.
  EXPECT_EQ(p.authProvider, QString("google"));
  // The microseconds are cut to milliseconds: .120415 becomes 120.
  EXPECT_EQ(p.lastAuthAt, QDateTime(QDate(2026, 4, 9), QTime(17, 5, 3, 120), Qt::UTC));
  // The date is held in local time, yet the comparison above with a UTC value succeeds because
  // both name the same instant.
  EXPECT_EQ(p.lastAuthAt->timeSpec(), Qt::LocalTime);
  EXPECT_EQ(p.devicesCount, 2);
  // Midnight on 1 May at +03:00 is 21:00 UTC on the day before.
  EXPECT_EQ(p.subscriptionExpireAt, QDateTime(QDate(2026, 4, 30), QTime(21, 0), Qt::UTC));
}

// The two dates have different defaults: a missing subscription end becomes the epoch, while a
// missing last sign-in stays absent.
TEST(VpnApiRecords, ProfileDefaultsAndFailures) {
  const ProfileResponse minimal = ProfileResponse::fromJson(parse(R"({"id":"u","device_id":"d","account_id":1})"));
  EXPECT_EQ(minimal.subscriptionExpireAt, epoch());
  EXPECT_EQ(minimal.lastAuthAt, std::nullopt);
  EXPECT_EQ(minimal.authProvider, std::nullopt);
  EXPECT_EQ(minimal.accountId, "1");
  // A date that cannot be parsed, here "soon", is treated like a missing one and does not fail the
  // record.
  EXPECT_EQ(ProfileResponse::fromJson(
                parse(R"({"id":"u","device_id":"d","account_id":"a","subscription_expire_at":"soon"})"))
                .subscriptionExpireAt,
            epoch());

  // Each of the three ids is required. The first three cases lack one each, and null counts as
  // missing just like an absent member.
  for (const char* json : {R"({"device_id":"d","account_id":"a"})", R"({"id":"u","account_id":"a"})",
                           R"({"id":"u","device_id":"d","account_id":null})", R"({})"}) {
    try {
      ProfileResponse::fromJson(parse(json));
      ADD_FAILURE() << json;
    } catch (const VpnApiException& e) {
      EXPECT_EQ(e.error(), "invalid_profile_response");
      EXPECT_EQ(e.message(), "Missing id/device_id/account_id");
      EXPECT_EQ(e.status(), std::nullopt);
    }
  }
  // A count has to be a whole number in range. 2.5 is not rounded, "2" is not converted, and
  // 18446744073709551615, the largest unsigned 64-bit value, is refused instead of wrapping to -1.
  for (const char* count : {"2.5", "\"2\"", "true", "[]", "18446744073709551615", "1e300"}) {
    // The value is pasted in as text so that the JSON parser picks its number type, as it would
    // for a real answer.
    const std::string json = std::string(R"({"id":"u","device_id":"d","account_id":"a","devices_count":)") + count + "}";
    EXPECT_THROW(ProfileResponse::fromJson(Json::parse(json)), RecordUnreadable) << count;
  }
}

// What is written to the cache must read back as an equal record, through the same reader that
// handles the service's answers.
TEST(VpnApiRecords, ProfileCachedFormRoundTrips) {
  const ProfileResponse p = ProfileResponse::fromJson(parse(kProfile));
  const Json j = p.toJson();
  // The written order is fixed and differs from the order in the input above. Absent values keep
  // their key and are written as null.
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"id", "device_id", "email", "display_name", "can_set_display_name",
                                                  "name", "picture_url", "auth_provider", "last_auth_provider",
                                                  "last_auth_at", "account_id", "devices_count",
                                                  "subscription_expire_at"}));
  EXPECT_TRUE(j["display_name"].is_null());
  // Dates are written in UTC with exactly three decimals, whatever offset they were read with.
  EXPECT_EQ(j["last_auth_at"], "2026-04-09T17:05:03.120Z");
  EXPECT_EQ(j["subscription_expire_at"], "2026-04-30T21:00:00.000Z");
  EXPECT_EQ(ProfileResponse::fromJson(j), p);
  // Goes through real text as well, which would show a value that survives in memory but is lost
  // in writing or parsing.
  EXPECT_EQ(ProfileResponse::fromJson(Json::parse(j.dump())), p);

  const ProfileResponse minimal = ProfileResponse::fromJson(parse(R"({"id":"u","device_id":"d","account_id":"a"})"));
  const Json m = minimal.toJson();
  EXPECT_TRUE(m["last_auth_at"].is_null());
  EXPECT_EQ(m["subscription_expire_at"], "1970-01-01T00:00:00.000Z");
  // The defaults survive too: the epoch is written as an ordinary date and null reads back as
  // absent.
  EXPECT_EQ(ProfileResponse::fromJson(m), minimal);
}

// The code, and for Telegram also the link, must be there, because without them there is nothing
// to show the user. A missing expiry is accepted and reads as the epoch.
TEST(VpnApiRecords, ChallengesNeedTheirCodes) {
  const TelegramStartResponse t =
      TelegramStartResponse::fromJson(parse(R"({"code":"c","bot_link":"https://t.example.test/b"})"));
  EXPECT_EQ(t.expiresAt, epoch());
  // A code sent as a number is taken as its digits.
  EXPECT_EQ(PairStartResponse::fromJson(parse(R"({"code":123456,"expires_at":"2026-01-01T00:00:00Z"})")).code,
            "123456");
  struct Case { std::function<void()> read; const char* error; const char* message; };
  const Case cases[] = {
      {[] { TelegramStartResponse::fromJson(parse(R"({"code":"c"})")); }, "invalid_telegram_start_response",
       "Missing code/bot_link"},
      {[] { TelegramStartResponse::fromJson(parse(R"({"bot_link":"b","code":null})")); },
       "invalid_telegram_start_response", "Missing code/bot_link"},
      {[] { PairStartResponse::fromJson(parse(R"({"code":""})")); }, "invalid_pair_start_response", "Missing code"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Reached only when the reader accepted the input, which makes the missing exception a
      // failure.
      ADD_FAILURE() << c.error;
    } catch (const VpnApiException& e) {
      EXPECT_EQ(e.error(), c.error);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// Mixes members of the right and wrong kind in one answer to show which are converted, which are
// dropped and which fall back to a default.
TEST(VpnApiRecords, AuthMethods) {
  const AccountAuthMethodsResponse r = AccountAuthMethodsResponse::fromJson(parse(R"({
    "account_id": " a1 ", "delete_reauth_methods": ["google", "", 7, null, " "],
    "methods": {"telegram": {"linked": true, "can_unlink": "true", "telegram_id": 123, "alias": " @me ",
                             "display_name": "", "email": "x@example.test"}},
    "linked_methods_count": 1, "last_auth_provider": "telegram"
  })"));
  // Out of five entries two remain: the number 7 becomes "7", while the empty, the null and the
  // blank entry are dropped.
  EXPECT_EQ(r.deleteReauthMethods, (QStringList{"google", "7"}));
  // A method that the answer does not mention reads as a default record, that is, as not linked.
  EXPECT_EQ(r.google, AccountAuthMethodInfo{});
  EXPECT_TRUE(r.telegram.linked);
  // Only a real boolean grants this; the text "true" reads as false.
  EXPECT_FALSE(r.telegram.canUnlink);
  EXPECT_EQ(r.telegram.telegramId, QString("123"));
  EXPECT_EQ(r.telegram.alias, QString("@me"));
  EXPECT_EQ(r.telegram.displayName, std::nullopt);

  // The account id is trimmed before the check, so two spaces count as missing.
  try {
    AccountAuthMethodsResponse::fromJson(parse(R"({"account_id":"  "})"));
    ADD_FAILURE();
  } catch (const VpnApiException& e) {
    EXPECT_EQ(e.error(), "invalid_account_auth_methods");
    EXPECT_EQ(e.message(), "Missing account_id");
  }
  // Leniency ends where the structure is wrong: a text for the list, a list for the methods, a
  // boolean for one method or a fraction for the count makes the record unreadable.
  for (const char* json : {R"({"account_id":"a","delete_reauth_methods":"google"})",
                           R"({"account_id":"a","methods":[]})", R"({"account_id":"a","methods":{"google":true}})",
                           R"({"account_id":"a","linked_methods_count":1.5})"}) {
    EXPECT_THROW(AccountAuthMethodsResponse::fromJson(parse(json)), RecordUnreadable) << json;
  }
}

// A server has no required member: the last case has neither id nor country and still reads. The
// load is lenient, so the text "37" gives 0.0, and a null port gives 0.
TEST(VpnApiRecords, ServerReading) {
  struct Case { const char* json; ServerInfo expected; };
  const Case cases[] = {
      {R"({"id":"s1","name":"   ","country":"DE","ip":"1.2.3.4","port":443,"protocol":"vless","load":37})",
       {"s1", std::nullopt, std::nullopt, "DE", "1.2.3.4", 443, "vless", 37.0}},
      {R"({"id":5,"name":" Frankfurt ","node_name":"fra-1","load":"37"})",
       {"5", QString("Frankfurt"), QString("fra-1"), "", "", 0, "", 0.0}},
      {R"({"load":12.75,"port":null})", {"", std::nullopt, std::nullopt, "", "", 0, "", 12.75}},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerInfo::fromJson(parse(c.json)), c.expected) << c.json;
  // The port is stricter than the load: neither the text "443" nor the decimal 443.0 is accepted
  // as a whole number.
  EXPECT_THROW(ServerInfo::fromJson(parse(R"({"port":"443"})")), RecordUnreadable);
  EXPECT_THROW(ServerInfo::fromJson(parse(R"({"port":443.0})")), RecordUnreadable);
}

// The exact text is pinned here. The load is written as 37.0, which keeps it a decimal number, and
// the absent node name is written as null instead of being left out.
TEST(VpnApiRecords, ServerCachedFormRoundTrips) {
  const ServerInfo s{"s1", QString("Frankfurt"), std::nullopt, "de", "1.2.3.4", 443, "vless", 37.0};
  const Json j = s.toJson();
  EXPECT_EQ(j.dump(),
            R"({"id":"s1","name":"Frankfurt","node_name":null,"country":"de","ip":"1.2.3.4","port":443,)"
            R"("protocol":"vless","load":37.0})");
  EXPECT_EQ(ServerInfo::fromJson(Json::parse(j.dump())), s);
}

// The base price falls back to the price when it is missing or null. The discount is cut to a
// whole number first and kept only when positive: 12.7 gives 12, 0.9 becomes 0 and so counts as no
// discount, and -5 is dropped as well.
TEST(VpnApiRecords, PlansAndOffers) {
  struct Case { const char* json; qint64 base; std::optional<qint64> discount; };
  const Case cases[] = {
      {R"({"price_cents":19900})", 19900, std::nullopt},
      {R"({"price_cents":19900,"base_price_cents":null,"discount_percent":0})", 19900, std::nullopt},
      {R"({"price_cents":100,"base_price_cents":250,"discount_percent":12.7})", 250, 12},
      {R"({"discount_percent":0.9})", 0, std::nullopt},
      {R"({"discount_percent":-5})", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const PlanInfo p = PlanInfo::fromJson(parse(c.json));
    EXPECT_EQ(p.basePriceCents, c.base) << c.json;
    EXPECT_EQ(p.discountPercent, c.discount) << c.json;
  }
  // A discount may be a fraction but not a text, while the days must be a whole number.
  EXPECT_THROW(PlanInfo::fromJson(parse(R"({"discount_percent":"10"})")), RecordUnreadable);
  EXPECT_THROW(PlanInfo::fromJson(parse(R"({"days":30.5})")), RecordUnreadable);

  // An answer without plans is valid and gives an empty list.
  EXPECT_TRUE(BillingOffersResponse::fromJson(parse("{}")).plans.isEmpty());
  const BillingOffersResponse offers = BillingOffersResponse::fromJson(
      parse(R"({"plans":[{"code":"m","promo_code":" "}],"active_promo":{"code":" SALE ","discount_percent":15.9}})"));
  ASSERT_EQ(offers.plans.size(), 1);
  EXPECT_EQ(offers.plans[0].promoCode, std::nullopt);
  // The promo's code is trimmed and its discount cut from 15.9 to 15.
  EXPECT_EQ(offers.activePromo, (ActivePromoInfo{"SALE", 15}));
  EXPECT_EQ(BillingOffersResponse::fromJson(parse(R"({"active_promo":null})")).activePromo, std::nullopt);
  // A null promo means that there is none, but a promo object with a blank code makes the whole
  // answer fail, its plans included.
  try {
    BillingOffersResponse::fromJson(parse(R"({"active_promo":{"code":" "}})"));
    ADD_FAILURE();
  } catch (const VpnApiException& e) {
    EXPECT_EQ(e.error(), "invalid_active_promo");
    EXPECT_EQ(e.message(), "Missing promo code");
  }
  EXPECT_THROW(BillingOffersResponse::fromJson(parse(R"({"plans":{}})")), RecordUnreadable);
  EXPECT_THROW(BillingOffersResponse::fromJson(parse(R"({"plans":[1]})")), RecordUnreadable);
}

// Several small records share this test. The checkout and referral readers each insist on their id
// or code, and the counters take whole numbers.
TEST(VpnApiRecords, CheckoutPromoReferral) {
  const CheckoutCreateResponse created =
      CheckoutCreateResponse::fromJson(parse(R"({"intent_id":"i1","pay_url":"mock://pay","amount_cents":100})"));
  EXPECT_EQ(created.payUrl, "mock://pay");
  EXPECT_THROW(CheckoutCreateResponse::fromJson(parse(R"({"intent_id":"i1","amount_cents":"100"})")),
               RecordUnreadable);

  const CheckoutStatusResponse status =
      CheckoutStatusResponse::fromJson(parse(R"({"intent_id":"i1","paid":true,"provider_status":" waiting "})"));
  EXPECT_TRUE(status.paid);
  // The spaces stay: the provider's status is passed on as sent, and only a blank one counts as
  // absent.
  EXPECT_EQ(status.providerStatus, QString(" waiting "));
  // A 1 does not count as paid; only a real true does. The record equals a default one, so the
  // intent id is required in the answer but plays no part in the comparison.
  EXPECT_EQ(CheckoutStatusResponse::fromJson(parse(R"({"intent_id":"i1","paid":1,"provider_status":"  "})")),
            CheckoutStatusResponse{});

  const PromoActivationResponse promo = PromoActivationResponse::fromJson(
      parse(R"({"bonus_days_applied":7.9,"discount_percent":null,"discount_active":true,"code":"X"})"));
  // 7.9 days are cut to 7, a null discount reads as 0, and the extra code in the answer has no
  // effect.
  EXPECT_EQ(promo, (PromoActivationResponse{7, 0, true}));

  const ReferralInfo referral = ReferralInfo::fromJson(
      parse(R"({"referral_code":" R1 ","referral_url":"","inviter_bonus_days":3,"referrals_total":2.2})"));
  // Counters missing from the answer are 0, 2.2 is cut to 2, and an empty address counts as
  // absent.
  EXPECT_EQ(referral, (ReferralInfo{"R1", std::nullopt, 3, 0, 2, 0}));

  struct Case { std::function<void()> read; const char* error; const char* message; };
  const Case cases[] = {
      {[] { CheckoutCreateResponse::fromJson(parse(R"({"pay_url":"x"})")); }, "invalid_checkout_response",
       "Missing intent_id"},
      {[] { CheckoutStatusResponse::fromJson(parse(R"({"paid":true})")); }, "invalid_checkout_status",
       "Missing intent_id"},
      {[] { ReferralInfo::fromJson(parse(R"({"referral_code":"  "})")); }, "invalid_referral_response",
       "Missing referral code"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.error;
    } catch (const VpnApiException& e) {
      EXPECT_EQ(e.error(), c.error);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// The nonce may be a fraction and is cut from 3.7 to 3. A blank message becomes absent, and the
// title loses its outer spaces.
TEST(VpnApiRecords, AppUpdateReading) {
  const AppUpdateInfo u = AppUpdateInfo::fromJson(parse(R"({
    "latest_version":"2.0.1","latest_build":201,"min_supported_build":150,"prompt_nonce":3.7,
    "force":true,"title":"  Новая версия ","message":" ","download_url":"https://x/u.exe","platform":"windows"
  })"));
  EXPECT_EQ(u, (AppUpdateInfo{"2.0.1", 201, 150, 3, true, QString::fromUtf8("Новая версия"), std::nullopt,
                              "https://x/u.exe"}));
  // Each case spoils one of the three members an update cannot do without: a negative build, a
  // blank version, a blank address.
  for (const char* json : {R"({"latest_version":"1","latest_build":-1,"download_url":"u"})",
                           R"({"latest_version":" ","latest_build":1,"download_url":"u"})",
                           R"({"latest_version":"1","latest_build":1,"download_url":"  "})"}) {
    try {
      AppUpdateInfo::fromJson(parse(json));
      ADD_FAILURE() << json;
    } catch (const VpnApiException& e) {
      EXPECT_EQ(e.error(), "invalid_app_update_response");
    }
  }
  // A build of the wrong kind is unreadable, whereas a number that is too small is refused with
  // the validation code.
  EXPECT_THROW(AppUpdateInfo::fromJson(parse(R"({"latest_version":"1","latest_build":"5","download_url":"u"})")),
               RecordUnreadable);
}

// The announced installer size bounds the download; a value that cannot be
// a size counts as not announced and never makes the answer unreadable.
TEST(VpnApiRecords, AppUpdateAnnouncedSize) {
  // Only positive whole numbers up to the largest qint64 are kept. 18446744073709551615 is the
  // largest unsigned 64-bit value and would turn into -1 if it were simply converted.
  const struct {
    const char* size;
    std::optional<qint64> read;
  } cases[] = {
      {"52428800", 52428800},
      {"1", 1},
      {"9223372036854775807", std::numeric_limits<qint64>::max()},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1.5", std::nullopt},
      {"\"1000\"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string json =
        std::string(R"({"latest_version":"1","latest_build":1,"download_url":"u","size":)") + c.size + "}";
    EXPECT_EQ(AppUpdateInfo::fromJson(parse(json.c_str())).size, c.read) << c.size;
  }
  // An answer without the member gives the same result as one with an unusable value.
  EXPECT_EQ(AppUpdateInfo::fromJson(parse(R"({"latest_version":"1","latest_build":1,"download_url":"u"})")).size,
            std::nullopt);
}

// Every reader, given members of every wrong kind, either reads, refuses with
// its validation code, or reports the record unreadable; nothing else.
TEST(VpnApiRecords, MalformedInputNeverEscapesTheErrorTypes) {
  // The results are thrown away, since the test cares only about how each reader ends. A new
  // reader has to be added to this list to be covered.
  const std::vector<std::pair<const char*, std::function<void(const Json&)>>> readers = {
      {"register", [](const Json& j) { RegisterResponse::fromJson(j); }},
      {"profile", [](const Json& j) { ProfileResponse::fromJson(j); }},
      {"telegram", [](const Json& j) { TelegramStartResponse::fromJson(j); }},
      {"pair", [](const Json& j) { PairStartResponse::fromJson(j); }},
      {"authMethods", [](const Json& j) { AccountAuthMethodsResponse::fromJson(j); }},
      {"server", [](const Json& j) { ServerInfo::fromJson(j); }},
      {"plan", [](const Json& j) { PlanInfo::fromJson(j); }},
      {"offers", [](const Json& j) { BillingOffersResponse::fromJson(j); }},
      {"checkoutCreate", [](const Json& j) { CheckoutCreateResponse::fromJson(j); }},
      {"checkoutStatus", [](const Json& j) { CheckoutStatusResponse::fromJson(j); }},
      {"promo", [](const Json& j) { PromoActivationResponse::fromJson(j); }},
      {"referral", [](const Json& j) { ReferralInfo::fromJson(j); }},
      {"update", [](const Json& j) { AppUpdateInfo::fromJson(j); }},
  };
  // One list for all readers: it gathers members that the different records use, and each reader
  // gets all of them, also those it does not look for.
  const char* keys[] = {"token", "user", "id", "device_id", "account_id", "email", "last_auth_at",
                        "devices_count", "subscription_expire_at", "code", "bot_link", "expires_at",
                        "delete_reauth_methods", "methods", "linked_methods_count", "name", "port", "load",
                        "days", "price_cents", "base_price_cents", "discount_percent", "plans", "active_promo",
                        "intent_id", "pay_url", "amount_cents", "paid", "provider_status", "bonus_days_applied",
                        "referral_code", "latest_version", "latest_build", "prompt_nonce", "title",
                        "download_url", "auth_provider"};
  // Holds the limits of the number types, a text that is not valid UTF-8, and nested containers.
  // The last value puts an object and a list where an id belongs, one level down.
  const Json values[] = {nullptr, true, -1, 1.5, 1e308, Json::parse("18446744073709551615"),
                         Json::parse("-9223372036854775808"), "", "\xff\xfe", Json::array(), Json::parse("[[[]]]"),
                         Json::object(), Json::parse(R"({"id":{"id":[null]}})")};
  // Tried separately, because here the answer itself is of the wrong kind and not one of its
  // members.
  const Json notObjects[] = {nullptr, 1, "text", Json::array()};
  for (const auto& [name, read] : readers) {
    // One input passes when the reader returns, throws RecordUnreadable, or throws VpnApiException
    // with a code that starts with "invalid_".
    auto check = [&, name = name](const Json& input) {
      try {
        read(input);
      } catch (const VpnApiException& e) {
        // The replacing error handler is needed because the input may hold invalid UTF-8. A plain
        // dump would throw on it and hide the failure being reported.
        EXPECT_TRUE(e.error().startsWith("invalid_")) << name << " " << input.dump(-1, ' ', false, Json::error_handler_t::replace);
      } catch (const RecordUnreadable&) {
      } catch (const std::exception& e) {
        // Handlers are tried in order, so this one sees only what the two above did not take, such
        // as an exception from the JSON library itself.
        ADD_FAILURE() << name << " " << input.dump(-1, ' ', false, Json::error_handler_t::replace) << ": " << e.what();
      }
    };
    for (const Json& input : notObjects) check(input);
    for (const char* key : keys) {
      for (const Json& value : values) {
        // A fresh object each time, so an input never holds more than one member. With 37 keys, 13
        // values and the four inputs above, each reader gets 485 inputs.
        Json input = Json::object();
        input[key] = value;
        check(input);
      }
    }
  }
}
