/*
 * Wraps one SQLite connection: opening it sets the connection options and creates the tables in a
 * new database, and after that statements run through query(), which prepares, binds, steps and
 * finalizes in a single call. Rows reach the caller through a callback as thin views of the
 * running statement, and queryInt() and queryText() are built on the same path. SQLite failures in
 * these calls surface as DbError. Transactions nest by a depth counter that belongs to the whole
 * connection, so threads that share it must take turns for a whole transaction, not just for
 * single calls.
 */
#include "db.h"

#include <sqlite3.h>

namespace tarlix::local {

namespace {

// Finalizes the statement on every way out of query(), exceptions included; a null pointer is
// accepted. It must not be copied, since both copies would finalize the same statement.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// Runs once per database, so an edit here does not reach databases already at version 1; a change
// for those needs a further step in migrate(). Deleting an account also removes its devices, their
// sessions and the other rows that reference it, while client_errors has no reference and keeps
// its rows. An account can hold one identity per provider, and an identity belongs to one account.
const char* kSchemaV1 = R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  display_name TEXT,
  name TEXT,
  email TEXT,
  picture_url TEXT,
  blocked INTEGER NOT NULL DEFAULT 0,
  block_message TEXT,
  device_limit INTEGER,
  subscription_expire_at INTEGER NOT NULL DEFAULT 0,
  last_auth_provider TEXT,
  last_auth_at INTEGER,
  referral_code TEXT NOT NULL UNIQUE,
  referred_by TEXT,
  referral_rewarded INTEGER NOT NULL DEFAULT 0,
  vpn_secret TEXT NOT NULL
);
CREATE TABLE devices (
  device_id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  device_id TEXT NOT NULL REFERENCES devices(device_id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL
);
CREATE TABLE identities (
  provider TEXT NOT NULL,
  subject TEXT NOT NULL,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  alias TEXT,
  display_name TEXT,
  email TEXT,
  linked_at INTEGER NOT NULL,
  PRIMARY KEY (provider, subject),
  UNIQUE (account_id, provider)
);
CREATE TABLE challenges (
  code_hash TEXT PRIMARY KEY,
  purpose TEXT NOT NULL,
  device_id TEXT,
  account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  confirmed_at INTEGER,
  telegram_id TEXT,
  telegram_alias TEXT,
  telegram_name TEXT
);
CREATE TABLE pair_codes (
  code_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE TABLE google_tokens (
  token_hash TEXT PRIMARY KEY,
  subject TEXT NOT NULL,
  email TEXT NOT NULL,
  name TEXT,
  expires_at INTEGER NOT NULL
);
CREATE TABLE servers (
  id TEXT PRIMARY KEY,
  name TEXT,
  node_name TEXT,
  country TEXT NOT NULL,
  ip TEXT NOT NULL,
  port INTEGER NOT NULL,
  protocol TEXT NOT NULL,
  load REAL NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  sort INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE plans (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  days INTEGER NOT NULL,
  price_cents INTEGER NOT NULL,
  currency TEXT NOT NULL,
  sort INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE promos (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  bonus_days INTEGER NOT NULL DEFAULT 0,
  discount_percent INTEGER NOT NULL DEFAULT 0,
  max_activations INTEGER,
  activations INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE promo_activations (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  code TEXT NOT NULL,
  activated_at INTEGER NOT NULL,
  discount_consumed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, code)
);
CREATE TABLE intents (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  plan_code TEXT NOT NULL,
  days INTEGER NOT NULL,
  amount_cents INTEGER NOT NULL,
  currency TEXT NOT NULL,
  promo_code TEXT,
  status TEXT NOT NULL,
  provider_status TEXT NOT NULL,
  mock INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE avatars (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  mime TEXT NOT NULL,
  data_base64 TEXT NOT NULL
);
CREATE TABLE client_errors (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at INTEGER NOT NULL,
  account_id TEXT,
  device_id TEXT,
  code TEXT NOT NULL,
  message TEXT,
  source TEXT,
  context TEXT
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

INSERT INTO servers (id, name, node_name, country, ip, port, protocol, load, sort) VALUES
  ('nl-ams-1', 'Amsterdam #1', 'ams-1', 'nl', '127.0.0.1', 24431, 'vless-reality', 23.5, 1),
  ('de-fra-1', 'Frankfurt #1', 'fra-1', 'de', '127.0.0.1', 24432, 'vless-reality', 41.0, 2),
  ('fi-hel-1', 'Helsinki #1', 'hel-1', 'fi', '127.0.0.1', 24433, 'vless-reality', 12.25, 3),
  ('us-nyc-1', 'New York #1', 'nyc-1', 'us', '127.0.0.1', 24434, 'vless-reality', 57.0, 4),
  ('tr-ist-1', NULL, 'ist-1', 'tr', '127.0.0.1', 24435, 'vless-reality', 35.0, 5);
INSERT INTO plans (code, name, days, price_cents, currency, sort) VALUES
  ('M1', '1 месяц', 30, 29900, 'RUB', 1),
  ('M3', '3 месяца', 90, 79900, 'RUB', 2),
  ('M6', '6 месяцев', 180, 149900, 'RUB', 3),
  ('Y1', '12 месяцев', 365, 269900, 'RUB', 4);
INSERT INTO promos (code, name, bonus_days, discount_percent, max_activations, activations) VALUES
  ('WELCOME7', 'Неделя в подарок', 7, 0, NULL, 0),
  ('SALE15', 'Скидка 15%', 0, 15, NULL, 0),
  ('SALE20', 'Скидка 20%', 0, 20, NULL, 0),
  ('BONUS7SALE15', 'Неделя и скидка 15%', 7, 15, NULL, 0),
  ('SOLDOUT', 'Исчерпанный промокод', 3, 0, 1, 1);
)sql";

}  // namespace

// Copies the text, because SQLite's pointer is valid only until the next step or conversion. The
// length is asked for after the text, so it is the size of the UTF-8 form, and embedded zero bytes
// survive. NULL becomes an empty string; use optText() to tell the two apart.
std::string DbRow::text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  if (!t) return {};
  return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> DbRow::optText(int column) const {
  // The type is checked before the value is read, since SQLite leaves a column's type undefined
  // after a conversion.
  if (isNull(column)) return std::nullopt;
  return text(column);
}

// NULL reads as 0 here, which optInteger() distinguishes from a stored zero.
std::int64_t DbRow::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::int64_t> DbRow::optInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

double DbRow::real(int column) const { return sqlite3_column_double(stmt_, column); }

bool DbRow::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Db::Db(const std::string& path) {
  // FULLMUTEX makes SQLite serialize single calls on this handle; it does not protect `depth_` or
  // a sequence of calls.
  if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the error text and has to be
    // closed. The text is copied first because closing frees it.
    std::string message = handle_ ? sqlite3_errmsg(handle_) : "out of memory";
    sqlite3_close(handle_);
    handle_ = nullptr;
    throw DbError("cannot open database " + path + ": " + message);
  }
  // Set before the first statements so that they too wait up to five seconds for another
  // connection's lock instead of failing at once.
  sqlite3_busy_timeout(handle_, 5000);
  try {
    // Foreign key enforcement is a per-connection setting and is ignored inside a transaction, so
    // it is switched on here, before migrate() opens one. The cascades in the schema depend on it.
    execScript("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
    migrate();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the handle is closed here.
    sqlite3_close(handle_);
    handle_ = nullptr;
    throw;
  }
}

Db::~Db() { sqlite3_close(handle_); }

// Execution stops at the first failing statement, and earlier ones keep their effect unless a
// transaction surrounds the call. The script takes no parameters, so values from outside belong in
// query().
void Db::execScript(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(handle_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw DbError(message);
  }
}

void Db::migrate() {
  // A new database file reports version 0. The version is written in the same transaction as the
  // tables, so a failure part way leaves neither behind and the next start tries again.
  const auto version = queryInt("PRAGMA user_version", {}).value_or(0);
  if (version < 1) {
    transaction([&] {
      execScript(kSchemaV1);
      execScript("PRAGMA user_version = 1;");
    });
  }
}

// Only the first statement in `sql` is compiled and run; text after it is ignored. Values bind in
// order from index 1: a surplus value fails with DbError, while a placeholder without a value
// stays NULL.
void Db::query(const std::string& sql, std::initializer_list<DbValue> params,
               const std::function<void(const DbRow&)>& onRow) {
  Stmt stmt;
  if (sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &stmt.s, nullptr) != SQLITE_OK) {
    throw DbError(std::string("prepare failed: ") + sqlite3_errmsg(handle_));
  }
  int index = 1;
  for (const DbValue& value : params) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(stmt.s, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt.s, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt.s, index, *d);
    } else {
      const auto& s = std::get<std::string>(value);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
      // depend on the caller's string.
      rc = sqlite3_bind_text(stmt.s, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw DbError(std::string("bind failed: ") + sqlite3_errmsg(handle_));
    ++index;
  }
  for (;;) {
    const int rc = sqlite3_step(stmt.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw DbError(std::string("step failed: ") + sqlite3_errmsg(handle_));
    // The row reads from the live statement and is valid only during the callback; keep copied
    // values, not the DbRow.
    if (onRow) onRow(DbRow(stmt.s));
  }
}

// Refers to the latest completed INSERT, UPDATE or DELETE, so read it before another write runs.
// Rows removed by a cascade are not counted.
int Db::changes() const { return sqlite3_changes(handle_); }

std::optional<std::int64_t> Db::queryInt(const std::string& sql, std::initializer_list<DbValue> params) {
  std::optional<std::int64_t> out;
  query(sql, params, [&](const DbRow& row) {
    // Takes the first value that is not NULL, not simply the first row: NULL, 7, 9 gives 7. No
    // rows or only NULLs give none.
    if (!out && !row.isNull(0)) out = row.integer(0);
  });
  return out;
}

std::optional<std::string> Db::queryText(const std::string& sql, std::initializer_list<DbValue> params) {
  std::optional<std::string> out;
  query(sql, params, [&](const DbRow& row) {
    if (!out && !row.isNull(0)) out = row.text(0);
  });
  return out;
}

void Db::transaction(const std::function<void()>& body) {
  // Nested calls become savepoints of the outer transaction.
  const std::string name = "sp" + std::to_string(depth_);
  // BEGIN IMMEDIATE takes the write lock up front, so the body cannot read first and then fail to
  // become a writer. The first nested call uses sp1, one inside it sp2. The depth grows only after
  // the statement has succeeded.
  execScript(depth_ == 0 ? "BEGIN IMMEDIATE;" : ("SAVEPOINT " + name + ";").c_str());
  ++depth_;
  try {
    body();
  } catch (...) {
    --depth_;
    if (depth_ == 0) {
      // Errors of the rollback itself are ignored so that the caller receives the exception from
      // the body.
      sqlite3_exec(handle_, "ROLLBACK;", nullptr, nullptr, nullptr);
    } else {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to remove it.
      // An outer body that catches the exception can carry on with its own changes intact.
      sqlite3_exec(handle_, ("ROLLBACK TO " + name + "; RELEASE " + name + ";").c_str(), nullptr, nullptr, nullptr);
    }
    throw;
  }
  --depth_;
  execScript(depth_ == 0 ? "COMMIT;" : ("RELEASE " + name + ";").c_str());
}

}  // namespace tarlix::local
