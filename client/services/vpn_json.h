#pragma once

// Lenient reading of the service's JSON answers, shared by every record
// reader, and the two error types of the API layer.

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace tarlix {

using Json = nlohmann::ordered_json;

// The one error type of the API layer: a machine-readable code, an English
// (or the service's own) message and the HTTP status when an answer arrived.
class VpnApiException : public std::exception {
 public:
  VpnApiException(QString error, QString message, std::optional<int> status = std::nullopt);

  const QString& error() const { return error_; }
  const QString& message() const { return message_; }
  std::optional<int> status() const { return status_; }

  // "VpnApiException(<error>, status=<status|null>, <message>)"
  QString toString() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString error_;
  QString message_;
  std::optional<int> status_;
  std::string what_;
};

// A member of the wrong JSON kind where a record needs an integer, object,
// list, number or boolean. Callers treat it like any unexpected failure.
class RecordUnreadable : public std::runtime_error {
 public:
  explicit RecordUnreadable(const std::string& what) : std::runtime_error(what) {}
};

namespace json {

// Parses text from outside the program. Nothing for malformed text or for
// nesting deeper than `maxDepth` (deep nesting would exhaust the stack when
// the value is copied or written out again).
std::optional<Json> parseBounded(const std::string& text, int maxDepth = 256);

// Member `key` of `object`, or nullptr when absent (or `object` is no object).
const Json* member(const Json& object, const char* key);

// Textual form of any JSON value: strings as they are, numbers and booleans
// by their JSON text, absent or null as the empty text. Never trimmed.
QString textOf(const Json* value);
QString text(const Json& object, const char* key);
// Trimmed text; empty gives nothing.
std::optional<QString> optionalText(const Json& object, const char* key);
// Absent or null gives `fallback`; otherwise the value must be a JSON
// integer, else RecordUnreadable.
qint64 integer(const Json& object, const char* key, qint64 fallback);
// Absent or null gives `fallback`; otherwise a JSON number truncated toward
// zero, else RecordUnreadable.
qint64 numberAsInteger(const Json& object, const char* key, qint64 fallback);
// True only for the JSON literal true.
bool flag(const Json& object, const char* key);
// ISO 8601 date-time converted to local time; nothing when absent or
// unparsable.
std::optional<QDateTime> dateTime(const Json& object, const char* key);
QDateTime parseDateTime(const QString& text);  // invalid QDateTime on failure
// Absent or null gives an empty object; an object is returned as is; any other
// kind is RecordUnreadable.
Json objectOrEmpty(const Json& object, const char* key);
// Absent or null gives an empty list; any other non-list is RecordUnreadable.
Json listOrEmpty(const Json& object, const char* key);

}  // namespace json
}  // namespace tarlix
