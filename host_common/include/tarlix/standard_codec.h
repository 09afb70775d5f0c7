#pragma once

// The standard method codec of the UI runtime's messenger: values, method
// calls and replies as bytes. Qt-free; shared by the hosts and the
// application library.
//
// Value encoding
// --------------
// Every value starts with one type byte:
//
//   0  null
//   1  true
//   2  false
//   3  int32    4 bytes, little endian, two's complement
//   4  int64    8 bytes, little endian, two's complement
//   6  double   padding to the next multiple of 8 from the start of the whole
//               message (zero bytes on write, ignored on read), then 8 bytes
//               IEEE 754 binary64, little endian
//   7  text     size, then that many bytes of UTF-8
//   8  bytes    size, then that many bytes
//  12  list     size (element count), then each element as a value
//  13  map      size (entry count), then per entry the key as a value (it
//               must be a text) followed by the value
//
// Any other type byte (5, 9, 10, 11, 14 and up) is a decode error.
//
// Size: one byte 0..253 is the size itself; 254 is followed by the size as
// uint16 little endian; 255 is followed by the size as uint32 little endian.
// The writer always uses the shortest form; the reader accepts any form.
//
// Method call: the method name as a text value followed by the argument value.
//
// Reply envelope:
//   success         byte 0, then the result value
//   error           byte 1, then the code (text), the message (text or null)
//                   and the details (any value, null when none)
//   not implemented the empty message (zero bytes)
//
// A message must be consumed exactly: trailing bytes are a decode error.
//
// Decoding is total: every byte sequence gives either a value or a
// DecodeError. Sizes are checked against the bytes that remain before any
// allocation (every element takes at least one byte), nesting is limited to
// kMaxDepth lists/maps, and map keys must be unique texts. Text bytes are not
// checked for UTF-8 validity here; use isValidUtf8 where it matters.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarlix::codec {

// Lists and maps nested deeper than this are refused by the decoder and the
// encoder.
inline constexpr std::size_t kMaxDepth = 64;

class Value;
using Bytes = std::vector<std::uint8_t>;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Type { Null, Bool, Int32, Int64, Double, Text, Bytes, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  Value(std::int32_t v) : data_(v) {}
  Value(std::int64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(const char* v) : data_(std::string(v ? v : "")) {}
  Value(Bytes v) : data_(std::move(v)) {}
  Value(List v) : data_(std::move(v)) {}
  Value(Map v) : data_(std::move(v)) {}

  // An integer value as int32 when it fits, else as int64.
  static Value integer(std::int64_t v);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt32() const { return type() == Type::Int32; }
  bool isInt64() const { return type() == Type::Int64; }
  bool isInteger() const { return isInt32() || isInt64(); }
  bool isDouble() const { return type() == Type::Double; }
  bool isText() const { return type() == Type::Text; }
  bool isBytes() const { return type() == Type::Bytes; }
  bool isList() const { return type() == Type::List; }
  bool isMap() const { return type() == Type::Map; }

  // Typed reads: nullptr / nullopt when the value is of another type.
  std::optional<bool> asBool() const;
  std::optional<std::int32_t> asInt32() const;  // only an int32 value
  std::optional<std::int64_t> asInt64() const;  // an int32 or int64 value
  std::optional<double> asDouble() const;       // only a double value
  const std::string* asText() const { return std::get_if<std::string>(&data_); }
  const Bytes* asBytes() const { return std::get_if<Bytes>(&data_); }
  const List* asList() const { return std::get_if<List>(&data_); }
  const Map* asMap() const { return std::get_if<Map>(&data_); }
  List* asList() { return std::get_if<List>(&data_); }
  Map* asMap() { return std::get_if<Map>(&data_); }

  // Map member lookup: nullptr when this is not a map or the key is absent.
  const Value* find(std::string_view key) const;

  // Reads with a fallback for the wrong type or an absent value.
  bool boolOr(bool fallback) const { return asBool().value_or(fallback); }
  std::string textOr(std::string_view fallback) const;

  const auto& variant() const { return data_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes, List, Map> data_;
};

// A readable one-line rendering for logs and test output, e.g.
// {"connected": true, "port": 443}. Bytes render as their length.
std::string describe(const Value& value);

struct DecodeError {
  std::string message;     // what is wrong, in English
  std::size_t offset = 0;  // where in the message it was found
};

// A decoded value or the reason it could not be decoded.
template <typename T>
class Decoded {
 public:
  Decoded(T&& value) : result_(std::in_place_index<0>, std::move(value)) {}
  Decoded(const T& value) : result_(std::in_place_index<0>, value) {}
  Decoded(DecodeError error) : result_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return result_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(result_); }
  T& value() & { return std::get<0>(result_); }
  T&& value() && { return std::get<0>(std::move(result_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const DecodeError& error() const { return std::get<1>(result_); }

 private:
  std::variant<T, DecodeError> result_;
};

// Thrown by the encoders for a value that cannot be written: nesting deeper
// than kMaxDepth or a size beyond 2^32 - 1.
class EncodeError : public std::length_error {
 public:
  using std::length_error::length_error;
};

using ByteView = std::span<const std::uint8_t>;

Bytes encodeValue(const Value& value);
Decoded<Value> decodeValue(ByteView message);

struct MethodCall {
  std::string method;
  Value arguments;
  friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

Bytes encodeMethodCall(const MethodCall& call);
Decoded<MethodCall> decodeMethodCall(ByteView message);

struct Reply {
  enum class Kind { Success, Error, NotImplemented };
  Kind kind = Kind::NotImplemented;
  Value value;               // Success
  std::string errorCode;     // Error
  std::string errorMessage;  // Error (a null message on the wire reads as empty)
  Value errorDetails;        // Error, null when none

  static Reply success(Value v) { return {Kind::Success, std::move(v), {}, {}, {}}; }
  static Reply error(std::string code, std::string message, Value details = {}) {
    return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static Reply notImplemented() { return {}; }
  bool ok() const { return kind == Kind::Success; }
  friend bool operator==(const Reply&, const Reply&) = default;
};

Bytes encodeReply(const Reply& reply);
Decoded<Reply> decodeReply(ByteView message);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace tarlix::codec
