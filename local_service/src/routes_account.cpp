// Linked sign-in methods and account deletion.
#include "core.h"
#include "util.h"

namespace tarlix::local {

namespace {

// Who confirmed a challenge in the bot, as stored in its row. telegramId is the value compared
// with the subject of a "telegram" identity.
struct ConfirmedChallenge {
  std::string telegramId, alias, name;
};

// A messenger-bot challenge of `purpose` started by `accountId`, confirmed in
// the bot. Throws challenge_not_found / challenge_expired / challenge_not_confirmed.
ConfirmedChallenge confirmedChallenge(LocalService::Core& c, const std::string& code, const std::string& purpose,
                                      const std::string& accountId) {
  bool found = false;
  std::int64_t expires = 0;
  std::optional<std::int64_t> confirmed;
  ConfirmedChallenge out;
  // Challenges are looked up by the hash of the code. Purpose and account are part of the
  // condition, so a "link" code presented for a deletion, or a code started by another account, is
  // answered as not found.
  c.db.query(
      "SELECT expires_at, confirmed_at, telegram_id, telegram_alias, telegram_name FROM challenges "
      "WHERE code_hash = ? AND purpose = ? AND account_id = ?",
      {sha256Hex(code), purpose, accountId}, [&](const DbRow& row) {
        found = true;
        expires = row.integer(0);
        confirmed = row.optInteger(1);
        out = {row.text(2), row.text(3), row.text(4)};
      });
  if (!found) throw ApiError{404, "challenge_not_found", "Challenge not found"};
  // The expiry second itself is already too late: with expires_at 1000 the code works at 999 and
  // gives 410 at 1000. Expiry is tested before confirmation, so an old unconfirmed code reports
  // expired. Nothing is consumed here; removing the row is left to the caller.
  if (expires <= c.now()) throw ApiError{410, "challenge_expired", "Challenge has expired"};
  if (!confirmed) throw ApiError{409, "challenge_not_confirmed", "The challenge has not been confirmed in the bot yet"};
  return out;
}

// Serves both as a test for whether the provider is linked and as the source of the subject that
// the deletion route compares with the proven identity.
std::optional<std::string> linkedSubject(LocalService::Core& c, const std::string& accountId,
                                         const std::string& provider) {
  return c.db.queryText("SELECT subject FROM identities WHERE account_id = ? AND provider = ?", {accountId, provider});
}

// Keeps at least one identity on the account: with two rows the delete leaves one, with a single
// row it is refused. The linked test runs first, so asking for a provider the account lacks gives
// "google_not_linked", for example, and not the last-method error.
void unlink(LocalService::Core& c, const std::string& accountId, const std::string& provider) {
  if (!linkedSubject(c, accountId, provider)) {
    throw ApiError{409, provider + "_not_linked", "This sign-in method is not linked"};
  }
  if (c.db.queryInt("SELECT COUNT(*) FROM identities WHERE account_id = ?", {accountId}).value_or(0) < 2) {
    throw ApiError{409, "last_auth_method_unlink_forbidden", "The last sign-in method cannot be unlinked"};
  }
  c.db.exec("DELETE FROM identities WHERE account_id = ? AND provider = ?", {accountId, provider});
}

}  // namespace

// Each handler takes the session first and acts only on that session's account; refusals leave it
// as ApiError exceptions through core.wrap. The handlers copy the pointer `c`, not the Core, so
// the Core must outlive every request the server runs.
void registerAccountRoutes(LocalService::Core& core) {
  using Kind = LocalService::Core::Kind;
  auto& s = core.server;
  auto* c = &core;

  s.Get("/account/auth-methods", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    sendJson(res, c->authMethods(c->requireSession(req).accountId));
  }));

  s.Post("/account/auth-methods/telegram/start",
         core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
           const Session session = c->requireSession(req);
           LocalService::Core::body(req);
           // Ties the challenge to this account under the purpose "link", the same pair the
           // confirm route looks up.
           sendJson(res, c->startTelegramChallenge("link", "", session.accountId));
         }));

  s.Post("/account/auth-methods/telegram/confirm",
         core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
           const Session session = c->requireSession(req);
           const Json body = LocalService::Core::body(req);
           const std::string code = reqString(body, "code", "invalid_code", 128);
           // Runs before the code is looked at, so an account that already has a Telegram gets
           // this answer even for a wrong or expired code. Replacing a linked Telegram therefore
           // takes an unlink first.
           if (linkedSubject(*c, session.accountId, "telegram")) {
             throw ApiError{409, "telegram_unlink_required", "Unlink the current Telegram first"};
           }
           const auto confirmed = confirmedChallenge(*c, code, "link", session.accountId);
           // Searches all accounts, since one Telegram user may sign in to only one of them. The
           // caller's own account was ruled out above, so a match belongs to someone else.
           if (c->db.queryText("SELECT account_id FROM identities WHERE provider = 'telegram' AND subject = ?",
                               {confirmed.telegramId})) {
             throw ApiError{409, "account_already_linked_to_other_telegram",
                            "This Telegram account is already linked to another profile"};
           }
           // Linking and using up the code belong together: if either fails, neither should
           // remain, or a code could outlive the link it made.
           c->db.transaction([&] {
             c->linkIdentity(session.accountId,
                             Identity{"telegram", confirmed.telegramId, confirmed.alias, confirmed.name, ""});
             c->db.exec("DELETE FROM challenges WHERE code_hash = ?", {sha256Hex(code)});
           });
           sendJson(res, Json{{"ok", true}, {"auth_methods", c->authMethods(session.accountId)}});
         }));

  s.Post("/account/auth-methods/telegram/unlink",
         core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
           const Session session = c->requireSession(req);
           LocalService::Core::body(req);
           unlink(*c, session.accountId, "telegram");
           sendJson(res, Json{{"ok", true}, {"auth_methods", c->authMethods(session.accountId)}});
         }));

  s.Post("/account/auth-methods/google/link", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const Json body = LocalService::Core::body(req);
    const std::string idToken = reqString(body, "id_token", "invalid_id_token", 512);
    const auto identity = c->googleIdentity(idToken);
    // Unlike the Telegram route, the proof is checked before the link state, so a bad token gives
    // 401 even when a Google account is already linked.
    if (!identity) throw ApiError{401, "invalid_id_token", "ID token is not valid or has expired"};
    if (linkedSubject(*c, session.accountId, "google")) {
      throw ApiError{409, "google_unlink_required", "Unlink the current Google account first"};
    }
    if (c->db.queryText("SELECT account_id FROM identities WHERE provider = 'google' AND subject = ?",
                        {identity->subject})) {
      throw ApiError{409, "google_already_linked_to_other_account",
                     "This Google account is already linked to another profile"};
    }
    c->linkIdentity(session.accountId, *identity);
    sendJson(res, Json{{"ok", true}, {"auth_methods", c->authMethods(session.accountId)}});
  }));

  s.Post("/account/auth-methods/google/unlink",
         core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
           const Session session = c->requireSession(req);
           LocalService::Core::body(req);
           unlink(*c, session.accountId, "google");
           sendJson(res, Json{{"ok", true}, {"auth_methods", c->authMethods(session.accountId)}});
         }));

  s.Post("/account/delete/telegram/start", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    LocalService::Core::body(req);
    // A deletion code counts only when its confirmer matches the linked Telegram, so without one a
    // challenge could never be used.
    if (!linkedSubject(*c, session.accountId, "telegram")) {
      throw ApiError{409, "telegram_not_linked", "Telegram is not linked to this account"};
    }
    sendJson(res, c->startTelegramChallenge("delete", "", session.accountId));
  }));

  s.Delete("/account", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const Json body = LocalService::Core::body(req);
    const auto confirmText = optString(body, "confirm_text", "invalid_confirm_text", 32);
    // The match is exact, so "delete" in lower case is refused, and this is settled before any
    // code or token is examined.
    if (!confirmText || *confirmText != "DELETE") {
      throw ApiError{400, "invalid_confirm_text", "confirm_text must be DELETE"};
    }
    const auto googleToken = optString(body, "google_id_token", "invalid_id_token", 512);
    const auto telegramCode = optString(body, "telegram_code", "invalid_code", 128);
    const auto google = linkedSubject(*c, session.accountId, "google");
    const auto telegram = linkedSubject(*c, session.accountId, "telegram");
    // With neither provider linked, the session and the confirm text are enough. Otherwise one
    // linked method has to prove itself below; having both linked does not require both.
    bool confirmed = !google && !telegram;  // nothing to confirm with
    std::string usedCode;
    // Telegram is tried first, and a missing or empty code, or an account without Telegram, falls
    // through to Google. A code that is present but fails throws, so an expired one ends the
    // request with 410 even when a valid Google token was sent too.
    if (!confirmed && telegramCode && !telegramCode->empty() && telegram) {
      const auto challenge = confirmedChallenge(*c, *telegramCode, "delete", session.accountId);
      // The challenge row shows who confirmed it in the bot, which need not be the account's
      // owner, so the confirmer has to equal the linked subject.
      if (challenge.telegramId != *telegram) {
        throw ApiError{403, "reauth_required", "The deletion was confirmed by another Telegram account"};
      }
      confirmed = true;
      usedCode = *telegramCode;
    }
    if (!confirmed && googleToken && !googleToken->empty() && google) {
      const auto identity = c->googleIdentity(*googleToken);
      // An invalid token or one for another Google account only leaves `confirmed` false, so both
      // end in the 403 below and not in the 401 of the link route.
      confirmed = identity && identity->subject == *google;
    }
    if (!confirmed) throw ApiError{403, "reauth_required", "Confirm the deletion with a linked sign-in method"};
    // The rows that point at the account are dealt with before the account itself, and all three
    // statements take effect together. Accounts it referred are kept and merely lose their
    // referrer.
    c->db.transaction([&] {
      c->db.exec("DELETE FROM challenges WHERE account_id = ?", {session.accountId});
      c->db.exec("UPDATE accounts SET referred_by = NULL WHERE referred_by = ?", {session.accountId});
      c->db.exec("DELETE FROM accounts WHERE id = ?", {session.accountId});
    });
    sendJson(res, Json{{"ok", true}, {"deleted", true}});
  }));
}

}  // namespace tarlix::local
