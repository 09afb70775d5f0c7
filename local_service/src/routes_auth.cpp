// Registration, sign-in (messenger bot, Google, pairing) and the profile.
#include "core.h"
#include "util.h"

namespace tarlix::local {

namespace {

// The same limit is passed for the device_id of registration, both messenger bot steps, Google
// sign-in and pairing, so an id accepted by one route is not refused for its length by another.
constexpr std::size_t kMaxDeviceId = 128;
constexpr std::size_t kMaxAvatarBytes = 2 * 1024 * 1024;

// Shared by registration and the three sign-in routes, so a client reads the token and user.id the
// same way however it signed in.
Json registerAnswer(const SignInResult& r) { return Json{{"token", r.token}, {"user", Json{{"id", r.userId}}}}; }

// Needs 12 hex digits, which the route pattern guarantees; with fewer than 6 characters the second
// substr would throw. "1a2b3cffeedd" gives the background #1a2b3c and the figure #ffeedd. The text
// is pasted into the markup unescaped, so the pattern must keep admitting hex digits only.
std::string avatarSvg(const std::string& hex) {
  const std::string colour = "#" + hex.substr(0, 6);
  const std::string accent = "#" + hex.substr(6, 6);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">"
         "<rect width=\"128\" height=\"128\" fill=\"" + colour + "\"/><circle cx=\"64\" cy=\"52\" r=\"26\" fill=\"" +
         accent + "\"/><rect x=\"24\" y=\"86\" width=\"80\" height=\"42\" rx=\"21\" fill=\"" + accent + "\"/></svg>";
}

}  // namespace

void registerAuthRoutes(LocalService::Core& core) {
  using Kind = LocalService::Core::Kind;
  auto& s = core.server;
  // The handlers keep a copy of this pointer and run long after this function has returned, so the
  // core must outlive the server's request handling.
  auto* c = &core;

  s.Post("/register", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string deviceId = reqString(body, "device_id", "invalid_device_id", kMaxDeviceId);
    const auto referral = optString(body, "referral_code", "invalid_referral_code", 64);
    std::string account;
    // A known device gets its existing account back, so registering again creates no second one.
    // The account is created only when the device is unknown.
    if (auto current = c->accountOfDevice(deviceId)) {
      // A device id is no secret: it reopens only accounts without sign-in
      // methods; the others need one of their methods.
      if (c->accountHasIdentities(*current)) {
        throw ApiError{409, "sign_in_required", "This device belongs to an account with sign-in methods; sign in"};
      }
      account = *current;
    } else {
      // The referral code is looked at only on this branch: an account that already exists cannot
      // gain or change its inviter by registering again.
      account = c->createAccount();
      // An empty code counts as none. The lookup upper-cases what was sent, so "ab12" finds the
      // stored "AB12".
      if (referral && !referral->empty()) {
        // An unknown code does not stop the registration.
        if (auto inviter = c->db.queryText("SELECT id FROM accounts WHERE referral_code = ?", {toUpper(*referral)});
            inviter && *inviter != account) {
          // Only the link to the inviter is stored here. It is what /referral counts as
          // referrals_total; no bonus days are given at this point.
          c->db.exec("UPDATE accounts SET referred_by = ? WHERE id = ?", {*inviter, account});
        }
      }
    }
    sendJson(res, registerAnswer(c->signIn(deviceId, account, "device")));
  }));

  s.Get("/profile", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    sendJson(res, c->profile(c->requireSession(req)));
  }));

  s.Patch("/profile/display-name", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const Json body = LocalService::Core::body(req);
    const std::string name = reqString(body, "display_name", "invalid_display_name", 64);
    // The lower bound counts characters, not bytes: one Cyrillic letter takes two bytes in UTF-8
    // but is still one character and is refused.
    if (utf8Length(name) < 2) throw ApiError{400, "invalid_display_name", "Display name is too short"};
    c->db.exec("UPDATE accounts SET display_name = ? WHERE id = ?", {name, session.accountId});
    sendJson(res, Json{{"ok", true}, {"display_name", name}});
  }));

  s.Patch("/profile/avatar", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const Json body = LocalService::Core::body(req);
    std::string seed = optString(body, "seed", "invalid_seed", 128).value_or("");
    // Without a seed each call draws a new picture; a given seed leads to the same address every
    // time.
    if (seed.empty()) seed = randomOpaqueToken();
    // The 12 digits in the address are the two colours themselves, so no image is stored and the
    // generated route redraws it from the path. The length must agree with that route's pattern
    // and with avatarSvg.
    const std::string url = c->baseUrl + "/avatars/generated/" + sha256Hex(seed).substr(0, 12) + ".svg";
    c->db.exec("UPDATE accounts SET picture_url = ? WHERE id = ?", {url, session.accountId});
    sendJson(res, Json{{"picture_url", url}});
  }));

  s.Patch("/profile/avatar/upload", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const Json body = LocalService::Core::body(req);
    auto it = body.find("image_base64");
    // The order matters: the string is taken by reference only after the key is known to exist and
    // to hold a string, since get_ref throws on another type.
    if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      throw ApiError{400, "invalid_image", "image_base64 is required"};
    }
    const auto bytes = base64Decode(it->get_ref<const std::string&>());
    if (!bytes || bytes->empty()) throw ApiError{400, "invalid_image", "image_base64 is not valid Base64"};
    // An image of exactly 2,097,152 bytes still passes; one byte more is refused.
    if (bytes->size() > kMaxAvatarBytes) throw ApiError{400, "image_too_large", "Image is larger than 2 MB"};
    // Lower-cased first, so "IMAGE/PNG" is accepted. The stored value is later sent as the
    // Content-Type of the image, so this list also bounds what that route can announce.
    const std::string mime = toLower(reqString(body, "mime_type", "invalid_mime_type", 64));
    if (mime != "image/png" && mime != "image/jpeg" && mime != "image/webp" && mime != "image/gif") {
      throw ApiError{400, "unsupported_image_type", "Only PNG, JPEG, WebP and GIF images are accepted"};
    }
    // The result is dropped on purpose: the name is only validated, not stored.
    optString(body, "file_name", "invalid_file_name", 255);
    // The id comes from the content, so uploading the same bytes again replaces one row and keeps
    // the address. Its 24 digits must match the pattern of the image route.
    const std::string id = sha256Hex(*bytes).substr(0, 24);
    c->db.exec("INSERT OR REPLACE INTO avatars (id, account_id, mime, data_base64) VALUES (?, ?, ?, ?)",
               {id, session.accountId, mime, base64Encode(*bytes)});
    const std::string url = c->baseUrl + "/avatars/" + id;
    c->db.exec("UPDATE accounts SET picture_url = ? WHERE id = ?", {url, session.accountId});
    sendJson(res, Json{{"picture_url", url}});
  }));

  // Needs neither the database nor the core. It cannot clash with the stored-image route, whose
  // pattern allows only 24 hex digits after /avatars/.
  s.Get(R"(/avatars/generated/([0-9a-f]{12})\.svg)", core.wrap(Kind::Page, [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(avatarSvg(req.matches[1].str()), "image/svg+xml");
  }));

  s.Get(R"(/avatars/([0-9a-f]{24}))", core.wrap(Kind::Page, [c](const httplib::Request& req, httplib::Response& res) {
    // The row callback does not run when nothing matches, so this flag is what tells a missing
    // image from a stored one.
    bool found = false;
    c->db.query("SELECT mime, data_base64 FROM avatars WHERE id = ?", {req.matches[1].str()}, [&](const DbRow& row) {
      found = true;
      res.set_content(base64Decode(row.text(1)).value_or(""), row.text(0));
    });
    if (!found) throw ApiError{404, "not_found", "No such image"};
  }));

  // ------------------------------------------------------- messenger bot

  s.Post("/auth/telegram/start", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string deviceId = reqString(body, "device_id", "invalid_device_id", kMaxDeviceId);
    // The confirm route selects challenges by this same "login" purpose, so one started for
    // another purpose cannot sign anybody in there.
    sendJson(res, c->startTelegramChallenge("login", deviceId, ""));
  }));

  s.Post("/auth/telegram/confirm", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string deviceId = reqString(body, "device_id", "invalid_device_id", kMaxDeviceId);
    const std::string code = reqString(body, "code", "invalid_code", 128);
    std::string device, telegramId, alias, name;
    std::int64_t expires = 0;
    std::optional<std::int64_t> confirmed;
    bool found = false;
    // Challenges are found by the hash of the code, so the code sent by the client is hashed
    // before the comparison.
    c->db.query(
        "SELECT device_id, expires_at, confirmed_at, telegram_id, telegram_alias, telegram_name FROM challenges "
        "WHERE code_hash = ? AND purpose = 'login'",
        {sha256Hex(code)}, [&](const DbRow& row) {
          found = true;
          device = row.text(0);
          expires = row.integer(1);
          confirmed = row.optInteger(2);
          telegramId = row.text(3);
          alias = row.text(4);
          name = row.text(5);
        });
    // A code started on another device gets the same answer as an unknown code, so the reply does
    // not tell that the challenge exists.
    if (!found || device != deviceId) throw ApiError{404, "challenge_not_found", "Challenge not found"};
    // The end is exclusive: a challenge with expires_at 1000 is already expired when now is 1000.
    if (expires <= c->now()) throw ApiError{410, "challenge_expired", "Challenge has expired"};
    // The challenge row is left in place, so the client can repeat the call until the challenge is
    // confirmed or expires.
    if (!confirmed) throw ApiError{409, "challenge_not_confirmed", "The challenge has not been confirmed in the bot yet"};
    const Identity identity{"telegram", telegramId, alias, name, ""};
    SignInResult result;
    // Finding the account, signing in and deleting the challenge belong together: the code is used
    // up only if the sign-in succeeds. The result lives outside the lambda so that the answer is
    // sent after the transaction.
    c->db.transaction([&] {
      const std::string account = c->resolveIdentityAccount(identity, deviceId);
      result = c->signIn(deviceId, account, "telegram");
      c->db.exec("DELETE FROM challenges WHERE code_hash = ?", {sha256Hex(code)});
    });
    sendJson(res, registerAnswer(result));
  }));

  // ------------------------------------------------------- Google

  s.Post("/auth/google", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string deviceId = reqString(body, "device_id", "invalid_device_id", kMaxDeviceId);
    const std::string idToken = reqString(body, "id_token", "invalid_id_token", 512);
    // The token is checked before the transaction opens, so a refused token changes nothing in the
    // database.
    const auto identity = c->googleIdentity(idToken);
    if (!identity) throw ApiError{401, "invalid_id_token", "ID token is not valid or has expired"};
    SignInResult result;
    c->db.transaction([&] {
      const std::string account = c->resolveIdentityAccount(*identity, deviceId);
      result = c->signIn(deviceId, account, "google");
    });
    sendJson(res, registerAnswer(result));
  }));

  // ------------------------------------------------------- pairing

  s.Post("/auth/pair/start", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    LocalService::Core::body(req);
    // The alphabet leaves out I, O, l, 0 and 1, which are easily confused when copied by hand.
    // Case matters here: the complete route hashes the code as typed, without upper-casing it.
    const std::string code =
        randomText(10, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
    const std::int64_t expires = c->now() + c->options.pairTtlSeconds;
    // Only the hash is stored, so the plain code can be given out in this answer and not read back
    // later.
    c->db.exec("INSERT INTO pair_codes (code_hash, account_id, expires_at) VALUES (?, ?, ?)",
               {sha256Hex(code), session.accountId, expires});
    sendJson(res, Json{{"code", code}, {"expires_at", isoUtc(expires)}});
  }));

  s.Post("/auth/pair/complete", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string deviceId = reqString(body, "device_id", "invalid_device_id", kMaxDeviceId);
    const std::string code = reqString(body, "code", "invalid_code", 64);
    std::string account;
    std::int64_t expires = 0;
    c->db.query("SELECT account_id, expires_at FROM pair_codes WHERE code_hash = ?", {sha256Hex(code)},
                [&](const DbRow& row) {
                  account = row.text(0);
                  expires = row.integer(1);
                });
    // An account still empty after the query means that no row matched the hash.
    if (account.empty()) throw ApiError{404, "pair_code_not_found", "Pairing code not found"};
    if (expires <= c->now()) throw ApiError{410, "pair_code_expired", "Pairing code has expired"};
    // Checks the account that issued the code, since it may have been blocked after the code was
    // made.
    c->ensureNotBlocked(account);
    // An unknown device passes, and so does one already on this account or on an account without
    // sign-in methods. Only a device whose other account has such methods is refused.
    if (auto current = c->accountOfDevice(deviceId); current && *current != account && c->accountHasIdentities(*current)) {
      throw ApiError{409, "device_already_linked_to_other_account", "This device belongs to another account"};
    }
    SignInResult result;
    // The code is deleted together with the sign-in, so it works once, and a failed sign-in does
    // not use it up.
    c->db.transaction([&] {
      result = c->signIn(deviceId, account, "pairing");
      c->db.exec("DELETE FROM pair_codes WHERE code_hash = ?", {sha256Hex(code)});
    });
    sendJson(res, registerAnswer(result));
  }));
}

}  // namespace tarlix::local
