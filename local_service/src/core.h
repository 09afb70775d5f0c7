// Shared internals of the local service's route files.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "db.h"
#include "guarded_server.h"
#include "local_service.h"

namespace tarlix::local {

using Json = nlohmann::ordered_json;

// A failure answered as {"error": code, "message": message} with `status`.
struct ApiError {
  int status;
  std::string code;
  std::string message;
};

// The signed-in device behind a bearer token.
struct Session {
  std::string deviceId;
  std::string userId;
  std::string accountId;
};

// Result of a sign-in: the new session token (given to the client only).
struct SignInResult {
  std::string token;
  std::string userId;
};

// An identity confirmed by the messenger bot or by Google.
struct Identity {
  std::string provider;  // "telegram" or "google"
  std::string subject;
  std::string alias;
  std::string displayName;
  std::string email;
};

struct LocalService::Core {
  explicit Core(ServiceOptions o);

  ServiceOptions options;
  Db db;
  std::mutex mutex;  // one request at a time touches the database
  GuardedServer server;
  std::thread thread;
  int port = 0;
  std::string baseUrl;

  std::int64_t now() const;
  void log(const std::string& line) const;

  // Adjustable settings (JSON values in the settings table).
  Json setting(const std::string& key, const Json& fallback);
  void setSetting(const std::string& key, const Json& value);
  bool updateEnabled();
  std::string payMode();
  bool telegramEnabled();

  // Wraps a handler: client key check (API routes), the lock, and mapping of
  // ApiError and unexpected exceptions to JSON answers.
  enum class Kind { Api, Page, Dev };
  httplib::Server::Handler wrap(Kind kind, std::function<void(const httplib::Request&, httplib::Response&)> fn);

  // Answers 429 too_many_requests while the development setting "throttle"
  // holds a positive count for `path` (each answer spends one); likewise
  // answers the error of the setting "faults" for `path`.
  void throttle(const std::string& path);

  // Request body as a JSON object ({} for an empty body).
  static Json body(const httplib::Request& req);
  // Session of the bearer token; 401 invalid_token / 403 account_blocked.
  Session requireSession(const httplib::Request& req);
  // Session when a valid token was sent, else none (never fails).
  std::optional<Session> optionalSession(const httplib::Request& req);

  void ensureNotBlocked(const std::string& accountId);
  std::string createAccount();
  bool accountExists(const std::string& accountId);
  bool accountHasIdentities(const std::string& accountId);
  std::optional<std::string> accountOfDevice(const std::string& deviceId);
  int deviceLimit(const std::string& accountId);
  // Binds the device to the account (checking the device limit when the
  // device is new to it) and opens a session.
  SignInResult signIn(const std::string& deviceId, const std::string& accountId, const std::string& provider);
  // The account an identity signs in to: its linked account, the device's
  // own account without sign-in methods (the identity is linked to it), or a
  // new one.
  std::string resolveIdentityAccount(const Identity& identity, const std::string& deviceId);
  void linkIdentity(const std::string& accountId, const Identity& identity);
  Json authMethods(const std::string& accountId);
  void extendSubscription(const std::string& accountId, std::int64_t days);
  void markIntent(const std::string& intentId, bool paid);
  Json profile(const Session& session);

  // Verifies a Google ID token issued by the sign-in page.
  std::optional<Identity> googleIdentity(const std::string& idToken);
  std::string issueGoogleIdToken(const std::string& email, const std::string& name);
  // Confirms a messenger-bot challenge as the given messenger user.
  // Throws ApiError challenge_not_found / challenge_expired.
  std::string confirmTelegramChallenge(const std::string& code, const std::string& telegramId,
                                       const std::string& alias, const std::string& displayName);
  // Starts a messenger-bot challenge; returns {code, bot_link, expires_at}.
  Json startTelegramChallenge(const std::string& purpose, const std::string& deviceId, const std::string& accountId);
};

// Field readers: absent or null gives none; a value of another kind, invalid
// UTF-8, control characters (line breaks allowed when `multiline`) or a text
// longer than maxChars fails with 400 and `code`. Texts are trimmed.
std::optional<std::string> optString(const Json& body, const char* key, const std::string& code,
                                     std::size_t maxChars = 256, bool multiline = false);
// As optString, and an empty text fails too.
std::string reqString(const Json& body, const char* key, const std::string& code, std::size_t maxChars = 256);
std::optional<bool> optBool(const Json& body, const char* key, const std::string& code);
std::optional<std::int64_t> optInt(const Json& body, const char* key, const std::string& code, std::int64_t min,
                                   std::int64_t max);

void sendJson(httplib::Response& res, const Json& value, int status = 200);
void sendHtml(httplib::Response& res, const std::string& title, const std::string& bodyHtml, int status = 200);
std::string dumpJson(const Json& value);

void registerAuthRoutes(LocalService::Core& core);
void registerAccountRoutes(LocalService::Core& core);
void registerCatalogRoutes(LocalService::Core& core);
void registerPageRoutes(LocalService::Core& core);
void registerDevRoutes(LocalService::Core& core);

// Engine configurations of the offers (engine_configs.cpp).
struct ServerRow {
  std::string id, name, nodeName, country, ip, protocol;
  std::int64_t port = 0;
  double load = 0;
};
struct EarlyExit {
  std::int64_t afterMs = 0;
  std::int64_t code = 1;
};
// Protocol ids in the order offered: "vless-reality", "hysteria2", "shadowsocks-2022".
const std::vector<std::string>& knownProtocols();
// logLinesPerSecond > 0: the engine stand-in writes that many log lines a second.
Json engineConfig(const std::string& protocol, const ServerRow& server, const std::string& secret, bool mock,
                  const std::optional<EarlyExit>& earlyExit, std::int64_t logLinesPerSecond = 0);

}  // namespace tarlix::local
