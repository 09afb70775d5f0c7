/*
 * Turns Value trees, method calls and replies into a compact tagged byte format and back. A Writer
 * appends to one growing buffer, and a Reader walks a bounded view with a single position and
 * remembers its first failure. Both recurse through lists and maps under the same depth limit, and
 * both align doubles to the start of the whole message. The decode functions can therefore chain
 * reads without testing each one, as long as they end with finish(), which also rejects leftover
 * bytes.
 */
#include "tarlix/standard_codec.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tarlix::codec {

namespace {

// These numbers are written into messages, so changing one breaks the exchange with any peer that
// uses the old value. Reader::value rejects a byte that is not listed here.
enum Tag : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 6,
  kText = 7,
  kBytes = 8,
  kList = 12,
  kMap = 13,
};

// First byte of a non-empty reply. A reply of the third kind, not implemented, has no envelope
// byte because its message is empty.
enum EnvelopeTag : std::uint8_t { kEnvelopeSuccess = 0, kEnvelopeError = 1 };

// Copies the bit pattern into an integer without breaking the aliasing rules. The writer can then
// emit it by shifts, and equality can compare it exactly.
std::uint64_t doubleBits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// ---------------------------------------------------------------- writing

class Writer {
 public:
  // Moves the buffer out, so the Writer is finished after this call.
  Bytes take() { return std::move(out_); }

  void byte(std::uint8_t b) { out_.push_back(b); }

  // Shifting makes the output independent of the machine's byte order: 0x012C with width 2 gives
  // 2C 01. The width must not exceed 8.
  void littleEndian(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  // Sizes below 254 take one byte, since 254 and 255 are markers for a 2-byte or 4-byte size that
  // follows. So 253 is FD, 254 is FE FE 00, and 300 is FE 2C 01.
  void size(std::size_t n) {
    if (n > 0xFFFFFFFFu) throw EncodeError("codec: size does not fit in 32 bits");
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
      byte(254);
      littleEndian(n, 2);
    } else {
      byte(255);
      littleEndian(n, 4);
    }
  }

  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }

  void text(std::string_view s) {
    byte(kText);
    size(s.size());
    raw(s.data(), s.size());
  }

  // Writes one tag byte and then the payload. The depth counts the lists and maps around this
  // value, starting at 0 for the root, so at most kMaxDepth of them can be nested. type() selects
  // the case, so the matching accessor holds a value when it is dereferenced.
  void value(const Value& v, std::size_t depth) {
    switch (v.type()) {
      case Value::Type::Null:
        byte(kNull);
        return;
      case Value::Type::Bool:
        byte(*v.asBool() ? kTrue : kFalse);
        return;
      case Value::Type::Int32:
        byte(kInt32);
        // Going through the unsigned type keeps the two's complement bits: -1 is written as FF FF
        // FF FF.
        littleEndian(static_cast<std::uint32_t>(*v.asInt32()), 4);
        return;
      case Value::Type::Int64:
        byte(kInt64);
        littleEndian(static_cast<std::uint64_t>(*v.asInt64()), 8);
        return;
      case Value::Type::Double:
        // After the tag, zeros fill up to the next multiple of 8, counted from the start of the
        // message. A lone double has its tag at offset 0, seven zeros, and its bits at offset 8,
        // 16 bytes in all. Because padding depends on the offset, an encoded value cannot be
        // pasted into another message at an arbitrary place.
        byte(kDouble);
        while (out_.size() % 8 != 0) byte(0);
        littleEndian(doubleBits(*v.asDouble()), 8);
        return;
      case Value::Type::Text:
        text(*v.asText());
        return;
      case Value::Type::Bytes: {
        const Bytes& b = *v.asBytes();
        byte(kBytes);
        size(b.size());
        raw(b.data(), b.size());
        return;
      }
      case Value::Type::List: {
        if (depth >= kMaxDepth) throw EncodeError("codec: nesting too deep");
        const List& list = *v.asList();
        byte(kList);
        size(list.size());
        for (const Value& item : list) value(item, depth + 1);
        return;
      }
      case Value::Type::Map: {
        if (depth >= kMaxDepth) throw EncodeError("codec: nesting too deep");
        const Map& map = *v.asMap();
        byte(kMap);
        size(map.size());
        for (const auto& [key, item] : map) {
          // Keys are written as full tagged texts, which is the form Reader::text expects.
          text(key);
          value(item, depth + 1);
        }
        return;
      }
    }
  }

 private:
  Bytes out_;
};

// ---------------------------------------------------------------- reading

// Reads from a bounded buffer. Every read checks the bytes that remain; the
// first failure is recorded and every later read fails too, so callers only
// test ok() at convenient points.
class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}

  bool ok() const { return !failed_; }
  bool atEnd() const { return pos_ == in_.size(); }
  std::size_t remaining() const { return in_.size() - pos_; }
  DecodeError error() const { return error_; }

  // Keeps the first message and position; later calls change nothing. Callers that already
  // consumed the offending byte step pos_ back first, so that the error points at it.
  void fail(std::string message) {
    if (failed_) return;
    failed_ = true;
    error_ = {std::move(message), pos_};
  }

  bool byte(std::uint8_t& out) {
    if (failed_) return false;
    if (remaining() < 1) {
      fail("message ends early");
      return false;
    }
    out = in_[pos_++];
    return true;
  }

  bool littleEndian(std::uint64_t& out, int width) {
    if (failed_) return false;
    if (remaining() < static_cast<std::size_t>(width)) {
      fail("message ends early");
      return false;
    }
    // Must be cleared before the bytes are merged in, because size() passes a variable that still
    // holds its marker, 254 or 255.
    out = 0;
    for (int i = 0; i < width; ++i) out |= static_cast<std::uint64_t>(in_[pos_ + i]) << (8 * i);
    pos_ += width;
    return true;
  }

  // A size that must leave room for at least `minBytesEach` bytes per
  // counted item in what remains of the message, after the bytes that the
  // enclosing lists and maps still owe for their items not yet read.
  bool size(std::size_t& out, std::size_t minBytesEach) {
    std::uint8_t first = 0;
    if (!byte(first)) return false;
    std::uint64_t n = first;
    if (first == 254) {
      if (!littleEndian(n, 2)) return false;
    } else if (first == 255) {
      if (!littleEndian(n, 4)) return false;
    }
    // Suppose a list of 5 items leaves 10 bytes after its size. While its first item is read, 4
    // bytes are owed; if that item is a list too, its tag and size leave 8 bytes, so it may claim
    // at most 8 - 4 = 4 items. The comparison before the subtraction keeps the unsigned result
    // from wrapping.
    const std::size_t available = remaining() > owed_ ? remaining() - owed_ : 0;
    // Dividing the available bytes, rather than multiplying the count, avoids overflow on a huge
    // claimed size.
    if (minBytesEach > 0 && n > available / minBytesEach) {
      fail("size exceeds the rest of the message");
      return false;
    }
    out = static_cast<std::size_t>(n);
    return true;
  }

  bool skip(std::size_t n) {
    if (failed_) return false;
    if (remaining() < n) {
      fail("message ends early");
      return false;
    }
    pos_ += n;
    return true;
  }

  // Hands out a pointer into the input instead of a copy. It may be used only after a true result
  // and while the input buffer lives.
  bool bytes(std::size_t n, const std::uint8_t*& out) {
    out = in_.data() + pos_;
    return skip(n);
  }

  // Used where the format demands a text, such as map keys and method names; value() calls
  // textBody() directly because it has already read the tag.
  bool text(std::string& out) {
    std::uint8_t tag = 0;
    if (!byte(tag)) return false;
    if (tag != kText) {
      --pos_;
      fail("expected a text");
      return false;
    }
    return textBody(out);
  }

  bool textBody(std::string& out) {
    std::size_t n = 0;
    const std::uint8_t* p = nullptr;
    // The size is checked against the remaining bytes before anything is allocated, so a false
    // length cannot cause a large allocation.
    if (!size(n, 1) || !bytes(n, p)) return false;
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
  }

  // Reads one tag and then its payload, calling itself for nested items. On failure, out may be
  // left as it was and owed_ is not restored, which has no effect because the recorded failure
  // stops all later reads.
  bool value(Value& out, std::size_t depth) {
    std::uint8_t tag = 0;
    if (!byte(tag)) return false;
    switch (tag) {
      case kNull:
        out = Value();
        return true;
      case kTrue:
        out = Value(true);
        return true;
      case kFalse:
        out = Value(false);
        return true;
      case kInt32: {
        std::uint64_t v = 0;
        if (!littleEndian(v, 4)) return false;
        // Narrowing to 32 unsigned bits first lets FF FF FF FF come back as -1 instead of
        // 4294967295.
        out = Value(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
        return true;
      }
      case kInt64: {
        std::uint64_t v = 0;
        if (!littleEndian(v, 8)) return false;
        out = Value(static_cast<std::int64_t>(v));
        return true;
      }
      case kDouble: {
        // Mirrors the writer's padding: at position 1 it skips 7 bytes, and at position 8 it skips
        // none, thanks to the outer remainder. The skipped bytes are not compared with zero.
        if (!skip((8 - pos_ % 8) % 8)) return false;
        std::uint64_t bits = 0;
        if (!littleEndian(bits, 8)) return false;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        out = Value(d);
        return true;
      }
      case kText: {
        std::string s;
        if (!textBody(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case kBytes: {
        std::size_t n = 0;
        const std::uint8_t* p = nullptr;
        if (!size(n, 1) || !bytes(n, p)) return false;
        out = Value(Bytes(p, p + n));
        return true;
      }
      case kList: {
        // Checked before the size is read, which bounds the recursion, and thus the stack, however
        // deep the message claims to nest.
        if (depth >= kMaxDepth) {
          --pos_;
          fail("nesting too deep");
          return false;
        }
        std::size_t n = 0;
        if (!size(n, 1)) return false;
        // Each claimed item owes at least one byte until it is read, so the
        // capacities reserved by all open lists together stay within what
        // the message can hold.
        owed_ += n;
        List list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          // An item stops being owed just before it is read, since its own bytes now come out of
          // the remaining space. After n items, owed_ is back at its value from before this list.
          --owed_;
          list.emplace_back();
          // Decodes straight into the new element. Nested calls fill their own lists, so this
          // reference stays valid.
          if (!value(list.back(), depth + 1)) return false;
        }
        out = Value(std::move(list));
        return true;
      }
      case kMap: {
        if (depth >= kMaxDepth) {
          --pos_;
          fail("nesting too deep");
          return false;
        }
        std::size_t n = 0;
        // A key is at least two bytes (tag and size), a value at least one.
        if (!size(n, 3)) return false;
        // The size check above limits n to a third of the remaining bytes, so this product cannot
        // overflow.
        owed_ += 3 * n;
        Map map;
        for (std::size_t i = 0; i < n; ++i) {
          owed_ -= 3;
          // Remembered so that a duplicate key is reported at its own start and not after its
          // value.
          const std::size_t keyAt = pos_;
          std::string key;
          if (!text(key)) return false;
          Value item;
          if (!value(item, depth + 1)) return false;
          // emplace refuses a key that is already there. The message is rejected, so neither of
          // the two values silently wins.
          if (!map.emplace(std::move(key), std::move(item)).second) {
            pos_ = keyAt;
            fail("duplicate map key");
            return false;
          }
        }
        out = Value(std::move(map));
        return true;
      }
      default:
        --pos_;
        fail("unsupported type byte " + std::to_string(tag));
        return false;
    }
  }

  // Last step of each decode. A message with extra bytes after a complete value is an error, not a
  // success with a remainder.
  bool finish() {
    if (failed_) return false;
    if (!atEnd()) {
      fail("unexpected bytes after the message");
      return false;
    }
    return true;
  }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
  // Bytes the open lists and maps still need for their unread items.
  std::size_t owed_ = 0;
  bool failed_ = false;
  DecodeError error_;
};

// Appends to one shared string through the recursion. The output is for people to read: byte
// arrays show only their length, and only quotes and backslashes are escaped in texts.
void describeInto(const Value& v, std::string& out) {
  switch (v.type()) {
    case Value::Type::Null:
      out += "null";
      return;
    case Value::Type::Bool:
      out += *v.asBool() ? "true" : "false";
      return;
    case Value::Type::Int32:
    case Value::Type::Int64:
      // asInt64 also widens an Int32, so one line serves both cases.
      out += std::to_string(*v.asInt64());
      return;
    case Value::Type::Double: {
      char buf[40];
      // Seventeen significant digits are enough to tell any two different finite doubles apart.
      std::snprintf(buf, sizeof buf, "%.17g", *v.asDouble());
      out += buf;
      // Keeps whole doubles distinct from integers: 3.0 prints as "3" and becomes "3.0". A form
      // with an exponent is left alone, as are infinities and NaN.
      if (std::isfinite(*v.asDouble()) && !std::strpbrk(buf, ".e")) out += ".0";
      return;
    }
    case Value::Type::Text:
      out += '"';
      for (char c : *v.asText()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return;
    case Value::Type::Bytes:
      out += "bytes[" + std::to_string(v.asBytes()->size()) + "]";
      return;
    case Value::Type::List: {
      out += '[';
      bool first = true;
      for (const Value& item : *v.asList()) {
        if (!first) out += ", ";
        first = false;
        describeInto(item, out);
      }
      out += ']';
      return;
    }
    case Value::Type::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *v.asMap()) {
        if (!first) out += ", ";
        first = false;
        // Wrapping the key in a Value reuses the quoting and escaping of texts.
        describeInto(Value(key), out);
        out += ": ";
        describeInto(item, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- Value

Value Value::integer(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
    return Value(static_cast<std::int32_t>(v));
  }
  return Value(v);
}

std::optional<bool> Value::asBool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

// Does not narrow: an Int64 gives no result here even if its number would fit.
std::optional<std::int32_t> Value::asInt32() const {
  if (const auto* i = std::get_if<std::int32_t>(&data_)) return *i;
  return std::nullopt;
}

// Accepts both integer types, so callers that only want the number need not know which one was
// sent.
std::optional<std::int64_t> Value::asInt64() const {
  if (const auto* i = std::get_if<std::int32_t>(&data_)) return *i;
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::asDouble() const {
  if (const auto* d = std::get_if<double>(&data_)) return *d;
  return std::nullopt;
}

// Returns nullptr both for a value that is not a map and for a missing key. A key stored with a
// null value gives a real pointer to it. The pointer refers into this value and lasts only as long
// as that entry.
const Value* Value::find(std::string_view key) const {
  const Map* map = asMap();
  if (!map) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

std::string Value::textOr(std::string_view fallback) const {
  if (const std::string* s = asText()) return *s;
  return std::string(fallback);
}

// Doubles compare by their bits, so NaN equals itself and 0.0 differs from
// -0.0: two values are equal when they encode to the same bytes.
bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  if (a.isDouble()) return doubleBits(*a.asDouble()) == doubleBits(*b.asDouble());
  // Lists and maps compare their items with this same operator, so the rule for doubles holds at
  // every level.
  return a.data_ == b.data_;
}

std::string describe(const Value& value) {
  std::string out;
  describeInto(value, out);
  return out;
}

// ---------------------------------------------------------------- messages

Bytes encodeValue(const Value& value) {
  Writer w;
  w.value(value, 0);
  return w.take();
}

// The result of value() can be ignored because the Reader remembers a failure and finish() reports
// it.
Decoded<Value> decodeValue(ByteView message) {
  Reader r(message);
  Value v;
  r.value(v, 0);
  if (!r.finish()) return r.error();
  return v;
}

Bytes encodeMethodCall(const MethodCall& call) {
  Writer w;
  w.text(call.method);
  w.value(call.arguments, 0);
  return w.take();
}

// The arguments directly follow the method name and are required; a call without any still needs a
// null value there.
Decoded<MethodCall> decodeMethodCall(ByteView message) {
  Reader r(message);
  MethodCall call;
  if (r.text(call.method)) r.value(call.arguments, 0);
  if (!r.finish()) return r.error();
  return call;
}

// A not-implemented reply writes nothing at all, and decodeReply reads an empty message back as
// that kind.
Bytes encodeReply(const Reply& reply) {
  Writer w;
  switch (reply.kind) {
    case Reply::Kind::NotImplemented:
      break;
    case Reply::Kind::Success:
      w.byte(kEnvelopeSuccess);
      w.value(reply.value, 0);
      break;
    case Reply::Kind::Error:
      w.byte(kEnvelopeError);
      w.text(reply.errorCode);
      w.text(reply.errorMessage);
      w.value(reply.errorDetails, 0);
      break;
  }
  return w.take();
}

Decoded<Reply> decodeReply(ByteView message) {
  if (message.empty()) return Reply::notImplemented();
  Reader r(message);
  Reply reply;
  std::uint8_t envelope = 0;
  r.byte(envelope);
  if (envelope == kEnvelopeSuccess) {
    reply.kind = Reply::Kind::Success;
    r.value(reply.value, 0);
  } else if (envelope == kEnvelopeError) {
    reply.kind = Reply::Kind::Error;
    r.text(reply.errorCode);
    Value text;
    // The message may be a text or null; with null, errorMessage keeps its default. encodeReply
    // itself always writes a text.
    if (r.value(text, 0)) {
      if (text.isText()) {
        reply.errorMessage = *text.asText();
      } else if (!text.isNull()) {
        r.fail("error message is neither text nor null");
      }
    }
    r.value(reply.errorDetails, 0);
  } else {
    r.fail("unknown reply envelope " + std::to_string(envelope));
  }
  if (!r.finish()) return r.error();
  return reply;
}

// Accepts only well-formed UTF-8: no stray or missing continuation bytes, overlong forms,
// surrogates or code points above 0x10FFFF. An empty text is valid.
bool isValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Ensures that the whole sequence lies inside the text before its continuation bytes are read.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms use more bytes than needed: E0 80 80 decodes to 0 and fails here. F4 90 80 80
    // gives 0x110000, just past the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // ED A0 80 would decode to 0xD800, a surrogate, which UTF-8 does not allow.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace tarlix::codec
