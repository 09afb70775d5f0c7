/*
 * Holds the core of the local HTTP service: request checks, accounts and sessions in the database,
 * and the start and stop of the server. A request passes through the handler made by wrap, which
 * checks access, takes the shared mutex, applies configured failures and turns exceptions into
 * error answers. Sign-in joins several methods: resolveIdentityAccount finds or creates the
 * account for an identity, then signIn attaches the device and issues a token, which
 * requireSession later looks up by its hash. Settings are read from the database at each use, with
 * the start options as fallback, so changes take effect without a restart.
 */
#include "local_service.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include <tarlix/bounded_json.h>

#include "core.h"
#include "util.h"

namespace tarlix::local {

namespace {

// 32 characters, without I, O, 0 and 1, which are easily confused when a code is read or typed.
constexpr const char* kAlnum = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr const char* kDefaultBlockMessage = "Аккаунт заблокирован. Обратитесь в поддержку.";

ApiError badField(const std::string& code, const std::string& message) { return {400, code, message}; }

}  // namespace

// ---------------------------------------------------------------- helpers

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void sendJson(httplib::Response& res, const Json& value, int status) {
  res.status = status;
  res.set_content(dumpJson(value), "application/json");
}

// The title is escaped here, but bodyHtml is inserted as it stands, so callers must escape any
// text they put into it.
void sendHtml(httplib::Response& res, const std::string& title, const std::string& bodyHtml, int status) {
  res.status = status;
  res.set_content(
      "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
          "</title><style>body{font-family:Segoe UI,Arial,sans-serif;padding:32px;background:#0b1020;color:#f3f7ff}"
          "h1{font-size:22px}p{color:#c5d0e6}label{display:block;margin:8px 0}input{padding:6px;width:280px}"
          "button{padding:10px 22px;margin:12px 8px 0 0;border:0;border-radius:8px;background:#0ad47f;color:#0b1020;"
          "font-size:15px;cursor:pointer}button.secondary{background:#3a4360;color:#f3f7ff}</style></head><body><h1>" +
          htmlEscape(title) + "</h1>" + bodyHtml + "</body></html>",
      "text/html; charset=utf-8");
}

// A missing key and null both give nullopt, while a blank string gives an empty value; callers can
// thus tell "not sent" from "sent empty".
std::optional<std::string> optString(const Json& body, const char* key, const std::string& code,
                                     std::size_t maxChars, bool multiline) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw badField(code, std::string(key) + " must be a string");
  const auto& raw = it->get_ref<const std::string&>();
  if (!isValidUtf8(raw)) throw badField(code, std::string(key) + " is not valid UTF-8");
  std::string value = trim(raw);
  // The limit applies to the trimmed value, so surrounding blanks do not count against it.
  if (utf8Length(value) > maxChars) throw badField(code, std::string(key) + " is too long");
  // The bytes must be unsigned: where char is signed, bytes of multi-byte UTF-8 characters would
  // be negative and fail the control character test.
  for (unsigned char c : value) {
    const bool lineBreak = c == '\n' || c == '\r';
    // Tabs are accepted everywhere, line breaks only in multiline fields.
    if (c < 0x20 && c != '\t' && !(multiline && lineBreak)) {
      throw badField(code, std::string(key) + " contains control characters");
    }
  }
  return value;
}

std::string reqString(const Json& body, const char* key, const std::string& code, std::size_t maxChars) {
  auto value = optString(body, key, code, maxChars);
  // A value of blanks only was trimmed to nothing, so it is refused just like a missing one.
  if (!value || value->empty()) throw badField(code, std::string(key) + " is required");
  return *value;
}

std::optional<bool> optBool(const Json& body, const char* key, const std::string& code) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  // There is no conversion: 1 and "true" are refused.
  if (!it->is_boolean()) throw badField(code, std::string(key) + " must be a boolean");
  return it->get<bool>();
}

std::optional<std::int64_t> optInt(const Json& body, const char* key, const std::string& code, std::int64_t min,
                                   std::int64_t max) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  // 5.0 is refused as well, because the JSON library stores it as a floating-point number.
  if (!it->is_number_integer()) throw badField(code, std::string(key) + " must be an integer");
  std::int64_t v;
  // Parsed non-negative numbers are stored unsigned. They are compared before the cast, since 2^63
  // or more would turn negative and be judged as a different number. The comparison expects a max
  // that is not negative.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) throw badField(code, std::string(key) + " is out of range");
    v = static_cast<std::int64_t>(u);
  } else {
    v = it->get<std::int64_t>();
  }
  if (v < min || v > max) throw badField(code, std::string(key) + " is out of range");
  return v;
}

// ---------------------------------------------------------------- core

namespace {

ServerLimits serverLimits(const ServiceOptions& options) {
  ServerLimits limits;
  limits.requestReadTimeLimit = options.requestReadTimeLimit;
  // Reading the head is part of reading the request, so its limit cannot be the longer one: 10 s
  // for the head and 5 s for the request give 5 s for both.
  limits.headReadTimeLimit = std::min(options.headReadTimeLimit, options.requestReadTimeLimit);
  limits.idleTimeLimit = options.idleTimeLimit;
  limits.maxBodyBytes = options.maxBodyBytes;
  limits.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
  return limits;
}

}  // namespace

// The database and the server are built from the member options, because o has been moved from by
// then. This requires options to be declared before both of them in the class.
LocalService::Core::Core(ServiceOptions o)
    : options(std::move(o)),
      db(options.dbPath),
      server(serverLimits(options)) {}

// Unix time in seconds. A clock given in the options replaces the system clock, and with it the
// time used for trials, expiries and timestamps here.
std::int64_t LocalService::Core::now() const {
  if (options.clock) return options.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void LocalService::Core::log(const std::string& line) const {
  if (options.log) {
    options.log(line);
    return;
  }
  // The mutex is static because std::cout is shared by all instances; it keeps lines from
  // different workers from mixing.
  static std::mutex outMutex;
  std::lock_guard lock(outMutex);
  std::cout << line << std::endl;
}

// A missing row and text that does not parse both give the fallback. The type of a stored value is
// not checked here, so callers must test it before use.
Json LocalService::Core::setting(const std::string& key, const Json& fallback) {
  auto text = db.queryText("SELECT value FROM settings WHERE key = ?", {key});
  if (!text) return fallback;
  std::optional<Json> value = bounded_json::parse<Json>(*text);
  return value ? std::move(*value) : fallback;
}

// Insert and update are one statement, so a key keeps a single row whether or not it existed
// before.
void LocalService::Core::setSetting(const std::string& key, const Json& value) {
  db.exec("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          {key, dumpJson(value)});
}

bool LocalService::Core::updateEnabled() {
  const Json v = setting("update", Json::object());
  auto it = v.find("enabled");
  // Only a stored boolean overrides the start option; a missing or differently typed "enabled"
  // leaves the option in force.
  return it != v.end() && it->is_boolean() ? it->get<bool>() : options.updateEnabled;
}

std::string LocalService::Core::payMode() {
  const Json v = setting("pay_mode", options.payMode);
  return v.is_string() ? v.get<std::string>() : options.payMode;
}

bool LocalService::Core::telegramEnabled() {
  const Json v = setting("telegram_enabled", options.telegramEnabled);
  return v.is_boolean() ? v.get<bool>() : options.telegramEnabled;
}

httplib::Server::Handler LocalService::Core::wrap(
    Kind kind, std::function<void(const httplib::Request&, httplib::Response&)> fn) {
  // The handler keeps a pointer to the Core, which must therefore outlive the server's last
  // request.
  return [this, kind, fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    try {
      if (kind == Kind::Dev && !isLoopbackAddress(req.remote_addr)) {
        throw ApiError{403, "forbidden", "Development endpoints answer loopback clients only"};
      }
      // With no key configured the check is skipped. A missing key and a wrong one get different
      // error codes, so a client can tell which it is.
      if (kind == Kind::Api && !options.clientKey.empty()) {
        const std::string key = trim(req.get_header_value("x-client-key"));
        if (key.empty()) throw ApiError{403, "client_key_required", "The x-client-key header is required"};
        if (key != options.clientKey) throw ApiError{403, "forbidden", "The client key is not accepted"};
      }
      // This looks at the body that actually arrived, so it also covers requests that declared no
      // length.
      if (req.body.size() > options.maxBodyBytes) {
        throw ApiError{400, "payload_too_large", "Request body is too large"};
      }
      // Handlers run one at a time from here on, so their sequences of reads and writes do not
      // interleave. The checks above need only the request and the options and stay outside the
      // lock.
      std::lock_guard lock(mutex);
      // Must run under the lock, because it reads a counter and writes it back.
      if (kind == Kind::Api) throttle(req.path);
      fn(req, res);
    } catch (const ApiError& e) {
      if (kind == Kind::Page) {
        sendHtml(res, "Ошибка", "<p>" + htmlEscape(e.message) + "</p>", e.status);
      } else {
        sendJson(res, Json{{"error", e.code}, {"message", e.message}}, e.status);
      }
    } catch (const std::exception& e) {
      // The exception text goes to the log only; the client gets a fixed message without internal
      // details.
      log(std::string("[local-service] internal error: ") + e.what());
      sendJson(res, Json{{"error", "internal_error"}, {"message", "Internal error"}}, 500);
    }
  };
}

// Two settings keyed by path make API calls fail on purpose. A "throttle" count of 2 answers the
// next two calls with 429 and lets the third through. "faults" is consulted only when no throttle
// count applies.
void LocalService::Core::throttle(const std::string& path) {
  Json counts = setting("throttle", Json::object());
  auto it = counts.find(path);
  if (it != counts.end() && it->is_number_integer() && it->get<std::int64_t>() > 0) {
    *it = it->get<std::int64_t>() - 1;
    setSetting("throttle", counts);
    throw ApiError{429, "too_many_requests", "Too many requests, try again later"};
  }
  Json faults = setting("faults", Json::object());
  auto fault = faults.find(path);
  if (fault == faults.end() || !fault->is_object()) return;
  // A fault without a count fires once.
  const Json left = fault->value("count", Json(1));
  if (!left.is_number_integer() || left.get<std::int64_t>() <= 0) return;
  // The error is copied out before the entry changes; the fields left out get a plain 500.
  const ApiError error{fault->value("status", 500), fault->value("error", std::string("internal_error")),
                       fault->value("message", std::string("Injected failure"))};
  (*fault)["count"] = left.get<std::int64_t>() - 1;
  // The lowered count must be stored before the throw, or the fault would never run out.
  setSetting("faults", faults);
  throw error;
}

Json LocalService::Core::body(const httplib::Request& req) {
  // An empty body counts as an empty object, so endpoints whose fields are all optional can be
  // called without one.
  if (trim(req.body).empty()) return Json::object();
  // Bounded nesting: a body of thousands of nested lists would exhaust the
  // stack when the value is copied or written out.
  std::optional<Json> value = bounded_json::parse<Json>(req.body);
  if (!value) throw ApiError{400, "invalid_json", "Request body is not valid JSON"};
  // Handlers look up fields by key, which lists and plain values do not support.
  if (!value->is_object()) throw ApiError{400, "invalid_body", "Request body must be a JSON object"};
  return std::move(*value);
}

// Any defect in the header or the token gives nullopt rather than an error, so endpoints that also
// serve unknown clients can use this directly.
std::optional<Session> LocalService::Core::optionalSession(const httplib::Request& req) {
  const std::string header = req.get_header_value("authorization");
  constexpr std::string_view prefix = "Bearer ";
  // The size test comes first and ensures that at least one character follows the prefix.
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string token = trim(std::string_view(header).substr(prefix.size()));
  // Overlong tokens are dropped before any hashing or database work.
  if (token.empty() || token.size() > 512) return std::nullopt;
  std::optional<Session> out;
  // Only the hash of a token is stored, so the lookup hashes the given one. Account and user come
  // from the device row, which means that a session whose device row is gone finds nothing.
  db.query(
      "SELECT d.device_id, d.user_id, d.account_id FROM sessions s JOIN devices d ON d.device_id = s.device_id "
      "WHERE s.token_hash = ?",
      {sha256Hex(token)}, [&](const DbRow& row) { out = Session{row.text(0), row.text(1), row.text(2)}; });
  return out;
}

Session LocalService::Core::requireSession(const httplib::Request& req) {
  if (!req.has_header("authorization")) throw ApiError{401, "invalid_token", "Missing bearer token"};
  auto session = optionalSession(req);
  if (!session) throw ApiError{401, "invalid_token", "Session token is not valid"};
  // Checked on each request, so a block takes effect for tokens issued before it.
  ensureNotBlocked(session->accountId);
  return *session;
}

// An account that does not exist passes as not blocked; callers that need it to exist must check
// that themselves.
void LocalService::Core::ensureNotBlocked(const std::string& accountId) {
  bool blocked = false;
  std::string message;
  db.query("SELECT blocked, block_message FROM accounts WHERE id = ?", {accountId}, [&](const DbRow& row) {
    blocked = row.integer(0) != 0;
    message = row.text(1);
  });
  if (blocked) throw ApiError{403, "account_blocked", message.empty() ? kDefaultBlockMessage : message};
}

// The id is not checked for duplicates, as 16 characters out of 32 allow 2^80 values. The referral
// code has only 8 characters and is drawn again until it is unused.
std::string LocalService::Core::createAccount() {
  const std::string id = "acc_" + toLower(randomText(16, kAlnum));
  std::string referral;
  do {
    referral = randomText(8, kAlnum);
  } while (db.queryInt("SELECT 1 FROM accounts WHERE referral_code = ?", {referral}));
  // The trial starts at once: 3 trial days give an expiry 259200 seconds from now. The cast makes
  // the multiplication 64-bit.
  db.exec(
      "INSERT INTO accounts (id, created_at, subscription_expire_at, referral_code, vpn_secret) "
      "VALUES (?, ?, ?, ?, ?)",
      {id, now(), now() + static_cast<std::int64_t>(options.trialDays) * 86400, referral, randomOpaqueToken()});
  return id;
}

bool LocalService::Core::accountExists(const std::string& accountId) {
  return db.queryInt("SELECT 1 FROM accounts WHERE id = ?", {accountId}).has_value();
}

// An account without identities is anonymous: it can be reached only through a device that is
// already attached.
bool LocalService::Core::accountHasIdentities(const std::string& accountId) {
  return db.queryInt("SELECT COUNT(*) FROM identities WHERE account_id = ?", {accountId}).value_or(0) > 0;
}

std::optional<std::string> LocalService::Core::accountOfDevice(const std::string& deviceId) {
  return db.queryText("SELECT account_id FROM devices WHERE device_id = ?", {deviceId});
}

int LocalService::Core::deviceLimit(const std::string& accountId) {
  auto own = db.queryInt("SELECT device_limit FROM accounts WHERE id = ?", {accountId});
  // The account's own limit wins; the configured default applies when the query gives no value.
  return static_cast<int>(own.value_or(options.defaultDeviceLimit));
}

// Attaches the device to the account and opens a session. The checks come before the transaction,
// so a refused sign-in changes nothing.
SignInResult LocalService::Core::signIn(const std::string& deviceId, const std::string& accountId,
                                        const std::string& provider) {
  ensureNotBlocked(accountId);
  const auto current = accountOfDevice(deviceId);
  // A device already on the account skips the count, so it can sign in again even at the limit.
  // For others a limit of 3 with 3 devices attached refuses the next.
  if (!current || *current != accountId) {
    const auto count = db.queryInt("SELECT COUNT(*) FROM devices WHERE account_id = ?", {accountId}).value_or(0);
    if (count >= deviceLimit(accountId)) {
      throw ApiError{403, "device_limit_reached", "The account has reached its device limit"};
    }
  }
  SignInResult result;
  // The plain token exists only in this result; the database receives its hash, so it cannot be
  // shown again later.
  result.token = randomOpaqueToken();
  db.transaction([&] {
    if (!current) {
      db.exec("INSERT INTO devices (device_id, user_id, account_id, created_at) VALUES (?, ?, ?, ?)",
              {deviceId, "usr_" + toLower(randomText(16, kAlnum)), accountId, now()});
    } else if (*current != accountId) {
      // The device changes hands: its old sessions end, and an old account
      // left without devices and sign-in methods is dropped.
      db.exec("DELETE FROM sessions WHERE device_id = ?", {deviceId});
      // A new user id is drawn, so the id used under the old account does not carry over to the
      // new one.
      db.exec("UPDATE devices SET account_id = ?, user_id = ? WHERE device_id = ?",
              {accountId, "usr_" + toLower(randomText(16, kAlnum)), deviceId});
      // This runs after the update above, so the moved device no longer counts for the old
      // account. A paid intent keeps the account even when nothing else points to it.
      if (!accountHasIdentities(*current) &&
          db.queryInt("SELECT COUNT(*) FROM devices WHERE account_id = ?", {*current}).value_or(0) == 0 &&
          !db.queryInt("SELECT 1 FROM intents WHERE account_id = ? AND status = 'paid'", {*current})) {
        db.exec("DELETE FROM accounts WHERE id = ?", {*current});
      }
    }
    // Earlier sessions of a device that stays on its account remain valid beside the new one.
    db.exec("INSERT INTO sessions (token_hash, device_id, created_at) VALUES (?, ?, ?)",
            {sha256Hex(result.token), deviceId, now()});
    db.exec("UPDATE accounts SET last_auth_provider = ?, last_auth_at = ? WHERE id = ?", {provider, now(), accountId});
  });
  // Read back rather than remembered, because a device that stayed on its account keeps its old
  // user id. The row must exist here, since the transaction inserted or updated it if it was not
  // there already.
  result.userId = *db.queryText("SELECT user_id FROM devices WHERE device_id = ?", {deviceId});
  return result;
}

// Picks the account in order: the one the identity is linked to, else the device's own anonymous
// account, else a new one. The device is not moved here; that is left to signIn.
std::string LocalService::Core::resolveIdentityAccount(const Identity& identity, const std::string& deviceId) {
  const auto linked =
      db.queryText("SELECT account_id FROM identities WHERE provider = ? AND subject = ?", {identity.provider, identity.subject});
  const auto current = accountOfDevice(deviceId);
  const bool currentAnonymous = current && !accountHasIdentities(*current);
  if (linked) {
    // Only a paid anonymous account blocks the switch. An unpaid one may be left behind, and
    // signIn drops it if no other device uses it.
    if (currentAnonymous && *current != *linked &&
        db.queryInt("SELECT 1 FROM intents WHERE account_id = ? AND status = 'paid'", {*current})) {
      // Switching would strand a paid account that has no way to sign in.
      throw ApiError{409, "active_account_switch_forbidden",
                     "This device holds a paid account without sign-in methods"};
    }
    return *linked;
  }
  // The anonymous account takes on the identity, so a user who signs in for the first time keeps
  // the subscription gathered so far.
  if (currentAnonymous) {
    // Checked before linking, so that a refused sign-in does not leave a new identity on a blocked
    // account.
    ensureNotBlocked(*current);
    linkIdentity(*current, identity);
    return *current;
  }
  // Reached when the device is unknown or when its account already has other identities, which
  // must not gain a stranger's sign-in method.
  const std::string account = createAccount();
  linkIdentity(account, identity);
  return account;
}

void LocalService::Core::linkIdentity(const std::string& accountId, const Identity& identity) {
  db.exec(
      "INSERT INTO identities (provider, subject, account_id, alias, display_name, email, linked_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {identity.provider, identity.subject, accountId, identity.alias, identity.displayName, identity.email, now()});
  // The first name and e-mail seen become the profile's own.
  if (!identity.displayName.empty()) {
    // The condition on the column keeps a name that is already set from being replaced by later
    // links.
    db.exec("UPDATE accounts SET name = ? WHERE id = ? AND (name IS NULL OR name = '')", {identity.displayName, accountId});
  }
  if (!identity.email.empty()) {
    db.exec("UPDATE accounts SET email = ? WHERE id = ? AND (email IS NULL OR email = '')", {identity.email, accountId});
  }
}

Json LocalService::Core::authMethods(const std::string& accountId) {
  Json methods = Json::object();
  Json google{{"linked", false}, {"can_unlink", false}};
  Json telegram{{"linked", false}, {"can_unlink", false}};
  int linkedCount = 0;
  db.query("SELECT provider, subject, alias, display_name, email FROM identities WHERE account_id = ?", {accountId},
           [&](const DbRow& row) {
             ++linkedCount;
             if (row.text(0) == "google") {
               google = Json{{"linked", true}, {"can_unlink", false}, {"email", row.text(4)},
                             {"display_name", row.text(3)}};
             } else {
               telegram = Json{{"linked", true},     {"can_unlink", false},
                               {"telegram_id", row.text(1)}, {"alias", row.text(2)},
                               {"display_name", row.text(3)}};
             }
           });
  // With a single method neither may be unlinked, because the account would be left without a way
  // to sign in.
  if (linkedCount >= 2) {
    google["can_unlink"] = true;
    telegram["can_unlink"] = true;
  }
  // Deletion can be confirmed only through a method that is linked; an anonymous account gets an
  // empty list.
  Json reauth = Json::array();
  if (google["linked"].get<bool>()) reauth.push_back("google");
  if (telegram["linked"].get<bool>()) reauth.push_back("telegram");
  const auto lastProvider = db.queryText("SELECT last_auth_provider FROM accounts WHERE id = ?", {accountId});
  return Json{{"account_id", accountId},
              {"methods", Json{{"google", google}, {"telegram", telegram}}},
              {"delete_reauth_methods", reauth},
              {"last_auth_provider", lastProvider ? Json(*lastProvider) : Json(nullptr)},
              {"linked_methods_count", linkedCount}};
}

void LocalService::Core::extendSubscription(const std::string& accountId, std::int64_t days) {
  // Days are added to whichever is later, the current expiry or now. With 6 days left, 30 more
  // give 36; an expired subscription gets the full 30 from today.
  db.exec("UPDATE accounts SET subscription_expire_at = MAX(subscription_expire_at, ?) + ? WHERE id = ?",
          {now(), days * 86400, accountId});
}

// Settles a checkout intent as paid or canceled. Repeated notices are harmless, since only a
// pending intent is changed and later calls return without an error.
void LocalService::Core::markIntent(const std::string& intentId, bool paid) {
  std::string account, status, promo;
  std::int64_t days = 0;
  db.query("SELECT account_id, status, days, promo_code FROM intents WHERE id = ?", {intentId}, [&](const DbRow& row) {
    account = row.text(0);
    status = row.text(1);
    days = row.integer(2);
    promo = row.text(3);
  });
  // The account text stays empty only when no usable row was read, so it serves as the "not found"
  // mark.
  if (account.empty()) throw ApiError{404, "intent_not_found", "Checkout intent not found"};
  if (status != "pending") return;  // settled once; later calls change nothing
  // Status, added days, promo use and referral rewards belong together: if one step throws, the
  // intent stays pending and can be settled again.
  db.transaction([&] {
    if (!paid) {
      db.exec("UPDATE intents SET status = 'canceled', provider_status = 'canceled' WHERE id = ?", {intentId});
      // Leaves only the lambda, so the cancellation is still committed.
      return;
    }
    db.exec("UPDATE intents SET status = 'paid', provider_status = 'succeeded' WHERE id = ?", {intentId});
    extendSubscription(account, days);
    if (!promo.empty()) {
      // The discount counts as used only on payment; a canceled checkout leaves it available.
      db.exec("UPDATE promo_activations SET discount_consumed = 1 WHERE account_id = ? AND code = ?", {account, promo});
    }
    // The first paid subscription of an invited account rewards both sides.
    std::string inviter;
    // Starts as true so that no reward is given when the account row is not found.
    bool rewarded = true;
    db.query("SELECT referred_by, referral_rewarded FROM accounts WHERE id = ?", {account}, [&](const DbRow& row) {
      inviter = row.text(0);
      rewarded = row.integer(1) != 0;
    });
    // The inviter is looked up because accounts can be deleted after their code was used.
    if (!inviter.empty() && !rewarded && accountExists(inviter)) {
      const Json referral = setting("referral", Json::object());
      // These days come on top of the purchase added above: 30 bought days and the default bonus
      // of 7 give 37.
      extendSubscription(account, referral.value("invited_bonus_days", 7));
      extendSubscription(inviter, referral.value("inviter_bonus_days", 7));
      // Set in the same transaction as the rewards, so a later payment by this account does not
      // grant them again.
      db.exec("UPDATE accounts SET referral_rewarded = 1 WHERE id = ?", {account});
    }
  });
}

Json LocalService::Core::profile(const Session& session) {
  Json out;
  db.query(
      "SELECT display_name, name, email, picture_url, last_auth_provider, last_auth_at, subscription_expire_at "
      "FROM accounts WHERE id = ?",
      {session.accountId}, [&](const DbRow& row) {
        // NULL and an empty string both become JSON null, so clients have one form of "not set" to
        // handle.
        auto textOrNull = [&](int c) { return row.isNull(c) || row.text(c).empty() ? Json(nullptr) : Json(row.text(c)); };
        // The method linked first counts as the account's provider; equal times are decided by
        // name so that the answer stays stable. An account without identities reports "device".
        const auto firstProvider = db.queryText(
            "SELECT provider FROM identities WHERE account_id = ? ORDER BY linked_at, provider LIMIT 1",
            {session.accountId});
        out = Json{{"id", session.userId},
                   {"device_id", session.deviceId},
                   {"email", textOrNull(2)},
                   {"display_name", textOrNull(0)},
                   {"can_set_display_name", true},
                   {"name", textOrNull(1)},
                   {"picture_url", textOrNull(3)},
                   {"auth_provider", firstProvider.value_or("device")},
                   {"last_auth_provider", textOrNull(4)},
                   {"last_auth_at", row.isNull(5) ? Json(nullptr) : Json(isoUtc(row.integer(5)))},
                   {"account_id", session.accountId},
                   {"devices_count", 0},
                   {"subscription_expire_at", isoUtc(row.integer(6))}};
      });
  // Replaces the 0 set above. Without an account row, out is still null here and becomes an object
  // holding this field alone.
  out["devices_count"] =
      db.queryInt("SELECT COUNT(*) FROM devices WHERE account_id = ?", {session.accountId}).value_or(0);
  return out;
}

std::string LocalService::Core::issueGoogleIdToken(const std::string& email, const std::string& name) {
  const std::string token = randomOpaqueToken();
  // The subject is derived from the lowercased e-mail, so repeated tokens for one address, in
  // whatever letter case, lead to the same identity and account.
  const std::string subject = "g" + sha256Hex(toLower(email)).substr(0, 20);
  db.exec("INSERT INTO google_tokens (token_hash, subject, email, name, expires_at) VALUES (?, ?, ?, ?, ?)",
          {sha256Hex(token), subject, email, name, now() + options.idTokenTtlSeconds});
  return token;
}

// An unknown token and an expired one both give nullopt. Expiry is exact: with expires_at 1000 the
// token works at 999 and no longer at 1000.
std::optional<Identity> LocalService::Core::googleIdentity(const std::string& idToken) {
  std::optional<Identity> out;
  db.query("SELECT subject, email, name, expires_at FROM google_tokens WHERE token_hash = ?", {sha256Hex(idToken)},
           [&](const DbRow& row) {
             if (row.integer(3) > now()) out = Identity{"google", row.text(0), "", row.text(2), row.text(1)};
           });
  return out;
}

// Creates a one-time code for the bot link. The caller gets the plain code, while the database
// holds its hash, which confirmTelegramChallenge uses to find the row.
Json LocalService::Core::startTelegramChallenge(const std::string& purpose, const std::string& deviceId,
                                                const std::string& accountId) {
  if (!telegramEnabled()) {
    throw ApiError{503, "telegram_auth_not_configured", "Messenger sign-in is not configured"};
  }
  const std::string code = randomText(24, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  const std::int64_t expires = now() + options.challengeTtlSeconds;
  // Missing ids are stored as NULL, so they cannot be taken for a device or account whose id is an
  // empty string.
  db.exec(
      "INSERT INTO challenges (code_hash, purpose, device_id, account_id, created_at, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {sha256Hex(code), purpose, deviceId.empty() ? DbValue(nullptr) : DbValue(deviceId),
       accountId.empty() ? DbValue(nullptr) : DbValue(accountId), now(), expires});
  return Json{{"code", code},
              {"bot_link", baseUrl + "/tg/" + options.botName + "?start=" + code},
              {"expires_at", isoUtc(expires)}};
}

std::string LocalService::Core::confirmTelegramChallenge(const std::string& code, const std::string& telegramId,
                                                         const std::string& alias, const std::string& displayName) {
  std::string purpose;
  std::int64_t expires = 0;
  db.query("SELECT purpose, expires_at FROM challenges WHERE code_hash = ?", {sha256Hex(code)}, [&](const DbRow& row) {
    purpose = row.text(0);
    expires = row.integer(1);
  });
  // The purpose doubles as the "found" mark, so challenges must be created with a purpose that is
  // not empty.
  if (purpose.empty()) throw ApiError{404, "challenge_not_found", "Challenge not found"};
  if (expires <= now()) throw ApiError{410, "challenge_expired", "Challenge has expired"};
  // Confirmation only records who answered; no account is linked and no session is opened here.
  // The returned purpose tells the caller what the challenge was for.
  db.exec(
      "UPDATE challenges SET confirmed_at = ?, telegram_id = ?, telegram_alias = ?, telegram_name = ? "
      "WHERE code_hash = ?",
      {now(), telegramId, alias, displayName, sha256Hex(code)});
  return purpose;
}

// ---------------------------------------------------------------- service

LocalService::LocalService(ServiceOptions options) {
  // Checked before the Core is built, so a refused address does not create or migrate a database.
  if (!isLoopbackAddress(options.bindAddress)) {
    throw std::runtime_error("the local service listens on loopback addresses only");
  }
  // A fixed IPv4 address is used because "localhost" may also resolve to ::1, and then the base
  // URL could name another address than the bound one.
  if (options.bindAddress == "localhost") options.bindAddress = "127.0.0.1";
  core_ = std::make_unique<Core>(std::move(options));
  auto& server = core_->server;
  // The handlers capture this raw pointer instead of options, which has been moved from. The Core
  // lives on the heap, so its address holds while the service exists.
  Core* core = core_.get();
  // A declared body over the limit is refused before any of it is read and
  // its connection closed (GuardedServer); a body without a declared length
  // is cut off at the limit by the server itself.
  server.set_payload_max_length(core->options.maxBodyBytes);
  server.set_read_timeout(10, 0);
  // Runs before the body is read. Returning Handled ends the routing, so the client gets this JSON
  // answer without its upload being taken in.
  server.set_pre_routing_handler([core](const httplib::Request& req, httplib::Response& res) {
    if (!core->server.declaresOversizedBody(req)) return httplib::Server::HandlerResponse::Unhandled;
    sendJson(res, Json{{"error", "payload_too_large"}, {"message", "Request body is too large"}}, 400);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_logger([core](const httplib::Request& req, const httplib::Response& res) {
    // The path only: queries may carry codes and are never written out.
    // Control characters are escaped so that a request cannot forge lines.
    core->log("[local-service] " + logSafe(req.method) + " " + logSafe(req.path) + " " + std::to_string(res.status));
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // An error that a handler has already described keeps its body; only bare statuses from
    // httplib are filled in.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    // The library's 413 is turned into the same 400 answer that wrap and the pre-routing handler
    // give, so clients see one form whichever check catches the size.
    if (res.status == 413) {
      res.status = 400;
      sendJson(res, Json{{"error", "payload_too_large"}, {"message", "Request body is too large"}}, 400);
    } else if (res.status == 404) {
      sendJson(res, Json{{"error", "not_found"}, {"message", "No such endpoint"}}, 404);
    } else {
      // The status becomes part of the code, for example "http_405".
      sendJson(res, Json{{"error", "http_" + std::to_string(res.status)}, {"message", "Request failed"}}, res.status);
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  // wrap already answers everything derived from std::exception, so this is left for other thrown
  // types and for code outside wrap.
  server.set_exception_handler([core](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    core->log("[local-service] internal error");
    sendJson(res, Json{{"error", "internal_error"}, {"message", "Internal error"}}, 500);
  });
  registerAuthRoutes(*core);
  registerAccountRoutes(*core);
  registerCatalogRoutes(*core);
  registerPageRoutes(*core);
  // When the option is off these paths are not registered at all and answer like any unknown
  // endpoint.
  if (core->options.devEndpoints) registerDevRoutes(*core);
}

// The thread must be joined before the Core goes: it uses the server, and destroying a joinable
// std::thread ends the program.
LocalService::~LocalService() { stop(); }

// Port 0 lets the system choose a free port, which is returned. Binding happens on the calling
// thread, so a failure reaches the caller as an exception.
int LocalService::start(int port) {
  auto& c = *core_;
  if (port < 0 || port > 65535) throw std::runtime_error("port out of range");
  if (port == 0) {
    c.port = c.server.bindToAnyPort(c.options.bindAddress);
    if (c.port <= 0) throw std::runtime_error("cannot bind " + c.options.bindAddress);
  } else {
    if (!c.server.bindToPort(c.options.bindAddress, port)) {
      throw std::runtime_error("cannot bind " + c.options.bindAddress + ":" + std::to_string(port));
    }
    c.port = port;
  }
  // An IPv6 address needs brackets in a URL, or its colons would be read as the start of the port.
  const std::string host = c.options.bindAddress == "::1" ? "[::1]" : c.options.bindAddress;
  // Set before the thread starts, because handlers build links from it.
  c.baseUrl = "http://" + host + ":" + std::to_string(c.port);
  c.thread = std::thread([&c] { c.server.listen_after_bind(); });
  // stop() only reaches a server that already runs.
  while (!c.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return c.port;
}

// Can be called again without effect, since the thread is no longer joinable after the first call.
// The join returns once the accept loop has ended.
void LocalService::stop() {
  if (!core_) return;
  if (core_->thread.joinable()) {
    core_->server.stop();
    core_->thread.join();
  }
}

// Blocks until the server ends. It joins the thread itself, so a later stop finds nothing left to
// do.
void LocalService::wait() {
  if (core_->thread.joinable()) core_->thread.join();
}

int LocalService::port() const { return core_->port; }
std::string LocalService::baseUrl() const { return core_->baseUrl; }

}  // namespace tarlix::local
