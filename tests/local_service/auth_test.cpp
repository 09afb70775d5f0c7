// Registration, profile, messenger-bot, Google and pairing sign-in.
#include "service_fixture.h"

namespace tarlix::local::test {
namespace {

class AuthTest : public ServiceTest {};

TEST_F(AuthTest, RegisterTwiceFromOneDeviceKeepsTheAccountAndIssuesNewTokens) {
  Reply first = post("/register", Json{{"device_id", "windows:aaaa"}});
  Reply second = post("/register", Json{{"device_id", " windows:aaaa "}});
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(first.json["user"]["id"], second.json["user"]["id"]);
  EXPECT_NE(first.json["token"], second.json["token"]);
  EXPECT_EQ(accountOf(first.json["token"]), accountOf(second.json["token"]));
}

TEST_F(AuthTest, RegisterDoesNotReopenAnAccountWithSignInMethods) {
  ASSERT_EQ(telegramLogin("dev-linked", "3141").status, 200);
  Reply r = post("/register", Json{{"device_id", "dev-linked"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "sign_in_required");
}

TEST_F(AuthTest, RegisterRejectsBadDeviceIds) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({})", "invalid_device_id"},
      {R"({"device_id": ""})", "invalid_device_id"},
      {R"({"device_id": "   "})", "invalid_device_id"},
      {R"({"device_id": 17})", "invalid_device_id"},
      {R"({"device_id": ["a"]})", "invalid_device_id"},
      {R"({"device_id": ")" + std::string(200, 'x') + R"("})", "invalid_device_id"},
      {R"({"device_id": "d", "referral_code": 5})", "invalid_referral_code"},
      {R"([1, 2])", "invalid_body"},
      {R"({"device_id": )", "invalid_json"},
  };
  for (const auto& c : cases) {
    Reply r = postRaw("/register", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
    EXPECT_TRUE(r.json.contains("message")) << c.body;
  }
}

TEST_F(AuthTest, ProfileDescribesTheSignedInDevice) {
  const std::string token = registerDevice("dev-profile");
  Reply r = get("/profile", token);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["device_id"], "dev-profile");
  EXPECT_EQ(r.json["devices_count"], 1);
  EXPECT_EQ(r.json["auth_provider"], "device");
  EXPECT_EQ(r.json["can_set_display_name"], true);
  EXPECT_TRUE(r.json["display_name"].is_null());
  EXPECT_EQ(r.json["subscription_expire_at"], "2026-01-08T00:00:00Z");  // seven trial days
  EXPECT_FALSE(r.json["account_id"].get<std::string>().empty());
}

TEST_F(AuthTest, ProfileRefusesMissingUnknownAndBlockedSessions) {
  const std::string token = registerDevice("dev-blocked");
  ASSERT_EQ(post("/dev/accounts/block", Json{{"device_id", "dev-blocked"}, {"message", "Нарушение правил"}}).status, 200);
  struct Case {
    std::string token;
    int status;
    std::string error;
  } cases[] = {{"", 401, "invalid_token"}, {"not-a-token", 401, "invalid_token"}, {token, 403, "account_blocked"}};
  for (const auto& c : cases) {
    Reply r = get("/profile", c.token);
    EXPECT_EQ(r.status, c.status) << c.token;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(get("/profile", token).json["message"], "Нарушение правил");
  post("/dev/accounts/block", Json{{"device_id", "dev-blocked"}, {"blocked", false}});
  EXPECT_EQ(get("/profile", token).status, 200);
}

TEST_F(AuthTest, DisplayNameIsCheckedAndStored) {
  const std::string token = registerDevice("dev-name");
  struct Case {
    Json body;
    int status;
  } cases[] = {
      {Json{{"display_name", " A "}}, 400},  {Json{{"display_name", 12}}, 400},
      {Json::object(), 400},                 {Json{{"display_name", std::string(65, 'x')}}, 400},
      {Json{{"display_name", "Иван"}}, 200},
  };
  for (const auto& c : cases) {
    Reply r = patch("/profile/display-name", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    if (c.status == 400) EXPECT_EQ(r.error(), "invalid_display_name");
  }
  EXPECT_EQ(get("/profile", token).json["display_name"], "Иван");
}

TEST_F(AuthTest, GeneratedAvatarIsServed) {
  const std::string token = registerDevice("dev-avatar");
  Reply r = patch("/profile/avatar", Json{{"seed", "abc"}}, token);
  ASSERT_EQ(r.status, 200);
  const std::string url = r.json["picture_url"];
  EXPECT_EQ(get("/profile", token).json["picture_url"], url);
  auto image = client_->Get(url.substr(url.find("/avatars")).c_str());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_NE(image->body.find("<svg"), std::string::npos);
}

TEST_F(AuthTest, AvatarUploadIsCheckedAndServed) {
  const std::string token = registerDevice("dev-upload");
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {Json{{"mime_type", "image/png"}}, 400, "invalid_image"},
      {Json{{"image_base64", "!!!"}, {"mime_type", "image/png"}}, 400, "invalid_image"},
      {Json{{"image_base64", "iVBORw0K"}, {"mime_type", "text/html"}}, 400, "unsupported_image_type"},
      {Json{{"image_base64", "iVBORw0K"}, {"mime_type", "image/png"}, {"file_name", "a.png"}}, 200, ""},
  };
  for (const auto& c : cases) {
    Reply r = patch("/profile/avatar/upload", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.error(), c.error);
    if (c.status == 200) {
      const std::string url = r.json["picture_url"];
      auto image = client_->Get(url.substr(url.find("/avatars")).c_str());
      ASSERT_TRUE(image);
      EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
      EXPECT_EQ(image->body, std::string("\x89PNG\r\n", 6));
    }
  }
}

// ------------------------------------------------------------ messenger bot

TEST_F(AuthTest, TelegramLoginThroughTheBotPage) {
  Reply start = post("/auth/telegram/start", Json{{"device_id", "dev-tg"}});
  ASSERT_EQ(start.status, 200);
  const std::string code = start.json["code"];
  const std::string link = start.json["bot_link"];
  EXPECT_EQ(start.json["expires_at"], "2026-01-01T00:10:00Z");
  ASSERT_EQ(link.rfind(service_->baseUrl() + "/tg/", 0), 0u) << link;

  Reply waiting = post("/auth/telegram/confirm", Json{{"device_id", "dev-tg"}, {"code", code}});
  EXPECT_EQ(waiting.status, 409);
  EXPECT_EQ(waiting.error(), "challenge_not_confirmed");

  // The page behind the bot link, and its Start button.
  auto page = client_->Get(link.substr(service_->baseUrl().size()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Start"), std::string::npos);
  const std::string path = link.substr(service_->baseUrl().size(), link.find('?') - service_->baseUrl().size());
  Reply pressed = postForm(path + "/start", {{"code", code}, {"telegram_id", "4242"}, {"alias", "bob"}, {"display_name", "Bob"}});
  EXPECT_EQ(pressed.status, 200);

  Reply done = post("/auth/telegram/confirm", Json{{"device_id", "dev-tg"}, {"code", code}});
  ASSERT_EQ(done.status, 200) << done.body;
  const std::string token = done.json["token"];
  Reply profile = get("/profile", token);
  EXPECT_EQ(profile.json["name"], "Bob");
  EXPECT_EQ(profile.json["auth_provider"], "telegram");
  EXPECT_EQ(profile.json["last_auth_provider"], "telegram");

  // The challenge is spent.
  EXPECT_EQ(post("/auth/telegram/confirm", Json{{"device_id", "dev-tg"}, {"code", code}}).error(), "challenge_not_found");
}

TEST_F(AuthTest, TelegramConfirmErrors) {
  const std::string code = post("/auth/telegram/start", Json{{"device_id", "dev-a"}}).json["code"];
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {Json{{"code", code}}, 400, "invalid_device_id"},
      {Json{{"device_id", "dev-a"}}, 400, "invalid_code"},
      {Json{{"device_id", "dev-a"}, {"code", "unknown"}}, 404, "challenge_not_found"},
      {Json{{"device_id", "dev-b"}, {"code", code}}, 404, "challenge_not_found"},
  };
  for (const auto& c : cases) {
    Reply r = post("/auth/telegram/confirm", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.error(), c.error) << c.body.dump();
  }
  advance(601);
  Reply expired = post("/auth/telegram/confirm", Json{{"device_id", "dev-a"}, {"code", code}});
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(expired.error(), "challenge_expired");
  EXPECT_EQ(post("/dev/telegram/confirm", Json{{"code", code}, {"telegram_id", "1"}}).error(), "challenge_expired");
}

TEST_F(AuthTest, TelegramStartWhenNotConfigured) {
  ASSERT_EQ(post("/dev/settings", Json{{"telegram_enabled", false}}).status, 200);
  Reply r = post("/auth/telegram/start", Json{{"device_id", "dev"}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.error(), "telegram_auth_not_configured");
}

TEST_F(AuthTest, SameMessengerUserOnTwoDevicesSharesTheAccountUpToTheLimit) {
  Reply a = telegramLogin("dev-1", "555");
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(post("/dev/accounts/device-limit", Json{{"device_id", "dev-1"}, {"device_limit", 2}}).status, 200);
  Reply b = telegramLogin("dev-2", "555");
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(accountOf(a.json["token"]), accountOf(b.json["token"]));
  EXPECT_EQ(get("/profile", b.json["token"]).json["devices_count"], 2);
  Reply c = telegramLogin("dev-3", "555");
  EXPECT_EQ(c.status, 403);
  EXPECT_EQ(c.error(), "device_limit_reached");
}

TEST_F(AuthTest, BlockedAccountCannotSignIn) {
  ASSERT_EQ(telegramLogin("dev-1", "777").status, 200);
  post("/dev/accounts/block", Json{{"device_id", "dev-1"}, {"message", "Аккаунт заблокирован"}});
  Reply r = telegramLogin("dev-2", "777");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.error(), "account_blocked");
  EXPECT_EQ(r.json["message"], "Аккаунт заблокирован");
}

TEST_F(AuthTest, AnonymousDeviceAccountTakesTheFirstSignInMethod) {
  const std::string token = registerDevice("dev-anon");
  const std::string account = accountOf(token);
  Reply r = telegramLogin("dev-anon", "9001");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(accountOf(r.json["token"]), account);
  EXPECT_EQ(get("/account/auth-methods", r.json["token"]).json["methods"]["telegram"]["linked"], true);
}

TEST_F(AuthTest, PaidAnonymousAccountIsNotSwitchedAway) {
  ASSERT_EQ(telegramLogin("dev-other", "1234").status, 200);
  const std::string token = registerDevice("dev-paid");
  Reply intent = post("/checkout/create", Json{{"plan_code", "M1"}}, token);
  ASSERT_EQ(post("/checkout/mock-confirm", Json{{"intent_id", intent.json["intent_id"]}}).status, 200);
  Reply r = telegramLogin("dev-paid", "1234");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "active_account_switch_forbidden");
}

// ------------------------------------------------------------ Google

TEST_F(AuthTest, GoogleAuthorizePageChecksTheRedirect) {
  struct Case {
    std::string redirect;
    int status;
  } cases[] = {
      {"http://127.0.0.1:42813/google-auth-callback", 200},
      {"http://localhost:5000/cb", 200},
      {"http://[::1]:5000/", 200},
      {"https://127.0.0.1:42813/cb", 400},
      {"http://127.0.0.1/cb", 400},
      {"http://evil.test:42813/cb", 400},
      {"http://127.0.0.1:42813@evil.test/cb", 400},
      {"http://127.0.0.1:99999/cb", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    const std::string path = httplib::append_query_params("/oauth/google/authorize",
                                                          {{"client_id", "cid"},
                                                                   {"redirect_uri", c.redirect},
                                                                   {"response_type", "id_token"},
                                                                   {"response_mode", "form_post"},
                                                                   {"state", "st"},
                                                                   {"nonce", "nn"}});
    auto r = client_->Get(path.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.redirect;
  }
}

// The hidden field `name` of an HTML form page.
std::string hiddenValue(const std::string& html, const std::string& name) {
  const std::string marker = "name=\"" + name + "\" value=\"";
  const auto at = html.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return html.substr(start, html.find('"', start) - start);
}

TEST_F(AuthTest, GoogleApprovalPostsTheTokenBackAndSignsIn) {
  auto page = client_->Post("/oauth/google/approve", httplib::Params{{"redirect_uri", "http://127.0.0.1:42813/cb"},
                                                                     {"state", "s<t>"},
                                                                     {"action", "allow"},
                                                                     {"email", "User@Mail.test"},
                                                                     {"name", "Gina"}});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("action=\"http://127.0.0.1:42813/cb\""), std::string::npos);
  EXPECT_EQ(hiddenValue(page->body, "state"), "s&lt;t&gt;");
  const std::string idToken = hiddenValue(page->body, "id_token");
  ASSERT_FALSE(idToken.empty());

  Reply r = post("/auth/google", Json{{"device_id", "dev-g"}, {"id_token", idToken}});
  ASSERT_EQ(r.status, 200) << r.body;
  Reply profile = get("/profile", r.json["token"]);
  EXPECT_EQ(profile.json["email"], "user@mail.test");
  EXPECT_EQ(profile.json["name"], "Gina");
  EXPECT_EQ(profile.json["auth_provider"], "google");
}

TEST_F(AuthTest, GoogleCancelPostsAccessDenied) {
  auto page = client_->Post("/oauth/google/approve",
                            httplib::Params{{"redirect_uri", "http://127.0.0.1:42813/cb"}, {"state", "s"}, {"action", "deny"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(hiddenValue(page->body, "error"), "access_denied");
  EXPECT_EQ(hiddenValue(page->body, "id_token"), "");
}

TEST_F(AuthTest, GoogleAuthErrors) {
  const std::string idToken = googleIdToken("x@y.test");
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {Json{{"device_id", "d"}}, 400, "invalid_id_token"},
      {Json{{"device_id", "d"}, {"id_token", "forged"}}, 401, "invalid_id_token"},
      {Json{{"id_token", idToken}}, 400, "invalid_device_id"},
  };
  for (const auto& c : cases) {
    Reply r = post("/auth/google", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.error(), c.error) << c.body.dump();
  }
  advance(601);
  EXPECT_EQ(post("/auth/google", Json{{"device_id", "d"}, {"id_token", idToken}}).error(), "invalid_id_token");
}

// ------------------------------------------------------------ pairing

TEST_F(AuthTest, PairingSignsInASecondDevice) {
  Reply first = telegramLogin("dev-main", "31337");
  const std::string token = first.json["token"];
  Reply start = post("/auth/pair/start", Json::object(), token);
  ASSERT_EQ(start.status, 200);
  const std::string code = start.json["code"];
  EXPECT_EQ(code.size(), 10u);
  EXPECT_EQ(start.json["expires_at"], "2026-01-01T00:05:00Z");

  Reply joined = post("/auth/pair/complete", Json{{"device_id", "dev-new"}, {"code", code}});
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(accountOf(joined.json["token"]), accountOf(token));
  EXPECT_EQ(post("/auth/pair/complete", Json{{"device_id", "dev-new2"}, {"code", code}}).error(), "pair_code_not_found");
}

TEST_F(AuthTest, PairingErrors) {
  const std::string owner = telegramLogin("dev-owner", "1").json["token"];
  ASSERT_EQ(telegramLogin("dev-elsewhere", "2").status, 200);
  auto newCode = [&] { return post("/auth/pair/start", Json::object(), owner).json.value("code", ""); };

  EXPECT_EQ(post("/auth/pair/start", Json::object()).error(), "invalid_token");
  EXPECT_EQ(post("/auth/pair/complete", Json{{"device_id", "d"}}).error(), "invalid_code");
  EXPECT_EQ(post("/auth/pair/complete", Json{{"code", "abc"}}).error(), "invalid_device_id");

  Reply linked = post("/auth/pair/complete", Json{{"device_id", "dev-elsewhere"}, {"code", newCode()}});
  EXPECT_EQ(linked.status, 409);
  EXPECT_EQ(linked.error(), "device_already_linked_to_other_account");

  const std::string stale = newCode();
  advance(301);
  Reply expired = post("/auth/pair/complete", Json{{"device_id", "dev-x"}, {"code", stale}});
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(expired.error(), "pair_code_expired");

  post("/dev/accounts/device-limit", Json{{"device_id", "dev-owner"}, {"device_limit", 1}});
  EXPECT_EQ(post("/auth/pair/complete", Json{{"device_id", "dev-y"}, {"code", newCode()}}).error(), "device_limit_reached");

  post("/dev/accounts/device-limit", Json{{"device_id", "dev-owner"}, {"device_limit", 5}});
  const std::string code = newCode();
  post("/dev/accounts/block", Json{{"device_id", "dev-owner"}});
  EXPECT_EQ(post("/auth/pair/complete", Json{{"device_id", "dev-z"}, {"code", code}}).error(), "account_blocked");
}

}  // namespace
}  // namespace tarlix::local::test
