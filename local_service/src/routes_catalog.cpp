// Servers and connection configs, plans, checkout, promo codes, referral
// programme, application update and client error reports.
#include "core.h"
#include "util.h"

#include <filesystem>
#include <system_error>

namespace tarlix::local {

namespace {

// Error reports need no session, so anyone on the machine can send them:
// each is capped and only the newest are kept.
constexpr std::size_t kClientErrorMaxBytes = 16 * 1024;
// Applies to message and to context separately. Two ASCII texts of 8,192 characters would already
// fill the 16,384-byte body limit, so both cannot be at their maximum in one report.
constexpr std::size_t kClientErrorTextChars = 8 * 1024;
// Counted in row ids, not in time: the report route deletes older ids after each insert.
constexpr std::int64_t kClientErrorsKept = 1000;

// The order is a contract with readServer, which reads the columns by position; change both
// together.
const char* kServerColumns = "id, name, node_name, country, ip, port, protocol, load";

// The indexes follow kServerColumns while the arguments follow the fields of ServerRow, which is
// why column 6, the protocol, comes before column 5, the port. Swapping them to look tidy would
// mix up the values.
ServerRow readServer(const DbRow& row) {
  return ServerRow{row.text(0), row.text(1), row.text(2), row.text(3),
                   row.text(4), row.text(6), row.integer(5), row.real(7)};
}

// An empty name or node_name becomes JSON null, so a client can tell "not set" by one test instead
// of also checking for an empty string.
Json serverJson(const ServerRow& s) {
  return Json{{"id", s.id},
              {"name", s.name.empty() ? Json(nullptr) : Json(s.name)},
              {"node_name", s.nodeName.empty() ? Json(nullptr) : Json(s.nodeName)},
              {"country", s.country},
              {"ip", s.ip},
              {"port", s.port},
              {"protocol", s.protocol},
              {"load", s.load}};
}

// Every id other than the first two gets the last label, so a new protocol needs its own branch
// here or it is shown as Shadowsocks 2022.
const char* protocolLabel(const std::string& id) {
  if (id == "vless-reality") return "VLESS Reality";
  if (id == "hysteria2") return "Hysteria2";
  return "Shadowsocks 2022";
}

struct ActivePromo {
  std::string code, name;
  std::int64_t percent = 0;
  std::int64_t activatedAt = 0;
};

// The account's discount promo that has not been spent on a payment yet.
std::optional<ActivePromo> activePromo(LocalService::Core& c, const std::string& accountId) {
  // Stays empty when no discount is waiting. Promos that give only bonus days are left out twice:
  // their percent is 0 and their activation is stored as consumed. If several rows match, the
  // newest activation wins.
  std::optional<ActivePromo> out;
  c.db.query(
      "SELECT p.code, p.name, p.discount_percent, a.activated_at FROM promo_activations a "
      "JOIN promos p ON p.code = a.code WHERE a.account_id = ? AND a.discount_consumed = 0 "
      "AND p.discount_percent > 0 ORDER BY a.activated_at DESC LIMIT 1",
      {accountId}, [&](const DbRow& row) { out = ActivePromo{row.text(0), row.text(1), row.integer(2), row.integer(3)}; });
  return out;
}

// Expects the columns code, name, days, price_cents, currency in this order; the plan list, the
// offers and the checkout all select them so. Without a promo both prices are equal and the
// discount fields are absent.
Json planJson(const DbRow& row, const std::optional<ActivePromo>& promo) {
  const std::int64_t base = row.integer(3);
  Json plan{{"code", row.text(0)}, {"name", row.text(1)}, {"days", row.integer(2)}, {"price_cents", base},
            {"base_price_cents", base}, {"currency", row.text(4)}};
  if (promo) {
    // Multiplies before dividing, as integer division of the percentage alone would give 0. The
    // result is cut down to whole cents: 999 with 15 percent off is 999 * 85 / 100 = 849.
    plan["price_cents"] = base * (100 - promo->percent) / 100;
    plan["discount_percent"] = promo->percent;
    plan["promo_code"] = promo->code;
  }
  return plan;
}

}  // namespace

// Offers, checkout and promo activation all rely on activePromo, so a change to what counts as an
// unspent discount affects the prices shown, the amount charged and whether another code is
// accepted.
void registerCatalogRoutes(LocalService::Core& core) {
  using Kind = LocalService::Core::Kind;
  auto& s = core.server;
  auto* c = &core;

  s.Get("/servers", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    // The session itself is not used; the call is there to refuse requests that have none.
    c->requireSession(req);
    Json list = Json::array();
    c->db.query(std::string("SELECT ") + kServerColumns + " FROM servers WHERE enabled = 1 ORDER BY sort, id", {},
                [&](const DbRow& row) { list.push_back(serverJson(readServer(row))); });
    sendJson(res, list);
  }));

  s.Post("/get-config", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const Json body = LocalService::Core::body(req);
    const auto serverId = optString(body, "server_id", "invalid_server_id", 128);
    const auto country = optString(body, "country", "invalid_country", 64);
    // This field and the platform are only validated; neither influences the choice of server or
    // the configuration.
    optString(body, "device_id", "invalid_device_id", 128);
    optString(body, "platform", "invalid_platform", 32);
    const bool mockRequested = optBool(body, "mock", "invalid_mock").value_or(false);

    std::optional<ServerRow> server;
    // Ends with a WHERE clause and a space, so each branch below can append either a further AND
    // or its ORDER BY.
    const std::string select = std::string("SELECT ") + kServerColumns + " FROM servers WHERE enabled = 1 ";
    // An explicit id wins and the country is then ignored. Otherwise the least loaded server of
    // the country is taken, or of all servers when neither is given; equal loads are settled by
    // sort. Empty strings count as not given.
    if (serverId && !serverId->empty()) {
      c->db.query(select + "AND id = ?", {*serverId}, [&](const DbRow& row) { server = readServer(row); });
    } else if (country && !country->empty()) {
      c->db.query(select + "AND lower(country) = ? ORDER BY load, sort LIMIT 1", {toLower(*country)},
                  [&](const DbRow& row) { server = readServer(row); });
    } else {
      c->db.query(select + "ORDER BY load, sort LIMIT 1", {}, [&](const DbRow& row) { server = readServer(row); });
    }
    // Covers all three branches. An unknown or disabled id ends here too: it is not replaced by
    // another server.
    if (!server) throw ApiError{404, "server_not_found", "No such server is available"};

    // A missing account row or an empty expiry counts as 0 and so as inactive. The server is
    // looked up first, which means a wrong id is answered with 404 even when the subscription has
    // run out.
    const auto expires =
        c->db.queryInt("SELECT subscription_expire_at FROM accounts WHERE id = ?", {session.accountId}).value_or(0);
    if (expires <= c->now()) throw ApiError{402, "subscription_inactive", "Subscription is not active"};

    const std::string secret =
        c->db.queryText("SELECT vpn_secret FROM accounts WHERE id = ?", {session.accountId}).value_or("");
    // The "config" setting steers what is offered: the protocols, mock mode, early exits and the
    // log rate. Each part has its own default, so an absent setting gives the normal behaviour.
    const Json behaviour = c->setting("config", Json::object());
    std::vector<std::string> protocols;
    // An array replaces the built-in list even when it is empty, and then the 503 below follows.
    // Entries that are not strings are skipped; a value that is not an array is ignored in favour
    // of knownProtocols.
    if (auto it = behaviour.find("protocols"); it != behaviour.end() && it->is_array()) {
      for (const auto& p : *it) {
        if (p.is_string()) protocols.push_back(p.get<std::string>());
      }
    } else {
      protocols = knownProtocols();
    }
    // Either side can switch mock mode on, but a request cannot switch it off when the setting
    // demands it.
    const bool mockAll = mockRequested || behaviour.value("mock", false);
    const Json mockList = behaviour.value("mock_protocols", Json::array());
    const Json exits = behaviour.value("early_exit", Json::object());
    const std::int64_t logRate = behaviour.value("log_lines_per_second", std::int64_t{0});

    Json options = Json::array();
    std::string firstProtocol, firstConfig;
    // Grows by 100 in list order: the first protocol gets 100, the second 200, the third 300.
    int priority = 100;
    for (const std::string& protocol : protocols) {
      std::optional<EarlyExit> exit;
      if (auto e = exits.find(protocol); e != exits.end() && e->is_object()) {
        // Fields left out of the entry default to 300 ms and exit code 3. A protocol without an
        // object under its id gets no early exit at all.
        exit = EarlyExit{e->value("exit_after_ms", std::int64_t{300}), e->value("exit_code", std::int64_t{3})};
      }
      bool mock = mockAll;
      // The list can only add mock mode for single protocols; once mockAll is true, it changes
      // nothing.
      for (const auto& m : mockList) mock = mock || (m.is_string() && m.get<std::string>() == protocol);
      // The engine configuration is turned into text here, so clients receive it as a JSON string
      // inside the answer and not as a nested object.
      const std::string text = dumpJson(engineConfig(protocol, *server, secret, mock, exit, logRate));
      // The first protocol of the list is also repeated at the top level of the answer, so the
      // order of the setting decides which one that is.
      if (firstProtocol.empty()) {
        firstProtocol = protocol;
        firstConfig = text;
      }
      options.push_back(Json{{"type", protocol},
                             {"id", protocol},
                             {"label", protocolLabel(protocol)},
                             {"transport", protocol == "hysteria2" ? "quic" : "tcp"},
                             {"priority", priority},
                             {"requires_udp", protocol == "hysteria2"},
                             {"engine_configs", Json{{"libbox", Json{{"protocol", protocol}, {"config", text}}}}}});
      priority += 100;
    }
    // Reached with no options only when the protocol list was empty, since every listed protocol
    // adds one. Past this line the first configuration exists.
    if (options.empty()) throw ApiError{503, "no_protocols_available", "No protocol is offered for this server"};
    // A per-account tunnel address in 10.66.0.0/16.
    const std::string h = sha256Hex(session.accountId);
    // The first two hex digits give the third octet, 0 to 255; the next two give the last one,
    // kept within 2 to 254. A hash starting with "a1ff" gives 161 and 255 % 253 + 2 = 4, hence
    // 10.66.161.4.
    const std::string assigned = "10.66." + std::to_string(std::stoi(h.substr(0, 2), nullptr, 16)) + "." +
                                 std::to_string(std::stoi(h.substr(2, 2), nullptr, 16) % 253 + 2);
    Json serverOut{{"id", server->id}, {"name", server->name.empty() ? Json(nullptr) : Json(server->name)},
                   {"node_name", server->nodeName}, {"country", server->country}};
    // The top-level fields describe the first option only; protocol_options holds the full list,
    // with that first one included.
    sendJson(res, Json{{"protocol", firstProtocol},
                       {"server", serverOut},
                       {"assigned_ip", assigned},
                       {"config", firstConfig},
                       {"engine_configs", Json{{"libbox", Json{{"protocol", firstProtocol}, {"config", firstConfig}}}}},
                       {"protocol_options", options}});
  }));

  s.Get("/plans", core.wrap(Kind::Api, [c](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    // This list needs no session, so there is no account to take a discount from and the prices
    // are the base prices.
    c->db.query("SELECT code, name, days, price_cents, currency FROM plans ORDER BY sort, code", {},
                [&](const DbRow& row) { list.push_back(planJson(row, std::nullopt)); });
    sendJson(res, list);
  }));

  s.Get("/billing/offers", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    // Read once before the plans, so every plan in the answer is priced with the same promo that
    // active_promo reports.
    const auto promo = activePromo(*c, session.accountId);
    Json plans = Json::array();
    c->db.query("SELECT code, name, days, price_cents, currency FROM plans ORDER BY sort, code", {},
                [&](const DbRow& row) { plans.push_back(planJson(row, promo)); });
    // The key is present even without a promo, holding null, so clients need not test whether it
    // exists.
    Json out{{"plans", plans}, {"active_promo", nullptr}};
    if (promo) {
      out["active_promo"] = Json{{"code", promo->code}, {"discount_percent", promo->percent},
                                 {"activated_at", isoUtc(promo->activatedAt)}, {"name", promo->name}};
    }
    sendJson(res, out);
  }));

  s.Post("/checkout/create", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const Json body = LocalService::Core::body(req);
    const std::string planCode = reqString(body, "plan_code", "invalid_plan_code", 32);
    std::optional<Json> plan;
    // Must be read before the plan query, whose callback prices the plan with it. The discount is
    // only applied here, not marked as spent.
    const auto promo = activePromo(*c, session.accountId);
    c->db.query("SELECT code, name, days, price_cents, currency FROM plans WHERE code = ?", {planCode},
                [&](const DbRow& row) { plan = planJson(row, promo); });
    if (!plan) throw ApiError{404, "plan_not_found", "No such plan"};
    // The alphabet has upper-case letters only, so lower-casing cannot make two different codes
    // equal. The id is 23 characters long, well within the 64 that the status and confirm routes
    // accept.
    const std::string id = "pi_" + toLower(randomText(20, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"));
    // Every mode other than "page" counts as mock. The choice is stored with the intent, so
    // changing the mode later does not affect checkouts already created.
    const bool mock = c->payMode() != "page";
    // Days, amount and currency are copied from the plan into the intent, so a later change to the
    // plan leaves this checkout as it was offered.
    c->db.exec(
        "INSERT INTO intents (id, account_id, plan_code, days, amount_cents, currency, promo_code, status, "
        "provider_status, mock, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', 'pending', ?, ?)",
        {id, session.accountId, planCode, (*plan)["days"].get<std::int64_t>(), (*plan)["price_cents"].get<std::int64_t>(),
         (*plan)["currency"].get<std::string>(), promo ? DbValue(promo->code) : DbValue(nullptr),
         std::int64_t{mock ? 1 : 0}, c->now()});
    sendJson(res, Json{{"intent_id", id},
                       {"pay_url", mock ? "mock://pay/" + id : c->baseUrl + "/pay/" + id},
                       {"amount_cents", (*plan)["price_cents"]},
                       {"currency", (*plan)["currency"]},
                       {"status", "pending"}});
  }));

  s.Get("/checkout/status", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const std::string intentId = trim(req.get_param_value("intent_id"));
    // An absent parameter reads as an empty string, so this one test covers a missing, a blank and
    // an overlong id.
    if (intentId.empty() || intentId.size() > 64) throw ApiError{400, "invalid_intent_id", "intent_id is required"};
    bool found = false;
    Json out;
    // Filtering by account makes another account's intent look the same as one that does not
    // exist.
    c->db.query("SELECT status, provider_status FROM intents WHERE id = ? AND account_id = ?",
                {intentId, session.accountId}, [&](const DbRow& row) {
                  found = true;
                  out = Json{{"intent_id", intentId}, {"status", row.text(0)}, {"paid", row.text(0) == "paid"},
                             {"provider_status", row.text(1)}};
                });
    if (!found) throw ApiError{404, "intent_not_found", "Checkout intent not found"};
    sendJson(res, out);
  }));

  s.Post("/checkout/mock-confirm", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Json body = LocalService::Core::body(req);
    const std::string intentId = reqString(body, "intent_id", "invalid_intent_id", 64);
    // Three outcomes: no value means that the intent does not exist, 0 that it is paid on its
    // page, and 1 that it may be confirmed here. The flag stored at creation decides, not the
    // current payment mode.
    const auto mock = c->db.queryInt("SELECT mock FROM intents WHERE id = ?", {intentId});
    if (!mock) throw ApiError{404, "intent_not_found", "Checkout intent not found"};
    if (*mock == 0) throw ApiError{409, "mock_payment_not_allowed", "This checkout is paid on its payment page"};
    c->markIntent(intentId, true);
    sendJson(res, Json{{"ok", true}, {"intent_id", intentId}, {"paid", true}});
  }));

  s.Post("/promo/activate", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const Json body = LocalService::Core::body(req);
    // Upper-cased before both the lookup and the activation record, so the stored code must be in
    // upper case to be found.
    const std::string code = toUpper(reqString(body, "code", "invalid_promo_code", 64));
    bool found = false;
    std::string name;
    std::int64_t bonus = 0, percent = 0, activations = 0;
    // Stays empty when the column is null, which means that the code has no limit.
    std::optional<std::int64_t> maxActivations;
    c->db.query("SELECT name, bonus_days, discount_percent, max_activations, activations FROM promos "
                "WHERE code = ? AND active = 1",
                {code}, [&](const DbRow& row) {
                  found = true;
                  name = row.text(0);
                  bonus = row.integer(1);
                  percent = row.integer(2);
                  maxActivations = row.optInteger(3);
                  activations = row.integer(4);
                });
    if (!found) throw ApiError{404, "promo_not_found", "Promo code not found"};
    // Tested before the limit, so an account that has already used an exhausted code is told so
    // and not that none are left.
    if (c->db.queryInt("SELECT 1 FROM promo_activations WHERE account_id = ? AND code = ?", {session.accountId, code})) {
      throw ApiError{409, "promo_already_used", "This promo code has already been used"};
    }
    if (maxActivations && activations >= *maxActivations) {
      throw ApiError{409, "promo_limit_reached", "This promo code has no activations left"};
    }
    // Only a second discount is refused. A code that gives just bonus days is accepted while a
    // discount is still waiting.
    if (percent > 0 && activePromo(*c, session.accountId)) {
      throw ApiError{409, "discount_promo_already_active", "A discount promo code is already active"};
    }
    // The activation, the counter and the bonus days succeed or fail together; otherwise the
    // counter could drift from the recorded activations, or a code could be used up without its
    // days.
    c->db.transaction([&] {
      // A code without a discount is stored as already consumed, since it has nothing left to
      // apply to a payment. A discount starts at 0 and is then found by activePromo.
      c->db.exec("INSERT INTO promo_activations (account_id, code, activated_at, discount_consumed) VALUES (?, ?, ?, ?)",
                 {session.accountId, code, c->now(), std::int64_t{percent > 0 ? 0 : 1}});
      c->db.exec("UPDATE promos SET activations = activations + 1 WHERE code = ?", {code});
      if (bonus > 0) c->extendSubscription(session.accountId, bonus);
    });
    sendJson(res, Json{{"code", code}, {"name", name}, {"bonus_days_applied", bonus}, {"discount_percent", percent},
                       {"discount_active", percent > 0}});
  }));

  s.Get("/referral", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const Session session = c->requireSession(req);
    const std::string code =
        c->db.queryText("SELECT referral_code FROM accounts WHERE id = ?", {session.accountId}).value_or("");
    // The bonus days are only reported here, each defaulting to 7 when the setting lacks it.
    const Json referral = c->setting("referral", Json::object());
    // The rewarded count adds one condition to the total, so it is at most as large as the total.
    sendJson(res, Json{{"referral_code", code},
                       {"referral_url", c->baseUrl + "/r/" + code},
                       {"inviter_bonus_days", referral.value("inviter_bonus_days", 7)},
                       {"invited_bonus_days", referral.value("invited_bonus_days", 7)},
                       {"referrals_total",
                        c->db.queryInt("SELECT COUNT(*) FROM accounts WHERE referred_by = ?", {session.accountId}).value_or(0)},
                       {"referrals_rewarded", c->db.queryInt("SELECT COUNT(*) FROM accounts WHERE referred_by = ? "
                                                             "AND referral_rewarded = 1",
                                                             {session.accountId})
                                                  .value_or(0)}});
  }));

  s.Get(R"(/app/update/(\w+))", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    const std::string platform = req.matches[1].str();
    // Only an absent parameter means "prod"; one that is present but blank becomes empty and is
    // refused below.
    const std::string channel = req.has_param("channel") ? trim(req.get_param_value("channel")) : "prod";
    // The comparison is case-sensitive, so "Windows" is answered with 404.
    if (platform != "windows" && platform != "linux") throw ApiError{404, "platform_not_supported", "Unknown platform"};
    if (channel.empty() || channel.size() > 32) throw ApiError{400, "invalid_channel", "channel is not valid"};
    // When updates are off, this is the complete answer: status 200 with enabled false, not an
    // error.
    Json out{{"enabled", false}, {"platform", platform}, {"channel", channel}};
    if (c->updateEnabled()) {
      // Each field falls back on its own, so the setting may hold only those that should differ
      // from the defaults.
      const Json u = c->setting("update", Json::object());
      out["enabled"] = true;
      out["latest_version"] = u.value("latest_version", "1.1.0");
      out["latest_build"] = u.value("latest_build", 110);
      out["min_supported_build"] = u.value("min_supported_build", 0);
      out["prompt_nonce"] = u.value("prompt_nonce", 1);
      out["force"] = u.value("force", false);
      out["title"] = u.value("title", "Доступно обновление");
      out["message"] = u.value("message", "Новая версия Tarlix с исправлениями и улучшениями.");
      out["download_url"] = u.value("download_url", c->baseUrl + "/downloads/TarlixVPN-Setup.exe");
      // The installer's size in bytes: as set, or that of the served file
      // when the address is the service's own.
      if (u.contains("size")) {
        // Passed on as it stands in the setting, taking precedence over the size of the file on
        // disk.
        out["size"] = u["size"];
      } else if (!u.contains("download_url") && !c->options.updateFile.empty()) {
        // The overload with an error code does not throw: if the file cannot be read, the size is
        // left out and the update is still announced.
        std::error_code error;
        const auto bytes = std::filesystem::file_size(c->options.updateFile, error);
        if (!error) out["size"] = bytes;
      }
      // The moment of this answer, so it differs from call to call.
      out["updated_at"] = isoUtc(c->now());
    }
    sendJson(res, out);
  }));

  s.Post("/client/errors", core.wrap(Kind::Api, [c](const httplib::Request& req, httplib::Response& res) {
    // Checked on the raw body before it is parsed, so an oversized report costs no JSON work.
    if (req.body.size() > kClientErrorMaxBytes) {
      throw ApiError{400, "payload_too_large", "Error report is too large"};
    }
    const Json body = LocalService::Core::body(req);
    const std::string code = reqString(body, "code", "invalid_code", 128);
    const auto deviceId = optString(body, "device_id", "invalid_device_id", 128);
    const auto message = optString(body, "message", "invalid_message", kClientErrorTextChars, true);
    const auto source = optString(body, "source", "invalid_source", 128);
    const auto context = optString(body, "context", "invalid_context", kClientErrorTextChars, true);
    // A report without a session is accepted as well and stored with a null account.
    const auto session = c->optionalSession(req);
    // Absent and empty texts are both stored as NULL. The code does not go through this, as it is
    // a required field.
    auto orNull = [](const std::optional<std::string>& v) { return v && !v->empty() ? DbValue(*v) : DbValue(nullptr); };
    c->db.exec(
        "INSERT INTO client_errors (created_at, account_id, device_id, code, message, source, context) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {c->now(), session ? DbValue(session->accountId) : DbValue(nullptr), orNull(deviceId), code, orNull(message),
         orNull(source), orNull(context)});
    // Runs after the insert, so the new report counts among those kept. With a highest id of 2500,
    // ids up to 1500 are deleted and 1501 to 2500 stay. While the highest id is below 1000 the
    // bound is negative and nothing is deleted.
    c->db.exec("DELETE FROM client_errors WHERE id <= (SELECT MAX(id) FROM client_errors) - ?", {kClientErrorsKept});
    sendJson(res, Json{{"ok", true}});
  }));
}

}  // namespace tarlix::local
