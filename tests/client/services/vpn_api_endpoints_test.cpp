// The service client's endpoint methods against a real HTTP server on
// 127.0.0.1: argument checks, request shapes, answer reading, and the avatar
// upload's repeat after 429.
#include "services/vpn_api.h"

#include "await_task.h"
#include "http_test_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using tarlix::Json;
using tarlix::RealVpnApi;
using tarlix::RecordUnreadable;
using tarlix::VpnApiException;
using tarlix::test::await;
using tarlix::test::HttpTestServer;
using namespace std::chrono_literals;

namespace {

// One answer that every object-returning endpoint can read.
const char* kUniversalAnswer = R"({
  "token": "session-1", "user": {"id": "user-1"},
  "id": "id-1", "device_id": "dev-1", "account_id": "acc-1",
  "code": "code-1", "bot_link": "https://t.example.test/bot",
  "intent_id": "intent-1", "referral_code": "REF1",
  "picture_url": " https://cdn.example.test/a.png ",
  "enabled": false
})";

// Each test gets its own server and client, so replies and recorded requests never pass from one
// test to the next.
class VpnApiEndpoints : public ::testing::Test {
 protected:
  // Every path gets a readable answer by default, so a test sets up only the replies it is about.
  // A reply that a test registers for an exact path has to win over these patterns, and most tests
  // below depend on that.
  void SetUp() override {
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
      server.onPattern(method, "/.*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kUniversalAnswer, "application/json");
      });
    }
    // The list endpoints need an array at the top level and would refuse the shared object, so
    // they get empty lists of their own.
    server.reply("GET", "/servers", 200, "[]");
    server.reply("GET", "/plans", 200, "[]");
  }

  // Must stay above the client: members are built in declaration order, and the client's
  // initializer reads the server's address. Destruction runs in reverse, so the server also
  // outlives the client.
  HttpTestServer server;
  RealVpnApi api{server.baseUrl(), "client-key"};
};

// Runs the call and hands back the service exception as a value, or nothing when the call
// succeeds. Other exceptions, RecordUnreadable among them, are not caught and fail the calling
// test.
std::optional<VpnApiException> failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const VpnApiException& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

// Arguments are trimmed before they are checked, so " " and a tab count as empty, and the name " A
// " is too short because one letter is left. Cases with two bad arguments fix the order of the
// checks: telegramConfirm("", "") complains about the device id, and accountTelegramConfirm("",
// "") about the token.
TEST_F(VpnApiEndpoints, ArgumentChecksComeBeforeSending) {
  // The call is stored as a function so that it runs inside failureOf. An argument check may throw
  // as soon as the method is called, and that must not happen while the table is being built.
  struct Case { const char* label; std::function<void()> call; const char* error; const char* message; };
  const QByteArray image("png");
  const Case cases[] = {
      {"profile", [&] { await(api.profile("  ")); }, "invalid_token", "Token is empty"},
      {"setDisplayName token", [&] { await(api.setDisplayName("Анна", "")); }, "invalid_token", "Token is empty"},
      {"setDisplayName short", [&] { await(api.setDisplayName(" A ", "t")); }, "invalid_display_name",
       "Display name is too short"},
      {"setGeneratedAvatar", [&] { await(api.setGeneratedAvatar(QString("s"), " ")); }, "invalid_token",
       "Token is empty"},
      {"upload token", [&] { await(api.uploadCustomAvatar(image, "a.png", "image/png", "")); }, "invalid_token",
       "Token is empty"},
      {"upload image", [&] { await(api.uploadCustomAvatar({}, "a.png", "image/png", "t")); }, "invalid_image",
       "Image is empty"},
      {"telegramStart", [&] { await(api.telegramStart(" ")); }, "invalid_device_id", "Device id is empty"},
      {"telegramConfirm device first", [&] { await(api.telegramConfirm("", "")); }, "invalid_device_id",
       "Device id is empty"},
      {"telegramConfirm code", [&] { await(api.telegramConfirm(" ", "d")); }, "invalid_code", "Code is empty"},
      {"googleAuth", [&] { await(api.googleAuth("d", "  ")); }, "invalid_id_token", "idToken is empty"},
      {"pairingComplete", [&] { await(api.pairingComplete(" ", "d")); }, "invalid_code", "Code is empty"},
      {"accountAuthMethods", [&] { await(api.accountAuthMethods("")); }, "invalid_token", "Token is empty"},
      {"accountTelegramStart", [&] { await(api.accountTelegramStart("")); }, "invalid_token", "Token is empty"},
      {"accountTelegramConfirm token first", [&] { await(api.accountTelegramConfirm("", "")); }, "invalid_token",
       "Token is empty"},
      {"accountTelegramConfirm code", [&] { await(api.accountTelegramConfirm("", "t")); }, "invalid_code",
       "Code is empty"},
      {"accountTelegramUnlink", [&] { await(api.accountTelegramUnlink(" ")); }, "invalid_token", "Token is empty"},
      {"accountGoogleLink token first", [&] { await(api.accountGoogleLink("", "")); }, "invalid_token",
       "Token is empty"},
      {"accountGoogleLink id", [&] { await(api.accountGoogleLink(" ", "t")); }, "invalid_id_token",
       "idToken is empty"},
      {"accountGoogleUnlink", [&] { await(api.accountGoogleUnlink("")); }, "invalid_token", "Token is empty"},
      {"deleteAccountTelegramStart", [&] { await(api.deleteAccountTelegramStart("")); }, "invalid_token",
       "Token is empty"},
      {"deleteAccount", [&] { await(api.deleteAccount("DELETE", " ")); }, "invalid_token", "Token is empty"},
      {"checkoutCreate", [&] { await(api.checkoutCreate(" ", "t")); }, "invalid_plan_code", "Plan code is empty"},
      {"checkoutStatus", [&] { await(api.checkoutStatus("", "t")); }, "invalid_intent_id", "Intent id is empty"},
      {"checkoutMockConfirm", [&] { await(api.checkoutMockConfirm(" ")); }, "invalid_intent_id",
       "Intent id is empty"},
      {"promoActivate", [&] { await(api.promoActivate("\t", "t")); }, "invalid_promo_code", "Promo code is empty"},
  };
  for (const auto& c : cases) {
    const auto e = failureOf(c.call);
    // Ends the test when a call did not fail, since the checks below read through the optional.
    ASSERT_TRUE(e) << c.label;
    EXPECT_EQ(e->error(), c.error) << c.label;
    EXPECT_EQ(e->message(), c.message) << c.label;
    // No status means that no HTTP answer was involved. This tells a blank token apart from the
    // service's own "invalid_token", which arrives with status 401.
    EXPECT_EQ(e->status(), std::nullopt) << c.label;
  }
  // Checked once after the loop, so a single request sent by any of the cases is enough to fail
  // the test.
  EXPECT_TRUE(server.requests().empty());
}

// Pins the exact method, target, body and headers of each call. Bodies are compared as text, so
// the order of the JSON members matters, and so does leaving out an optional member that is blank
// instead of sending it empty.
TEST_F(VpnApiEndpoints, RequestShapes) {
  struct Case {
    const char* label;
    std::function<void()> call;
    const char* method;
    const char* target;
    // For calls without arguments of their own the body is still the text "{}", not an empty body.
    const char* body;           // exact JSON text; nullptr: not checked (GET)
    // The expected value holds the trimmed token: " tok " goes out as "Bearer tok".
    const char* authorization;  // nullptr: no header
  };
  // Trimming is not the same everywhere: telegramStart and telegramConfirm trim the device id,
  // while googleAuth and pairingComplete send " dev-1 " as given and trim only the token or code.
  // The image is sent as base64, so the four bytes 89 50 4E 47 become "iVBORw==". In the checkout
  // query the outer spaces go, the inner space becomes "+", "/" becomes %2F, "&" %26, "=" %3D, and
  // "ü" its two UTF-8 bytes %C3%BC.
  const Case cases[] = {
      {"register with referral", [&] { await(api.registerDevice("dev-1", QString(" REF "))); }, "POST", "/register",
       R"({"device_id":"dev-1","referral_code":"REF"})", nullptr},
      {"register blank referral", [&] { await(api.registerDevice("dev-1", QString("   "))); }, "POST", "/register",
       R"({"device_id":"dev-1"})", nullptr},
      {"profile", [&] { await(api.profile(" tok ")); }, "GET", "/profile", nullptr, "Bearer tok"},
      {"setDisplayName", [&] { await(api.setDisplayName("  Анна ", "tok")); }, "PATCH", "/profile/display-name",
       R"({"display_name":"Анна"})", "Bearer tok"},
      {"setGeneratedAvatar none", [&] { await(api.setGeneratedAvatar(std::nullopt, "tok")); }, "PATCH",
       "/profile/avatar", "{}", "Bearer tok"},
      {"setGeneratedAvatar seed", [&] { await(api.setGeneratedAvatar(QString(" s1 "), "tok")); }, "PATCH",
       "/profile/avatar", R"({"seed":"s1"})", "Bearer tok"},
      {"uploadCustomAvatar", [&] { await(api.uploadCustomAvatar("\x89PNG", " a.png ", " image/png ", "tok")); },
       "PATCH", "/profile/avatar/upload", R"({"image_base64":"iVBORw==","mime_type":"image/png","file_name":"a.png"})",
       "Bearer tok"},
      {"telegramStart", [&] { await(api.telegramStart(" dev-1 ")); }, "POST", "/auth/telegram/start",
       R"({"device_id":"dev-1"})", nullptr},
      {"telegramConfirm", [&] { await(api.telegramConfirm(" c ", " dev-1 ")); }, "POST", "/auth/telegram/confirm",
       R"({"device_id":"dev-1","code":"c"})", nullptr},
      {"googleAuth", [&] { await(api.googleAuth(" dev-1 ", " idt ")); }, "POST", "/auth/google",
       R"({"device_id":" dev-1 ","id_token":"idt"})", nullptr},
      {"pairingStart", [&] { await(api.pairingStart("tok")); }, "POST", "/auth/pair/start", "{}", "Bearer tok"},
      {"pairingComplete", [&] { await(api.pairingComplete(" 123 ", " dev-1 ")); }, "POST", "/auth/pair/complete",
       R"({"device_id":" dev-1 ","code":"123"})", nullptr},
      {"accountAuthMethods", [&] { await(api.accountAuthMethods(" tok")); }, "GET", "/account/auth-methods", nullptr,
       "Bearer tok"},
      {"accountTelegramStart", [&] { await(api.accountTelegramStart("tok ")); }, "POST",
       "/account/auth-methods/telegram/start", "{}", "Bearer tok"},
      {"accountTelegramConfirm", [&] { await(api.accountTelegramConfirm(" c ", "tok")); }, "POST",
       "/account/auth-methods/telegram/confirm", R"({"code":"c"})", "Bearer tok"},
      {"accountTelegramUnlink", [&] { await(api.accountTelegramUnlink("tok")); }, "POST",
       "/account/auth-methods/telegram/unlink", "{}", "Bearer tok"},
      {"accountGoogleLink", [&] { await(api.accountGoogleLink(" idt ", "tok")); }, "POST",
       "/account/auth-methods/google/link", R"({"id_token":"idt"})", "Bearer tok"},
      {"accountGoogleUnlink", [&] { await(api.accountGoogleUnlink("tok")); }, "POST",
       "/account/auth-methods/google/unlink", "{}", "Bearer tok"},
      {"deleteAccountTelegramStart", [&] { await(api.deleteAccountTelegramStart("tok")); }, "POST",
       "/account/delete/telegram/start", "{}", "Bearer tok"},
      {"deleteAccount plain", [&] { await(api.deleteAccount("DELETE", " tok ", QString(" "), std::nullopt)); },
       "DELETE", "/account", R"({"confirm_text":"DELETE"})", "Bearer tok"},
      {"deleteAccount reauth", [&] { await(api.deleteAccount("DELETE", "tok", QString(" g "), QString(" 42 "))); },
       "DELETE", "/account", R"({"confirm_text":"DELETE","google_id_token":"g","telegram_code":"42"})",
       "Bearer tok"},
      {"reportClientError full",
       [&] {
         // The context is the second argument but the last member of the body. Using a different
         // text for each argument makes a swap of two of them visible. In the sparse case below,
         // blank and absent arguments are left out, and a null token sends no authorization
         // header.
         await(api.reportClientError(" E1 ", QString(" ctx "), QString(" dev "), QString(" msg "), QString(" src "),
                                     QString("tok")));
       },
       "POST", "/client/errors", R"({"code":"E1","device_id":"dev","message":"msg","source":"src","context":"ctx"})",
       "Bearer tok"},
      {"reportClientError sparse",
       [&] { await(api.reportClientError("E2", QString(" "), std::nullopt, QString("m"), std::nullopt, QString())); },
       "POST", "/client/errors", R"({"code":"E2","message":"m"})", nullptr},
      {"servers", [&] { await(api.servers("tok")); }, "GET", "/servers", nullptr, "Bearer tok"},
      {"servers without token", [&] { await(api.servers("")); }, "GET", "/servers", nullptr, nullptr},
      {"plans", [&] { await(api.plans()); }, "GET", "/plans", nullptr, nullptr},
      {"billingOffers", [&] { await(api.billingOffers("tok")); }, "GET", "/billing/offers", nullptr, "Bearer tok"},
      {"checkoutCreate", [&] { await(api.checkoutCreate(" month ", "tok")); }, "POST", "/checkout/create",
       R"({"plan_code":"month"})", "Bearer tok"},
      {"checkoutStatus", [&] { await(api.checkoutStatus(" in tent/1&x=ü ", "tok")); }, "GET",
       "/checkout/status?intent_id=in+tent%2F1%26x%3D%C3%BC", nullptr, "Bearer tok"},
      {"checkoutMockConfirm", [&] { await(api.checkoutMockConfirm(" i1 ")); }, "POST", "/checkout/mock-confirm",
       R"({"intent_id":"i1"})", nullptr},
      {"promoActivate", [&] { await(api.promoActivate(" SALE ", "tok")); }, "POST", "/promo/activate",
       R"({"code":"SALE"})", "Bearer tok"},
      {"referral", [&] { await(api.referral("tok")); }, "GET", "/referral", nullptr, "Bearer tok"},
      {"appUpdate", [&] { await(api.appUpdate()); }, "GET", "/app/update/windows?channel=prod", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Drops what the previous case recorded, so that the count below belongs to this call alone.
    server.clearRequests();
    c.call();
    const auto requests = server.requests();
    // Exactly one request: a silent repeat or an extra lookup would fail here. It also makes sure
    // that there is an element to read on the next line.
    ASSERT_EQ(requests.size(), 1u) << c.label;
    const auto& r = requests[0];
    EXPECT_EQ(r.method, c.method) << c.label;
    EXPECT_EQ(r.target, c.target) << c.label;
    // A null body means that the case makes no claim about it, unlike "{}", which has to match.
    if (c.body) EXPECT_EQ(r.body, c.body) << c.label;
    // Without a token the header must be missing altogether; one with an empty value would not do.
    if (c.authorization) EXPECT_EQ(r.header("authorization"), c.authorization) << c.label;
    else EXPECT_FALSE(r.hasHeader("authorization")) << c.label;
    // The client key goes with every call, also with those that carry no user token.
    EXPECT_EQ(r.header("x-client-key"), "client-key") << c.label;
  }
}

// Counterpart of the encoded target checked in RequestShapes: once the server decodes the query,
// the "+" is a space again. Only the outer spaces are lost, so " a b " arrives as "a b".
TEST_F(VpnApiEndpoints, CheckoutStatusQueryDecodesBack) {
  await(api.checkoutStatus(" a b ", "tok"));
  EXPECT_EQ(server.requests().at(0).param("intent_id"), "a b");
}

// A blank error code is no exception here, unlike the blank arguments of the other methods: the
// call finishes quietly and sends nothing, even though all the other arguments are filled in.
TEST_F(VpnApiEndpoints, EmptyErrorCodeSendsNothing) {
  await(api.reportClientError("  ", QString("ctx"), QString("dev"), QString("m"), QString("s"), QString("tok")));
  EXPECT_TRUE(server.requests().empty());
}

// Only a 429 leads to a repeat, and only once. With the answers 429, 429, 200 the second 429 is
// reported and the 200 is never asked for; a 500 is reported after one request.
TEST_F(VpnApiEndpoints, AvatarUploadRepeatsOnceAfter429) {
  struct Case {
    std::vector<std::pair<int, std::string>> answers;
    // In the last case this and the failure status are both empty: a blank picture address counts
    // as a successful upload that returned no picture, not as an error.
    std::optional<QString> picture;     // success
    std::optional<int> failureStatus;  // otherwise
    // Number of requests that must arrive, which can be lower than the number of prepared answers.
    std::size_t requests;
  };
  const std::string limited = R"({"error":"too_many_requests"})";
  const Case cases[] = {
      {{{429, limited}, {200, R"({"picture_url":" https://cdn.example.test/b.png "})"}},
       QString("https://cdn.example.test/b.png"), std::nullopt, 2},
      {{{429, limited}, {429, limited}, {200, "{}"}}, std::nullopt, 429, 2},
      {{{500, R"({"error":"boom"})"}, {200, "{}"}}, std::nullopt, 500, 1},
      {{{200, R"({"picture_url":"  "})"}}, std::nullopt, std::nullopt, 1},
  };
  // Shortens the pause before the repeat so that the test does not have to wait for the normal
  // one. Set once, it holds for all cases.
  api.setRateLimitRetryDelay(10ms);
  for (const auto& c : cases) {
    server.clearRequests();
    // Has to replace the former sequence, not extend it, since some cases leave answers unused.
    server.replySequence("PATCH", "/profile/avatar/upload", c.answers);
    std::optional<QString> picture;
    std::optional<int> failureStatus;
    try {
      // When the call throws, the assignment never happens and the picture stays empty, so a
      // failed case can expect both an empty picture and a status.
      picture = await(api.uploadCustomAvatar("img", "a.png", "image/png", "tok"));
    } catch (const VpnApiException& e) {
      failureStatus = e.status();
    }
    EXPECT_EQ(picture, c.picture);
    EXPECT_EQ(failureStatus, c.failureStatus);
    const auto requests = server.requestsTo("/profile/avatar/upload");
    ASSERT_EQ(requests.size(), c.requests);
    // The repeat has to carry the same image and names again, so the first attempt must not use up
    // the data it sends.
    if (requests.size() == 2) EXPECT_EQ(requests[0].body, requests[1].body);
  }
}

// A call keeps running when its client is destroyed while it waits (a screen
// closed mid-request), the avatar upload's pause before its repeat included.
TEST_F(VpnApiEndpoints, CallsOutliveTheirClient) {
  // These two answers serve the upload case: the first attempt takes the 429 and the repeat takes
  // the picture. The profile case lives on the fixture's shared answer, where the account id is
  // "acc-1".
  server.replySequence("PATCH", "/profile/avatar/upload",
                       {{429, R"({"error":"too_many_requests"})"},
                        {200, R"({"picture_url":"https://cdn.example.test/c.png"})"}});
  struct Case {
    const char* label;
    // The functions capture nothing and receive the client by reference. They must not touch it
    // after their first co_await, because it is destroyed by then.
    std::function<QCoro::Task<QString>(RealVpnApi&)> start;
    QString result;
  };
  const Case cases[] = {
      {"profile",
       [](RealVpnApi& client) -> QCoro::Task<QString> { co_return (co_await client.profile("tok")).accountId; },
       "acc-1"},
      {"avatar upload after 429",
       [](RealVpnApi& client) -> QCoro::Task<QString> {
         // Has to come before the upload starts; afterwards there may be no client left to set the
         // delay on.
         client.setRateLimitRetryDelay(10ms);
         co_return (co_await client.uploadCustomAvatar("img", "a.png", "image/png", "tok")).value_or(QString());
       },
       "https://cdn.example.test/c.png"},
  };
  for (const auto& c : cases) {
    // A separate client, since the fixture's own one cannot be destroyed in the middle of a test.
    auto client = std::make_unique<RealVpnApi>(server.baseUrl(), "client-key");
    auto pending = c.start(*client);
    // QCoro tasks start running when they are created, so the method has already been entered
    // here. Everything it still needs must belong to the call itself. For the upload that includes
    // the address, the key and the body, because its second request is sent after the client is
    // gone.
    client.reset();
    EXPECT_EQ(await(std::move(pending)), c.result) << c.label;
  }
}

// The methods are read from "auth_methods" when that is an object, and from the whole answer when
// it is missing or null. A value of another kind, such as "yes", is not a reason to fall back: the
// answer is unreadable.
TEST_F(VpnApiEndpoints, LinkAnswersReadNestedOrWholeObject) {
  struct Case { std::string answer; bool googleLinked; bool unreadable; };
  const Case cases[] = {
      {R"({"ok":true,"auth_methods":{"account_id":"a","methods":{"google":{"linked":true}}}})", true, false},
      {R"({"account_id":"a","auth_methods":null,"methods":{"google":{"linked":true}}})", true, false},
      {R"({"account_id":"a","methods":{"google":{"linked":false}}})", false, false},
      {R"({"account_id":"a","auth_methods":"yes"})", false, true},
  };
  for (const auto& c : cases) {
    server.reply("POST", "/account/auth-methods/google/unlink", 200, c.answer);
    if (c.unreadable) {
      // The plain failure type will not do here: a member of the wrong kind must surface as
      // RecordUnreadable, not as VpnApiException.
      EXPECT_THROW(await(api.accountGoogleUnlink("tok")), RecordUnreadable) << c.answer;
    } else {
      EXPECT_EQ(await(api.accountGoogleUnlink("tok")).google.linked, c.googleLinked) << c.answer;
    }
  }
}

// An update exists only when "enabled" is the JSON value true. The text "true" counts as off, and
// then the rest is not checked, so the zero build in that case causes no error. With a real true
// the same zero build is refused.
TEST_F(VpnApiEndpoints, AppUpdateOnlyWhenEnabled) {
  struct Case { std::string answer; bool present; const char* error; };
  const Case cases[] = {
      {R"({"enabled":false})", false, nullptr},
      {R"({})", false, nullptr},
      {R"({"enabled":"true","latest_build":0})", false, nullptr},
      {R"({"enabled":true,"latest_version":"1.2.0","latest_build":0,"download_url":"https://x"})", false,
       "invalid_app_update_response"},
      {R"({"enabled":true,"latest_version":" 1.2.0 ","latest_build":12,"download_url":" https://x/u.exe "})", true,
       nullptr},
  };
  for (const auto& c : cases) {
    // Registered without a query although the client asks for "?channel=prod", so replies are
    // matched by path alone.
    server.reply("GET", "/app/update/windows", 200, c.answer);
    if (c.error) {
      const auto e = failureOf([&] { await(api.appUpdate()); });
      ASSERT_TRUE(e) << c.answer;
      EXPECT_EQ(e->error(), c.error);
      EXPECT_EQ(e->message(), "Missing app update version/build/url");
      // The failing case has no update to look at, and asking again would only throw outside
      // failureOf.
      continue;
    }
    const auto update = await(api.appUpdate());
    EXPECT_EQ(update.has_value(), c.present) << c.answer;
    if (update) {
      // The answer holds " 1.2.0 " and a padded address; both come out trimmed.
      EXPECT_EQ(update->latestVersion, "1.2.0");
      EXPECT_EQ(update->downloadUrl, "https://x/u.exe");
      // The answer has no title, so this is the text that the client fills in itself.
      EXPECT_EQ(update->title, QString::fromUtf8("Доступно обновление"));
    }
  }
}

// Shows the three ways a list can go: every entry is read, one bad entry spoils the whole list, or
// the answer is not a list at all.
TEST_F(VpnApiEndpoints, ListEndpointsReadEveryEntry) {
  server.reply("GET", "/servers", 200, R"([{"id":"s1","country":"de","port":443,"load":12.5},{"id":"s2"}])");
  const auto servers = await(api.servers("tok"));
  // Stops the test before the entries are indexed when the size is wrong. The second entry has
  // only an id and still counts.
  ASSERT_EQ(servers.size(), 2);
  EXPECT_EQ(servers[0].country, "de");
  EXPECT_EQ(servers[0].port, 443);
  EXPECT_DOUBLE_EQ(servers[0].load, 12.5);
  EXPECT_EQ(servers[1].id, "s2");

  // A text among the objects makes the whole answer unreadable. The good first entry is not
  // returned on its own, so the caller never gets a shortened list without knowing it.
  server.reply("GET", "/servers", 200, R"([{"id":"s1"}, "s2"])");
  EXPECT_THROW(await(api.servers("tok")), RecordUnreadable);
  server.reply("GET", "/plans", 200, R"([{"code":"m","price_cents":19900}, null])");
  EXPECT_THROW(await(api.plans()), RecordUnreadable);
  // An object in place of the list is reported as a service failure with the code "invalid_json",
  // not as an unreadable record, even though it has a "plans" member.
  server.reply("GET", "/plans", 200, R"({"plans":[]})");
  const auto e = failureOf([&] { await(api.plans()); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error(), "invalid_json");
}

// Sets no replies: each value comes from the fixture's shared answer, which proves that the
// request, the transport and the reader fit together. The picture address is padded with spaces
// there and arrives trimmed.
TEST_F(VpnApiEndpoints, SuccessfulReadsThroughTheWire) {
  const auto registered = await(api.registerDevice("dev-1"));
  EXPECT_EQ(registered.token, "session-1");
  EXPECT_EQ(registered.userId, "user-1");
  EXPECT_EQ(await(api.setGeneratedAvatar(std::nullopt, "tok")), QString("https://cdn.example.test/a.png"));
  EXPECT_EQ(await(api.checkoutCreate("m", "tok")).intentId, "intent-1");
  EXPECT_EQ(await(api.referral("tok")).referralCode, "REF1");
  EXPECT_EQ(await(api.pairingStart("tok")).code, "code-1");
}

// The error code from the service reaches the caller unchanged, but its message does not always.
// For "reauth_required" with status 400 the caller sees "HTTP 400" in place of "Confirm first",
// while the text of "account_blocked" with status 403 is kept.
TEST_F(VpnApiEndpoints, ServiceErrorsReachTheCaller) {
  server.reply("DELETE", "/account", 400, R"({"error":"reauth_required","message":"Confirm first"})");
  const auto e = failureOf([&] { await(api.deleteAccount("DELETE", "tok")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error(), "reauth_required");
  EXPECT_EQ(e->message(), "HTTP 400");
  EXPECT_EQ(e->status(), 400);

  server.reply("POST", "/auth/telegram/confirm", 403, R"({"error":"account_blocked","message":"Blocked"})");
  const auto blocked = failureOf([&] { await(api.telegramConfirm("c", "d")); });
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->error(), "account_blocked");
  EXPECT_EQ(blocked->message(), "Blocked");
}

// Country, server and device id are each left out when empty, and the platform is always sent.
// Unlike telegramStart, a blank device id is no error here: the third case sends only the
// platform.
TEST_F(VpnApiEndpoints, GetConfigBodyAndAnswer) {
  // The config is itself a JSON document kept inside a string, hence the doubled escaping. The
  // padded server name " Node " is there to show that it gets trimmed.
  server.reply("POST", "/get-config", 200, R"({"protocol":"vless-reality","assigned_ip":"10.0.0.2",
    "server":{"id":"s1","name":" Node ","country":"NL"},"config":"{\"outbounds\":[]}"})");
  struct Case {
    std::optional<QString> country;
    QString deviceId;
    std::optional<QString> serverId;
    const char* body;
  };
  // Members are written in a fixed order: country, server id, device id, platform. The last case
  // fills in all of them, so it is the one that shows the whole order.
  const Case cases[] = {
      {std::nullopt, " dev-1 ", QString("s1"), R"({"server_id":"s1","device_id":"dev-1","platform":"windows"})"},
      {QString("NL"), "dev-1", std::nullopt, R"({"country":"NL","device_id":"dev-1","platform":"windows"})"},
      {QString(""), "  ", QString(""), R"({"platform":"windows"})"},
      {QString("DE"), "d", QString("s2"), R"({"country":"DE","server_id":"s2","device_id":"d","platform":"windows"})"},
  };
  for (const auto& c : cases) {
    // Makes the first recorded request the one sent by this case.
    server.clearRequests();
    const auto config = await(api.getConfig(c.country, c.deviceId, c.serverId, "tok"));
    EXPECT_EQ(config.serverId, "s1");
    EXPECT_EQ(config.serverName, QString("Node"));
    EXPECT_EQ(config.country, "NL");
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
  }

  // A successful status is not enough: without the config and the assigned address the answer is
  // refused with a code of its own.
  server.reply("POST", "/get-config", 200, R"({"protocol":"vless-reality","server":{"id":"s1"}})");
  const auto e = failureOf([&] { await(api.getConfig(std::nullopt, "d", QString("s1"), "tok")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error(), "invalid_get_config_response");

  // Same code as the local check for a blank token, but this one comes from the service and
  // therefore has a status.
  server.reply("POST", "/get-config", 401, R"({"error":"invalid_token"})");
  const auto denied = failureOf([&] { await(api.getConfig(std::nullopt, "d", QString("s1"), "tok")); });
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->error(), "invalid_token");
  EXPECT_EQ(denied->status(), 401);
}
