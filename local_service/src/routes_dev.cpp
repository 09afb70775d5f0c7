// Development endpoints: inspect and adjust the stored data from tests and
// scripts. Registered only when enabled, answered only to loopback clients.
#include <algorithm>
#include <limits>

#include "core.h"
#include "util.h"

namespace tarlix::local {

namespace {

// The account named by "account_id", or by "device_id" through its device.
std::string accountFrom(LocalService::Core& c, const Json& body) {
  // An empty account_id counts as absent and falls through to device_id. When both are given,
  // account_id wins, and an unknown one answers 404 without trying the device.
  if (auto id = optString(body, "account_id", "invalid_account_id", 64); id && !id->empty()) {
    if (!c.accountExists(*id)) throw ApiError{404, "account_not_found", "No such account"};
    return *id;
  }
  // An empty device_id is skipped in the same way, so a body with both fields blank ends in the
  // 400 below rather than in a lookup. A device that no account holds gives the same 404 code as
  // an unknown account.
  if (auto device = optString(body, "device_id", "invalid_device_id", 128); device && !device->empty()) {
    if (auto account = c.accountOfDevice(*device)) return *account;
    throw ApiError{404, "account_not_found", "No account holds this device"};
  }
  throw ApiError{400, "invalid_account_id", "account_id or device_id is required"};
}

// Takes raw JSON instead of a string so callers can pass list elements unchecked. The is_string
// test comes first because get<std::string>() throws nlohmann's own type error on a number or
// object, which would bypass the ApiError of the callers.
bool isKnownProtocol(const Json& v) {
  // Bound once so that begin and end come from the same container.
  const auto& ids = knownProtocols();
  return v.is_string() && std::find(ids.begin(), ids.end(), v.get<std::string>()) != ids.end();
}

// Checks a list without changing it; key serves only the error text. An empty list passes, and so
// do repeated ids, so readers of the setting must cope with both.
void requireProtocolList(const Json& v, const char* key) {
  if (!v.is_array()) throw ApiError{400, "invalid_setting", std::string(key) + " must be a list"};
  for (const auto& p : v) {
    if (!isKnownProtocol(p)) throw ApiError{400, "invalid_setting", std::string(key) + " holds an unknown protocol"};
  }
}

// Builds a new object from checked entries instead of passing v through. The first bad entry
// throws, so no partly checked config gets back to the caller. Keys that are left out stay out of
// the result: defaults are filled in only inside early_exit entries.
Json validatedConfig(const Json& v) {
  if (!v.is_object()) throw ApiError{400, "invalid_setting", "config must be an object"};
  Json out = Json::object();
  for (const auto& [key, value] : v.items()) {
    // Null is refused before the branches because some of them dereference the result of an opt
    // helper directly. With the key present and not null, those helpers have a value to return or
    // a type or range error to throw.
    if (value.is_null()) throw ApiError{400, "invalid_setting", "config." + key + " must not be null"};
    if (key == "mock") {
      // Called only for its type check, which throws on a non-boolean; the original JSON value is
      // then stored. The helpers look a member up by name, hence v and not value.
      optBool(v, "mock", "invalid_setting");
      out[key] = value;
    } else if (key == "protocols" || key == "mock_protocols") {
      requireProtocolList(value, key.c_str());
      out[key] = value;
    } else if (key == "early_exit") {
      if (!value.is_object()) throw ApiError{400, "invalid_setting", "early_exit must be an object"};
      Json exits = Json::object();
      for (const auto& [protocol, e] : value.items()) {
        // The protocol id is an object key here, so it is wrapped in Json to reuse the check
        // written for list elements.
        if (!isKnownProtocol(Json(protocol)) || !e.is_object()) {
          throw ApiError{400, "invalid_setting", "early_exit entries are protocol ids with objects"};
        }
        // An entry may be empty: {} for a known protocol is stored as exit_after_ms 300 and
        // exit_code 3. Given values must lie within 0 to 600000 and 0 to 255, and the defaults are
        // written out so the stored setting is complete.
        exits[protocol] = Json{{"exit_after_ms", optInt(e, "exit_after_ms", "invalid_setting", 0, 600000).value_or(300)},
                               {"exit_code", optInt(e, "exit_code", "invalid_setting", 0, 255).value_or(3)}};
      }
      out[key] = exits;
    } else if (key == "log_lines_per_second") {
      out[key] = *optInt(v, "log_lines_per_second", "invalid_setting", 0, 1000000);
    } else {
      // Unknown keys are refused, so a misspelt name gives a 400 instead of being stored and
      // having no effect. A new config key needs its own branch above.
      throw ApiError{400, "invalid_setting", "Unknown config key " + key};
    }
  }
  return out;
}

// Works like validatedConfig: a null, an unknown key or a wrong type throws, and only the given
// keys appear in the result. No field is required, so {} is valid and stores an empty update.
Json validatedUpdate(const Json& v) {
  if (!v.is_object()) throw ApiError{400, "invalid_setting", "update must be an object"};
  Json out = Json::object();
  for (const auto& [key, value] : v.items()) {
    if (value.is_null()) throw ApiError{400, "invalid_setting", "update." + key + " must not be null"};
    if (key == "enabled" || key == "force") {
      // The key from the loop is passed back to the helper, which reads the same member of v
      // again. One branch can therefore serve several keys of the same type.
      out[key] = *optBool(v, key.c_str(), "invalid_setting");
    } else if (key == "latest_build" || key == "min_supported_build" || key == "prompt_nonce") {
      // Negative numbers are refused here, unlike for size below, which takes the full 64-bit
      // range.
      out[key] = *optInt(v, key.c_str(), "invalid_setting", 0, 1000000000);
    } else if (key == "latest_version" || key == "title" || key == "message" || key == "download_url") {
      out[key] = optString(v, key.c_str(), "invalid_setting", 1024).value_or("");
    } else if (key == "size") {
      // Announced as set, unusable values included, so clients can be tried
      // with them.
      out[key] = *optInt(v, key.c_str(), "invalid_setting", std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max());
    } else {
      throw ApiError{400, "invalid_setting", "Unknown update key " + key};
    }
  }
  return out;
}

}  // namespace

// The handlers keep the pointer c after this function has returned, so core must stay alive at the
// same address for as long as its server answers requests. Handlers report bad input by throwing
// ApiError and catch nothing themselves; each one is passed through core.wrap.
void registerDevRoutes(LocalService::Core& core) {
  using Kind = LocalService::Core::Kind;
  auto& s = core.server;
  auto* c = &core;

  s.Get("/dev/client-errors", core.wrap(Kind::Dev, [c](const httplib::Request& req, httplib::Response& res) {
    // httplib gives an empty string when the parameter is missing, and the query below reads that
    // as no filter.
    const std::string code = req.get_param_value("code");
    Json list = Json::array();
    // The code is bound twice: the first placeholder switches the filter off when it is empty, the
    // second compares. With ?code=invalid_form only rows of that code return; without the
    // parameter every row does. Ordering by id keeps the list stable between calls.
    c->db.query(
        "SELECT id, created_at, account_id, device_id, code, message, source, context FROM client_errors "
        "WHERE ? = '' OR code = ? ORDER BY id",
        {code, code}, [&](const DbRow& row) {
          // Turns a NULL column into JSON null, so that a missing value can be told from an empty
          // text. The columns id, created_at and code are read directly, without this test.
          auto t = [&](int i) { return row.isNull(i) ? Json(nullptr) : Json(row.text(i)); };
          list.push_back(Json{{"id", row.integer(0)}, {"created_at", isoUtc(row.integer(1))}, {"account_id", t(2)},
                              {"device_id", t(3)}, {"code", row.text(4)}, {"message", t(5)}, {"source", t(6)},
                              {"context", t(7)}});
        });
    sendJson(res, list);
  }));

  s.Delete("/dev/client-errors", core.wrap(Kind::Dev, [c](const httplib::Request&, httplib::Response& res) {
    // Removes every stored error; the code filter of the GET route has no counterpart here.
    c->db.exec("DELETE FROM client_errors");
    sendJson(res, Json{{"ok", true}});
  }));

  s.Get("/dev/accounts", core.wrap(Kind::Dev, [c](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    c->db.query(
        "SELECT id, blocked, device_limit, subscription_expire_at, referral_code, referred_by FROM accounts "
        "ORDER BY created_at, id",
        {}, [&](const DbRow& row) {
          // Column numbers follow the order of the SELECT list, so a column added in the middle
          // shifts every index after it. A NULL device_limit is reported as null, which differs
          // from a limit of 0.
          list.push_back(Json{{"id", row.text(0)},
                              {"blocked", row.integer(1) != 0},
                              {"device_limit", row.isNull(2) ? Json(nullptr) : Json(row.integer(2))},
                              {"subscription_expire_at", isoUtc(row.integer(3))},
                              {"referral_code", row.text(4)},
                              {"referred_by", row.isNull(5) ? Json(nullptr) : Json(row.text(5))}});
        });
    // Devices and methods are added in a second pass, once the accounts query has finished, so no
    // query runs inside another one's row callback. This costs two more queries per account.
    for (auto& account : list) {
      // Copied to a string because it is bound as a parameter in both queries while the account
      // object is changed afterwards.
      const std::string id = account["id"];
      Json devices = Json::array(), methods = Json::array();
      c->db.query("SELECT device_id FROM devices WHERE account_id = ? ORDER BY created_at", {id},
                  [&](const DbRow& row) { devices.push_back(row.text(0)); });
      c->db.query("SELECT provider FROM identities WHERE account_id = ? ORDER BY provider", {id},
                  [&](const DbRow& row) { methods.push_back(row.text(0)); });
      account["devices"] = devices;
      account["methods"] = methods;
    }
    sendJson(res, list);
  }));

  s.Post("/dev/accounts/block", core.wrap(Kind::Dev, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string account = accountFrom(*c, body);
    // Left out, blocked means true: a body with only an account id blocks that account, and
    // unblocking needs an explicit false.
    const bool blocked = optBool(body, "blocked", "invalid_blocked").value_or(true);
    const auto message = optString(body, "message", "invalid_message", 512);
    // Both columns are written on every call. A missing or empty message stores NULL, so repeating
    // a block without a message, or unblocking without one, clears the earlier text.
    c->db.exec("UPDATE accounts SET blocked = ?, block_message = ? WHERE id = ?",
               {std::int64_t{blocked ? 1 : 0}, message && !message->empty() ? DbValue(*message) : DbValue(nullptr), account});
    sendJson(res, Json{{"ok", true}, {"account_id", account}, {"blocked", blocked}});
  }));

  s.Post("/dev/accounts/subscription", core.wrap(Kind::Dev, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string account = accountFrom(*c, body);
    std::int64_t expires;
    // days wins when both fields are present. It counts from now, not from the current expiry, so
    // a repeated call does not add up: 30 gives now + 2592000 seconds. Zero expires the
    // subscription now and a negative number puts the expiry in the past. The 64-bit result
    // matters, as 36500 days are 3153600000 seconds.
    if (auto days = optInt(body, "days", "invalid_days", -36500, 36500)) {
      expires = c->now() + *days * 86400;
    } else if (auto at = optString(body, "expire_at", "invalid_expire_at", 64)) {
      // Text that does not parse is answered with 400 before the update, so the stored expiry
      // stays as it was.
      auto parsed = parseIsoUtc(*at);
      if (!parsed) throw ApiError{400, "invalid_expire_at", "expire_at must be an ISO 8601 UTC time"};
      expires = *parsed;
    } else {
      throw ApiError{400, "invalid_days", "days or expire_at is required"};
    }
    c->db.exec("UPDATE accounts SET subscription_expire_at = ? WHERE id = ?", {expires, account});
    sendJson(res, Json{{"ok", true}, {"account_id", account}, {"subscription_expire_at", isoUtc(expires)}});
  }));

  s.Post("/dev/accounts/device-limit", core.wrap(Kind::Dev, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string account = accountFrom(*c, body);
    const auto limit = optInt(body, "device_limit", "invalid_device_limit", 0, 1000);
    // Tests whether a value was given, not whether it is nonzero, so a limit of 0 is accepted and
    // stored. The route always writes a number and cannot put back the NULL that the account list
    // shows as null.
    if (!limit) throw ApiError{400, "invalid_device_limit", "device_limit is required"};
    c->db.exec("UPDATE accounts SET device_limit = ? WHERE id = ?", {*limit, account});
    sendJson(res, Json{{"ok", true}, {"account_id", account}, {"device_limit", *limit}});
  }));

  s.Post("/dev/telegram/confirm", core.wrap(Kind::Dev, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string code = reqString(body, "code", "invalid_code", 128);
    const std::string telegramId = reqString(body, "telegram_id", "invalid_telegram_id", 15);
    // Refuses signs, spaces and letters, so "+7" or "12a" answers 400 before the challenge is
    // touched.
    if (telegramId.find_first_not_of("0123456789") != std::string::npos) {
      throw ApiError{400, "invalid_telegram_id", "telegram_id must be digits"};
    }
    // The same call that the bot page makes when its form is posted, so tests can confirm a
    // challenge without a browser. The returned purpose tells the script which kind of challenge
    // it confirmed.
    const std::string purpose = c->confirmTelegramChallenge(
        code, telegramId, optString(body, "alias", "invalid_alias", 64).value_or(""),
        optString(body, "display_name", "invalid_display_name", 64).value_or(""));
    sendJson(res, Json{{"ok", true}, {"purpose", purpose}});
  }));

  s.Post("/dev/google/id-token", core.wrap(Kind::Dev, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string email = toLower(reqString(body, "email", "invalid_email", 254));
    if (email.find('@') == std::string::npos || email.find_first_of(" \t<>\"") != std::string::npos) {
      throw ApiError{400, "invalid_email", "email is not valid"};
    }
    const std::string name = optString(body, "name", "invalid_name", 64).value_or("");
    sendJson(res, Json{{"id_token", c->issueGoogleIdToken(email, name)}});
  }));

  s.Post("/dev/servers/enabled", core.wrap(Kind::Dev, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string id = reqString(body, "id", "invalid_server_id", 128);
    // Defaults to true, so a body with only an id switches the server on.
    const bool enabled = optBool(body, "enabled", "invalid_enabled").value_or(true);
    c->db.exec("UPDATE servers SET enabled = ? WHERE id = ?", {std::int64_t{enabled ? 1 : 0}, id});
    // changes() reports on the UPDATE just above, so no other statement may come between them. No
    // row changed means that the id is unknown.
    if (c->db.changes() == 0) throw ApiError{404, "server_not_found", "No such server"};
    sendJson(res, Json{{"ok", true}, {"id", id}, {"enabled", enabled}});
  }));

  s.Get("/dev/settings", core.wrap(Kind::Dev, [c](const httplib::Request&, httplib::Response& res) {
    // The first three values come from accessors of the core, while the rest are the stored
    // objects, or {} where nothing has been stored yet.
    sendJson(res, Json{{"telegram_enabled", c->telegramEnabled()},
                       {"pay_mode", c->payMode()},
                       {"update_enabled", c->updateEnabled()},
                       {"update", c->setting("update", Json::object())},
                       {"config", c->setting("config", Json::object())},
                       {"referral", c->setting("referral", Json::object())},
                       {"throttle", c->setting("throttle", Json::object())},
                       {"faults", c->setting("faults", Json::object())}});
  }));

  // Each given key replaces its stored value; other keys stay.
  s.Post("/dev/settings", core.wrap(Kind::Dev, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    // Checked values are gathered here first and written only after the loop. One bad key
    // therefore rejects the whole request and leaves the settings as they were, even if valid keys
    // came before it.
    Json accepted = Json::object();
    for (const auto& [key, value] : body.items()) {
      if (value.is_null()) throw ApiError{400, "invalid_setting", key + " must not be null"};
    if (key == "telegram_enabled") {
        accepted[key] = *optBool(body, "telegram_enabled", "invalid_setting");
      } else if (key == "pay_mode") {
        // Comparing JSON with a text is false for any other type, so a number or object is refused
        // here without a separate type check.
        if (value != "mock" && value != "page") throw ApiError{400, "invalid_setting", "pay_mode is mock or page"};
        accepted[key] = value;
      } else if (key == "update") {
        // The object is replaced as a whole, not merged: posting {"size": 5} after {"enabled":
        // true} leaves only size. The same holds for config, throttle and faults, and an empty
        // object clears them.
        accepted[key] = validatedUpdate(value);
      } else if (key == "config") {
        accepted[key] = validatedConfig(value);
      } else if (key == "throttle") {
        // {"/path": count}: the next `count` requests to the path answer 429.
        if (!value.is_object()) throw ApiError{400, "invalid_setting", "throttle must be an object"};
        Json counts = Json::object();
        for (const auto& [path, count] : value.items()) {
          // The empty test must come first, since front() on an empty string is undefined.
          if (path.empty() || path.front() != '/' || path.size() > 128) {
            throw ApiError{400, "invalid_setting", "throttle keys are request paths"};
          }
          counts[path] = optInt(value, path.c_str(), "invalid_setting", 0, 1000).value_or(0);
        }
        accepted[key] = counts;
      } else if (key == "faults") {
        // {"/path": {"status": N, "error": code, "message": text, "count": N}}:
        // the next `count` API requests to the path answer that error.
        if (!value.is_object()) throw ApiError{400, "invalid_setting", "faults must be an object"};
        Json faults = Json::object();
        for (const auto& [path, fault] : value.items()) {
          if (path.empty() || path.front() != '/' || path.size() > 128 || !fault.is_object()) {
            throw ApiError{400, "invalid_setting", "faults map request paths to objects"};
          }
          // A missing or non-string error or message takes its default, while a status or count
          // goes through optInt and its range check.
          const std::string code = fault.contains("error") && fault["error"].is_string()
                                       ? fault["error"].get<std::string>() : std::string("internal_error");
          const std::string message = fault.contains("message") && fault["message"].is_string()
                                          ? fault["message"].get<std::string>() : std::string("Injected failure");
          if (code.empty() || code.size() > 64 || message.size() > 256) {
            throw ApiError{400, "invalid_setting", "fault error or message too long"};
          }
          // An empty object for a path is a complete fault: status 500, "internal_error",
          // "Injected failure", count 1. Statuses outside 400 to 599 are refused, so an injected
          // answer is always an error.
          faults[path] = Json{{"status", optInt(fault, "status", "invalid_setting", 400, 599).value_or(500)},
                              {"error", code},
                              {"message", message},
                              {"count", optInt(fault, "count", "invalid_setting", 0, 1000).value_or(1)}};
        }
        accepted[key] = faults;
      } else if (key == "referral") {
        if (!value.is_object()) throw ApiError{400, "invalid_setting", "referral must be an object"};
        // Both values are written every time, so one left out goes back to 7 instead of keeping
        // its stored number: {"inviter_bonus_days": 3} stores 3 and 7.
        accepted[key] = Json{
            {"inviter_bonus_days", optInt(value, "inviter_bonus_days", "invalid_setting", 0, 3650).value_or(7)},
            {"invited_bonus_days", optInt(value, "invited_bonus_days", "invalid_setting", 0, 3650).value_or(7)}};
      } else {
        throw ApiError{400, "invalid_setting", "Unknown setting " + key};
      }
    }
    // Reached only when every key has passed its check.
    for (const auto& [key, value] : accepted.items()) c->setSetting(key, value);
    sendJson(res, Json{{"ok", true}});
  }));
}

}  // namespace tarlix::local
