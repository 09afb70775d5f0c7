// Linked sign-in methods and account deletion.
#include "service_fixture.h"

namespace tarlix::local::test {
namespace {

// Checks how sign-in methods are linked to and unlinked from an account and what proof deleting it
// takes. A test signs in, keeps the token and sends requests with it, comparing the status and the
// error code of the replies. Google needs one request with an ID token. Telegram takes three steps
// that share one code: a start request issues it, the /dev/telegram/confirm call plays the user's
// answer in the bot, and a last request spends it. The tests rely on that order and also break it
// on purpose.
class AccountTest : public ServiceTest {
 protected:
  // Starts a challenge at `path` and presses Start in the bot as `telegramId`.
  std::string confirmedChallenge(const std::string& path, const std::string& token, const std::string& telegramId) {
    Reply start = post(path, Json::object(), token);
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(start.status, 200) << start.body;
    const std::string code = start.json.value("code", "");
    // An empty id skips the bot, leaving the challenge pending so that a caller can try to use it
    // too early.
    if (!telegramId.empty()) {
      EXPECT_EQ(post("/dev/telegram/confirm", Json{{"code", code}, {"telegram_id", telegramId}, {"alias", "al"}}).status, 200);
    }
    return code;
  }
};

// With one method linked, can_unlink is false, since unlinking would leave no way to sign in. Only
// a linked method is offered as proof for deletion.
TEST_F(AccountTest, MethodsOfAnAccountWithTelegramOnly) {
  const std::string token = telegramLogin("dev", "100").json["token"];
  Reply r = get("/account/auth-methods", token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["account_id"], accountOf(token));
  EXPECT_EQ(r.json["methods"]["telegram"]["linked"], true);
  EXPECT_EQ(r.json["methods"]["telegram"]["can_unlink"], false);
  EXPECT_EQ(r.json["methods"]["telegram"]["telegram_id"], "100");
  EXPECT_EQ(r.json["methods"]["google"]["linked"], false);
  EXPECT_EQ(r.json["delete_reauth_methods"], Json::array({"telegram"}));
  EXPECT_EQ(r.json["linked_methods_count"], 1);
}

// The order matters: Telegram can be unlinked only because Google was linked before, and Google
// then becomes the last method, which has to stay.
TEST_F(AccountTest, LinkGoogleThenUnlinkEachButTheLast) {
  const std::string token = telegramLogin("dev", "100").json["token"];
  Reply linked = post("/account/auth-methods/google/link", Json{{"id_token", googleIdToken("me@g.test")}}, token);
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(linked.json["auth_methods"]["methods"]["google"]["linked"], true);
  EXPECT_EQ(linked.json["auth_methods"]["methods"]["google"]["can_unlink"], true);
  // JSON arrays compare by position, so this also fixes the order, Google before Telegram.
  EXPECT_EQ(linked.json["auth_methods"]["delete_reauth_methods"], Json::array({"google", "telegram"}));

  Reply unlinked = post("/account/auth-methods/telegram/unlink", Json::object(), token);
  ASSERT_EQ(unlinked.status, 200);
  EXPECT_EQ(unlinked.json["auth_methods"]["methods"]["telegram"]["linked"], false);

  Reply last = post("/account/auth-methods/google/unlink", Json::object(), token);
  EXPECT_EQ(last.status, 409);
  EXPECT_EQ(last.error(), "last_auth_method_unlink_forbidden");
  // Google is the only method left here, yet the reply names the missing link: that error wins
  // over the one about the last method.
  EXPECT_EQ(post("/account/auth-methods/telegram/unlink", Json::object(), token).error(), "telegram_not_linked");
}

TEST_F(AccountTest, GoogleLinkErrors) {
  const std::string other = telegramLogin("dev-other", "200").json["token"];
  // Another account takes this Google address first, which sets up the 409 case below.
  ASSERT_EQ(post("/account/auth-methods/google/link", Json{{"id_token", googleIdToken("taken@g.test")}}, other).status, 200);
  const std::string token = telegramLogin("dev", "100").json["token"];

  // A missing token and a forged one share an error code and differ only in status, 400 against
  // 401, so both are compared.
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {Json::object(), 400, "invalid_id_token"},
      {Json{{"id_token", "forged"}}, 401, "invalid_id_token"},
      {Json{{"id_token", googleIdToken("taken@g.test")}}, 409, "google_already_linked_to_other_account"},
  };
  for (const auto& c : cases) {
    Reply r = post("/account/auth-methods/google/link", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.error(), c.error) << c.body.dump();
  }
  // Succeeds only if the refused attempts above linked nothing. The next request then shows that
  // even an unused Google address cannot replace a linked one; it must be unlinked first.
  ASSERT_EQ(post("/account/auth-methods/google/link", Json{{"id_token", googleIdToken("mine@g.test")}}, token).status, 200);
  EXPECT_EQ(post("/account/auth-methods/google/link", Json{{"id_token", googleIdToken("second@g.test")}}, token).error(),
            "google_unlink_required");
}

TEST_F(AccountTest, LinkTelegramThroughTheBot) {
  // Signing in with Google gives an account without Telegram, so there is room to link it.
  const std::string token = post("/auth/google", Json{{"device_id", "dev"}, {"id_token", googleIdToken("a@g.test")}})
                                .json["token"];
  const std::string pending = confirmedChallenge("/account/auth-methods/telegram/start", token, "");
  // The refusal must not use up the challenge: the same code is confirmed and accepted right
  // after.
  Reply early = post("/account/auth-methods/telegram/confirm", Json{{"code", pending}}, token);
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.error(), "challenge_not_confirmed");

  post("/dev/telegram/confirm", Json{{"code", pending}, {"telegram_id", "300"}, {"alias", "tg_alias"}});
  Reply done = post("/account/auth-methods/telegram/confirm", Json{{"code", pending}}, token);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.json["auth_methods"]["methods"]["telegram"]["alias"], "tg_alias");

  // Starting and confirming still work with Telegram 300 linked; the helper expects 200 for both.
  // Only the last step refuses the second one.
  const std::string again = confirmedChallenge("/account/auth-methods/telegram/start", token, "301");
  EXPECT_EQ(post("/account/auth-methods/telegram/confirm", Json{{"code", again}}, token).error(),
            "telegram_unlink_required");
}

TEST_F(AccountTest, TelegramLinkErrors) {
  // Creates the account that owns Telegram 400, so that the link below runs into it.
  ASSERT_EQ(telegramLogin("dev-other", "400").status, 200);
  const std::string token = post("/auth/google", Json{{"device_id", "dev"}, {"id_token", googleIdToken("b@g.test")}})
                                .json["token"];
  const std::string taken = confirmedChallenge("/account/auth-methods/telegram/start", token, "400");
  EXPECT_EQ(post("/account/auth-methods/telegram/confirm", Json{{"code", taken}}, token).error(),
            "account_already_linked_to_other_telegram");
  // A sign-in challenge cannot be used for linking.
  const std::string login = post("/auth/telegram/start", Json{{"device_id", "dev"}}).json["code"];
  EXPECT_EQ(post("/account/auth-methods/telegram/confirm", Json{{"code", login}}, token).error(), "challenge_not_found");

  const std::string stale = confirmedChallenge("/account/auth-methods/telegram/start", token, "401");
  // The challenge was already confirmed by the bot, which does not keep it from expiring. The
  // token outlives the jump, or the reply would be about the token.
  advance(601);
  EXPECT_EQ(post("/account/auth-methods/telegram/confirm", Json{{"code", stale}}, token).error(), "challenge_expired");
  // A body without a code is told apart from an unknown code, which gives challenge_not_found.
  EXPECT_EQ(post("/account/auth-methods/telegram/confirm", Json::object(), token).error(), "invalid_code");
}

TEST_F(AccountTest, DeleteThroughTelegramEndsEverySession) {
  const std::string token = telegramLogin("dev", "500").json["token"];
  const std::string code = confirmedChallenge("/account/delete/telegram/start", token, "");
  // A pending code gives 409 and leaves both the account and the code usable, as the second
  // attempt shows.
  Reply early = del("/account", Json{{"confirm_text", "DELETE"}, {"telegram_code", code}}, token);
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.error(), "challenge_not_confirmed");

  // The answer has to come from the Telegram user linked to the account, here 500.
  post("/dev/telegram/confirm", Json{{"code", code}, {"telegram_id", "500"}});
  Reply done = del("/account", Json{{"confirm_text", "DELETE"}, {"telegram_code", code}}, token);
  ASSERT_EQ(done.status, 200) << done.body;
  // The token was valid until the deletion, so the error shows that the session ended with the
  // account.
  EXPECT_EQ(get("/profile", token).error(), "invalid_token");
  // The messenger user starts over with a new account.
  Reply again = telegramLogin("dev", "500");
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(accountOf(again.json["token"]), "");
}

TEST_F(AccountTest, DeleteNeedsTheRightConfirmation) {
  const std::string token = telegramLogin("dev", "600").json["token"];
  post("/account/auth-methods/google/link", Json{{"id_token", googleIdToken("own@g.test")}}, token);
  // The code belongs to this account's own deletion, but user 601 answers it while 600 is linked.
  // That separates a wrong person from an unknown code.
  const std::string strangerCode = confirmedChallenge("/account/delete/telegram/start", token, "601");
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {Json::object(), 400, "invalid_confirm_text"},
      {Json{{"confirm_text", "delete"}}, 400, "invalid_confirm_text"},
      {Json{{"confirm_text", "DELETE"}}, 403, "reauth_required"},
      {Json{{"confirm_text", "DELETE"}, {"google_id_token", googleIdToken("other@g.test")}}, 403, "reauth_required"},
      {Json{{"confirm_text", "DELETE"}, {"google_id_token", "forged"}}, 403, "reauth_required"},
      {Json{{"confirm_text", "DELETE"}, {"telegram_code", strangerCode}}, 403, "reauth_required"},
      {Json{{"confirm_text", "DELETE"}, {"telegram_code", "nope"}}, 404, "challenge_not_found"},
      {Json{{"confirm_text", "DELETE"}, {"telegram_code", 5}}, 400, "invalid_code"},
  };
  // The cases share one account, so a refusal that deleted it would also break the cases after it.
  for (const auto& c : cases) {
    Reply r = del("/account", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.error(), c.error) << c.body.dump();
  }
  EXPECT_EQ(get("/profile", token).status, 200);
  // One proof is enough: Google alone deletes the account although Telegram is linked as well.
  Reply done = del("/account", Json{{"confirm_text", "DELETE"}, {"google_id_token", googleIdToken("own@g.test")}}, token);
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(get("/profile", token).status, 401);
}

// A registered device has a valid token but no Telegram to confirm with, so the start itself is
// refused. Without a token the reply is about the token instead.
TEST_F(AccountTest, DeleteTelegramStartNeedsLinkedTelegram) {
  const std::string token = registerDevice("dev-anon");
  EXPECT_EQ(post("/account/delete/telegram/start", Json::object(), token).error(), "telegram_not_linked");
  EXPECT_EQ(post("/account/delete/telegram/start", Json::object()).error(), "invalid_token");
}

}  // namespace
}  // namespace tarlix::local::test
