// A thin SQLite wrapper: one connection, parameterized statements only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarlix::local {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using DbValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class DbRow {
 public:
  explicit DbRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::string text(int column) const;
  std::optional<std::string> optText(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optInteger(int column) const;
  double real(int column) const;
  bool isNull(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class Db {
 public:
  // Opens (creating when missing) the database file and brings its schema up
  // to date. Throws DbError.
  explicit Db(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs a statement with the given parameters; calls `onRow` for each row.
  void query(const std::string& sql, std::initializer_list<DbValue> params,
             const std::function<void(const DbRow&)>& onRow = {});
  void exec(const std::string& sql, std::initializer_list<DbValue> params = {}) { query(sql, params); }
  // Rows changed by the last statement.
  int changes() const;
  std::optional<std::int64_t> queryInt(const std::string& sql, std::initializer_list<DbValue> params);
  std::optional<std::string> queryText(const std::string& sql, std::initializer_list<DbValue> params);

  // Runs `body` in one transaction; rolls back when it throws.
  void transaction(const std::function<void()>& body);

 private:
  void execScript(const char* sql);
  void migrate();

  sqlite3* handle_ = nullptr;
  int depth_ = 0;
};

}  // namespace tarlix::local
