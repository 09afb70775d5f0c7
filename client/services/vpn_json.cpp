/*
 * Reads fields out of JSON values, treating a missing key and JSON null alike. Lookups by key go
 * through member(), and the typed readers differ in what a wrong kind does: numbers, objects and
 * lists throw RecordUnreadable, text is made from whatever is there, and flags and dates quietly
 * come back false or empty.
 */
#include "services/vpn_json.h"

#include <QRegularExpression>

#include <tarlix/bounded_json.h>

#include <cmath>
#include <limits>

namespace tarlix {

VpnApiException::VpnApiException(QString error, QString message, std::optional<int> status)
    : error_(std::move(error)), message_(std::move(message)), status_(status) {
  // Done in the body because toString() needs all three fields initialised.
  what_ = toString().toStdString();
}

QString VpnApiException::toString() const {
  // The three-string arg() fills its places in one pass, so a "%1" inside the message is left as
  // it is.
  return QStringLiteral("VpnApiException(%1, status=%2, %3)")
      .arg(error_, status_ ? QString::number(*status_) : QStringLiteral("null"), message_);
}

namespace json {

std::optional<Json> parseBounded(const std::string& text, int maxDepth) {
  // Every JSON the application reads comes through here, bounded in depth.
  return bounded_json::parse<Json>(text, maxDepth);
}

// The pointer refers into `object`, so it must not outlive it. A JSON null comes back as a
// non-null pointer, which is why callers test for both.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

QString textOf(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return QString::fromStdString(value->get_ref<const std::string&>());
  // Values come from parseBounded(); one built otherwise is not written out
  // beyond the same bound.
  if (!bounded_json::depthWithin(*value, bounded_json::kMaxDepth)) return {};
  // Invalid UTF-8 becomes a replacement character instead of making dump() throw; the number 42
  // reads as "42".
  return QString::fromStdString(value->dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

QString text(const Json& object, const char* key) { return textOf(member(object, key)); }

std::optional<QString> optionalText(const Json& object, const char* key) {
  const QString value = text(object, key).trimmed();
  if (value.isEmpty()) return std::nullopt;
  return value;
}

qint64 integer(const Json& object, const char* key, qint64 fallback) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return fallback;
  // Tested first because is_number_integer() is also true for unsigned values; 9223372036854775808
  // would otherwise wrap to a negative number.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
      throw RecordUnreadable(std::string("integer out of range: ") + key);
    return qint64(u);
  }
  if (value->is_number_integer()) return value->get<qint64>();
  throw RecordUnreadable(std::string("expected an integer: ") + key);
}

qint64 numberAsInteger(const Json& object, const char* key, qint64 fallback) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return fallback;
  // Integers avoid the double path, which loses exactness above 2^53.
  if (value->is_number_integer()) return integer(object, key, fallback);
  if (value->is_number_float()) {
    const double d = std::trunc(value->get<double>());
    // The bounds are 2^63, which no longer fits qint64, and -2^63, which does, hence >= against <.
    // Converting a double outside them is undefined behaviour.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
      throw RecordUnreadable(std::string("number out of range: ") + key);
    return qint64(d);
  }
  throw RecordUnreadable(std::string("expected a number: ") + key);
}

bool flag(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

QDateTime parseDateTime(const QString& raw) {
  const QString text = raw.trimmed();
  if (text.isEmpty()) return {};
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
  if (!parsed.isValid()) {
    // Accept a blank instead of "T" and more than three fraction digits.
    QString normalized = text;
    // Index 10 is the place right after a ten-character date; the size test keeps the access in
    // range.
    if (normalized.size() > 10 && normalized[10] == QLatin1Char(' ')) normalized[10] = QLatin1Char('T');
    // Keeps three fraction digits and drops the rest, so ".123456" becomes ".123".
    static const QRegularExpression longFraction(QStringLiteral("(\\.\\d{3})\\d+"));
    normalized.replace(longFraction, QStringLiteral("\\1"));
    parsed = QDateTime::fromString(normalized, Qt::ISODateWithMs);
  }
  if (!parsed.isValid()) return {};
  return parsed.toLocalTime();
}

std::optional<QDateTime> dateTime(const Json& object, const char* key) {
  const QDateTime parsed = parseDateTime(text(object, key));
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

// Returns a copy, and an empty object for a missing key, so callers can chain lookups without a
// null test.
Json objectOrEmpty(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return Json::object();
  if (value->is_object()) return *value;
  throw RecordUnreadable(std::string("expected an object: ") + key);
}

Json listOrEmpty(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return Json::array();
  if (value->is_array()) return *value;
  throw RecordUnreadable(std::string("expected a list: ") + key);
}

}  // namespace json
}  // namespace tarlix
