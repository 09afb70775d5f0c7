/*
 * Pins down the binary format of the codec in both directions: exact bytes for values, calls and
 * replies, round trips, and refusal of malformed input. Small helpers build wire bytes by hand, so
 * encoder and decoder are each checked against fixed bytes and not only against each other. The
 * replaced global allocation functions keep a byte counter that one test switches on around a
 * decode to bound the memory it requests.
 */
#include "tarlix/standard_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace tarlix::codec;

// Every allocation of this test program passes here, so that a test can sum
// up what decoding one message asked for.
namespace {
// Both counters are constant-initialized, so they are ready even for allocations made while other
// globals are being constructed. They are atomic because operator new may be called from any
// thread.
std::atomic<bool> gCountAllocations{false};
std::atomic<std::size_t> gAllocatedBytes{0};
}  // namespace

// Adds up the sizes requested and subtracts nothing on delete, so the sum is a total, not a peak.
// A size of 0 becomes 1 because malloc(0) may return null, which would be taken for a failure.
void* operator new(std::size_t size) {
  if (gCountAllocations) gAllocatedBytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Replaced together with operator new: memory from malloc has to go back through free, in the
// sized form below as well.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarlix::codec {
// GoogleTest finds this by argument-dependent lookup, so it must sit in Value's own namespace.
// Failed comparisons then print values in readable form.
void PrintTo(const Value& v, std::ostream* os) { *os << describe(v); }
}  // namespace tarlix::codec

namespace {

// Takes ints so that characters, bytes above 127 and sizes computed at run time can be mixed in
// one list without narrowing errors.
Bytes bytesOf(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Wire bytes are compared as hex text so that a mismatch shows the actual bytes in the failure
// message.
std::string hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Wraps the number 1 in `depth` lists; a depth of 0 gives the bare number. The limit tests count
// these lists.
Value nested(std::size_t depth) {
  Value v = Value(std::int32_t{1});
  for (std::size_t i = 0; i < depth; ++i) v = Value(List{std::move(v)});
  return v;
}

// Each case is used both ways: `value` must encode to `wire`, and `wire` must decode to `value`.
struct WireCase {
  const char* name;
  Value value;
  Bytes wire;
};

// Exact bytes for each kind of value.
TEST(StandardCodec, EncodesValuesToTheDocumentedBytes) {
  // Numbers are little-endian, so 443 = 0x01BB is written BB 01 00 00. Doubles are padded to a
  // multiple of 8 counted from the start of the message, not from the value: alone, the type byte
  // is followed by 7 zeros, but inside a list the 3 bytes before it leave only 5.
  const WireCase cases[] = {
      {"null", Value(), bytesOf({0})},
      {"true", Value(true), bytesOf({1})},
      {"false", Value(false), bytesOf({2})},
      {"int32 zero", Value(std::int32_t{0}), bytesOf({3, 0, 0, 0, 0})},
      {"int32 -1", Value(std::int32_t{-1}), bytesOf({3, 0xff, 0xff, 0xff, 0xff})},
      {"int32 443", Value(std::int32_t{443}), bytesOf({3, 0xbb, 0x01, 0, 0})},
      {"int64", Value(std::int64_t{0x0102030405060708}), bytesOf({4, 8, 7, 6, 5, 4, 3, 2, 1})},
      {"double aligned", Value(1.0), bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"text", Value("udp"), bytesOf({7, 3, 'u', 'd', 'p'})},
      {"empty text", Value(""), bytesOf({7, 0})},
      {"bytes", Value(Bytes{9, 8}), bytesOf({8, 2, 9, 8})},
      {"list", Value(List{Value(true), Value()}), bytesOf({12, 2, 1, 0})},
      {"map", Value(Map{{"connected", Value(true)}}),
       bytesOf({13, 1, 7, 9, 'c', 'o', 'n', 'n', 'e', 'c', 't', 'e', 'd', 1})},
      {"double inside list",
       Value(List{Value(0.5)}),
       bytesOf({12, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(encodeValue(c.value)), hex(c.wire));
    auto decoded = decodeValue(c.wire);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), c.value) << describe(decoded.value());
  }
}

TEST(StandardCodec, SizeUsesTheShortestForm) {
  struct Case {
    std::size_t length;
    Bytes prefix;
  };
  // Lengths up to 253 fit in one byte. The markers 254 and 255 announce a 16-bit or a 32-bit size,
  // so length 254 is already written as 254, 254, 0, and 65536 as 255, 0, 0, 1, 0.
  const Case cases[] = {
      {0, bytesOf({7, 0})},
      {253, bytesOf({7, 253})},
      {254, bytesOf({7, 254, 254, 0})},
      {0xffff, bytesOf({7, 254, 0xff, 0xff})},
      {0x10000, bytesOf({7, 255, 0, 0, 1, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    const Bytes wire = encodeValue(Value(text));
    // Has to stop the test on failure, as the next line slices off the prefix and would run past
    // the end of a shorter message.
    ASSERT_EQ(wire.size(), c.prefix.size() + c.length);
    EXPECT_EQ(hex(Bytes(wire.begin(), wire.begin() + c.prefix.size())), hex(c.prefix));
    auto decoded = decodeValue(wire);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded->asText(), text);
  }
}

// The writer picks the shortest form, but the reader does not insist on it: a length of 2 is also
// taken in the 16-bit and 32-bit forms.
TEST(StandardCodec, ReaderAcceptsLongerSizeForms) {
  const Bytes forms[] = {
      bytesOf({7, 2, 'h', 'i'}),
      bytesOf({7, 254, 2, 0, 'h', 'i'}),
      bytesOf({7, 255, 2, 0, 0, 0, 'h', 'i'}),
  };
  for (const auto& wire : forms) {
    auto decoded = decodeValue(wire);
    ASSERT_TRUE(decoded.ok()) << hex(wire);
    EXPECT_EQ(*decoded->asText(), "hi");
  }
}

// Shared by the round-trip and truncation tests, so a new kind of value belongs here. The NaN
// matches itself after decoding, so Value equality is not plain double comparison. Text is carried
// as raw bytes, embedded zeros and invalid UTF-8 included; the explicit length 10 keeps the part
// after the zero. The 300 bytes need the 16-bit size form, and the mixed lists place doubles at
// different offsets.
std::vector<Value> sampleValues() {
  return {
      Value(),
      Value(true),
      Value(std::numeric_limits<std::int32_t>::min()),
      Value(std::numeric_limits<std::int32_t>::max()),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::int64_t{5}),  // an int64 that would fit in 32 bits stays int64
      Value(-0.0),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(std::numeric_limits<double>::infinity()),
      Value(3.141592653589793),
      Value("Tarlix — Подключено"),
      Value(std::string("nul\0inside", 10)),
      Value(std::string("\xff\xfe not utf-8")),
      Value(Bytes(300, 0xab)),
      Value(List{}),
      Value(Map{}),
      Value(Map{{"endpoints", Value(List{Value(Map{{"ip", Value("1.2.3.4")},
                                                    {"port", Value(std::int32_t{443})},
                                                    {"protocol", Value("tcp")}})})},
                {"allowLan", Value(false)},
                {"blockIpv6OutsideVpn", Value(true)},
                {"weight", Value(0.25)}}),
      Value(List{Value(1.5), Value("a"), Value(2.5), Value(List{Value(std::int64_t{-7}), Value(4.0)})}),
      nested(kMaxDepth),
  };
}

TEST(StandardCodec, ValuesRoundTrip) {
  for (const Value& v : sampleValues()) {
    SCOPED_TRACE(describe(v));
    auto decoded = decodeValue(encodeValue(v));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), v);
    EXPECT_EQ(decoded->type(), v.type());
  }
}

// The name takes 18 bytes ahead of the argument (type, size, 16 letters), so doubles inside the
// argument land on other offsets than in a bare value.
TEST(StandardCodec, MethodCallsRoundTrip) {
  for (const Value& v : sampleValues()) {
    const MethodCall call{"enableKillSwitch", v};
    const Bytes wire = encodeMethodCall(call);
    auto decoded = decodeMethodCall(wire);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), call);
  }
  // An empty method name is valid on the wire; whether a method exists is not the codec's concern.
  const MethodCall empty{"", Value()};
  EXPECT_EQ(decodeMethodCall(encodeMethodCall(empty)).value(), empty);
}

TEST(StandardCodec, RepliesRoundTrip) {
  const Reply replies[] = {
      Reply::success(Value(true)),
      Reply::success(Value()),
      Reply::success(Value(Map{{"started", Value(false)}, {"earlyExitCode", Value(std::int32_t{-1})}})),
      Reply::error("bad_args", "Expected map"),
      Reply::error("bad_args", "", Value(List{Value(1.0)})),
      Reply::notImplemented(),
  };
  for (const Reply& reply : replies) {
    SCOPED_TRACE(reply.errorCode + " " + describe(reply.value));
    auto decoded = decodeReply(encodeReply(reply));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), reply);
  }
  // Not-implemented has no envelope byte at all, so an empty message is a meaningful reply and not
  // a malformed one.
  EXPECT_TRUE(encodeReply(Reply::notImplemented()).empty());
}

TEST(StandardCodec, ReplyEnvelopeBytes) {
  EXPECT_EQ(hex(encodeReply(Reply::success(Value(true)))), hex(bytesOf({0, 1})));
  // After the envelope byte 1 come code, message and details. Details left out are written as a
  // null, the final 0, and cannot be dropped.
  EXPECT_EQ(hex(encodeReply(Reply::error("e", "m"))), hex(bytesOf({1, 7, 1, 'e', 7, 1, 'm', 0})));
  // A null message reads as an empty one.
  auto decoded = decodeReply(bytesOf({1, 7, 1, 'e', 0, 0}));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->kind, Reply::Kind::Error);
  EXPECT_EQ(decoded->errorMessage, "");
}

// The wire must be refused; the name only labels the failing case.
struct BadCase {
  const char* name;
  Bytes wire;
};

TEST(StandardCodec, RejectsMalformedValues) {
  // Claimed sizes and counts are checked against what is left of the message: a list of 3 items
  // with 2 bytes remaining cannot be valid, as each item takes at least one byte. Map keys must be
  // text and unique; a duplicate is refused, so neither value silently wins. A value must also use
  // up the whole message, hence the trailing-byte cases.
  const BadCase cases[] = {
      {"empty", {}},
      {"unknown type byte", bytesOf({5})},
      {"typed list type", bytesOf({9, 0})},
      {"type above the known ones", bytesOf({200})},
      {"int32 short", bytesOf({3, 1, 2})},
      {"int64 short", bytesOf({4, 1, 2, 3, 4, 5, 6, 7})},
      {"double padding missing", bytesOf({6, 0, 0})},
      {"double short", bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"text longer than message", bytesOf({7, 5, 'a'})},
      {"size prefix 254 short", bytesOf({7, 254, 1})},
      {"size prefix 255 short", bytesOf({7, 255, 1, 0})},
      {"hostile 32-bit text size", bytesOf({7, 255, 0xff, 0xff, 0xff, 0xff, 'a'})},
      {"hostile 32-bit bytes size", bytesOf({8, 255, 0xff, 0xff, 0xff, 0x7f})},
      {"hostile 32-bit list count", bytesOf({12, 255, 0xff, 0xff, 0xff, 0xff, 0, 0})},
      {"hostile 16-bit map count", bytesOf({13, 254, 0xff, 0xff, 7, 0, 0})},
      {"list count above remaining", bytesOf({12, 3, 0, 0})},
      {"map key not text", bytesOf({13, 1, 3, 1, 0, 0, 0, 0})},
      {"map key null", bytesOf({13, 1, 0, 0, 0})},
      {"duplicate map key", bytesOf({13, 2, 7, 1, 'k', 1, 7, 1, 'k', 2})},
      {"trailing byte", bytesOf({0, 0})},
      {"two values", bytesOf({1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeValue(c.wire);
    // The streamed text is evaluated only when the expectation fails, so value() is not asked of a
    // failed decode.
    EXPECT_FALSE(decoded.ok()) << describe(decoded.value());
    if (!decoded.ok()) {
      EXPECT_FALSE(decoded.error().message.empty());
      // The offset may equal the message size, which is where the decoder stands when the input
      // runs out.
      EXPECT_LE(decoded.error().offset, c.wire.size());
    }
  }
}

TEST(StandardCodec, RejectsMalformedCallsAndReplies) {
  // The argument is mandatory even when there is none to pass: "name only" is refused, while the
  // same name followed by a 0 byte is a valid call with null.
  const BadCase calls[] = {
      {"empty", {}},
      {"name only", bytesOf({7, 1, 'x'})},
      {"name not text", bytesOf({3, 0, 0, 0, 0, 0})},
      {"trailing byte", bytesOf({7, 1, 'x', 0, 0})},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeMethodCall(c.wire).ok());
  }
  // The code must be text, so a null there is refused, although a null message is accepted. A
  // success envelope needs a value after it, even if that is only null.
  const BadCase replies[] = {
      {"unknown envelope", bytesOf({2, 0})},
      {"success without value", bytesOf({0})},
      {"error without details", bytesOf({1, 7, 1, 'e', 7, 0})},
      {"error code not text", bytesOf({1, 0, 7, 0, 0})},
      {"error message a number", bytesOf({1, 7, 1, 'e', 3, 1, 0, 0, 0, 0})},
      {"trailing byte", bytesOf({0, 1, 1})},
  };
  for (const auto& c : replies) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeReply(c.wire).ok());
  }
}

// Every proper prefix of a valid message is refused, never over-read.
TEST(StandardCodec, EveryTruncationIsRefused) {
  // The samples are cut as a bare value, as a call argument, as a success value and as error
  // details, since each layout ends in a different place.
  for (const Value& v : sampleValues()) {
    SCOPED_TRACE(describe(v));
    const Bytes valueWire = encodeValue(v);
    const Bytes callWire = encodeMethodCall({"launchInstallerUi", v});
    const Bytes successWire = encodeReply(Reply::success(v));
    const Bytes errorWire = encodeReply(Reply::error("bad_args", "Missing filePath", v));
    for (std::size_t n = 0; n < valueWire.size(); ++n) {
      // A heap copy of exactly n bytes lets sanitizers see any over-read.
      const Bytes prefix(valueWire.begin(), valueWire.begin() + n);
      EXPECT_FALSE(decodeValue(prefix).ok()) << n;
    }
    for (std::size_t n = 0; n < callWire.size(); ++n) {
      EXPECT_FALSE(decodeMethodCall(Bytes(callWire.begin(), callWire.begin() + n)).ok()) << n;
    }
    // The empty reply is not-implemented; every other prefix is an error.
    for (const Bytes* wire : {&successWire, &errorWire}) {
      for (std::size_t n = 1; n < wire->size(); ++n) {
        EXPECT_FALSE(decodeReply(Bytes(wire->begin(), wire->begin() + n)).ok()) << n;
      }
    }
  }
}

TEST(StandardCodec, NestingIsLimited) {
  // Accepted at the limit, refused one level deeper, both ways.
  EXPECT_TRUE(decodeValue(encodeValue(nested(kMaxDepth))).ok());
  EXPECT_THROW(encodeValue(nested(kMaxDepth + 1)), EncodeError);
  // Maps count as levels too: one map around kMaxDepth lists is one level too many.
  EXPECT_THROW(encodeValue(Value(Map{{"k", nested(kMaxDepth)}})), EncodeError);

  // A hostile message of a million nested lists is refused without recursing
  // through all of it.
  Bytes deep;
  // Each pair of bytes opens a list with a single item, which is the next list.
  for (int i = 0; i < 1000000; ++i) {
    deep.push_back(12);
    deep.push_back(1);
  }
  deep.push_back(0);
  auto decoded = decodeValue(deep);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, "nesting too deep");
  // Each level takes two bytes, so the accepted levels fill bytes 0 to 2 * kMaxDepth - 1 and the
  // error points at the header of the first list beyond the limit.
  EXPECT_EQ(decoded.error().offset, 2 * kMaxDepth);

  Bytes deepMaps;
  // Running up to and including kMaxDepth builds one map more than the limit allows.
  for (std::size_t i = 0; i <= kMaxDepth; ++i) {
    deepMaps = concat(deepMaps, bytesOf({13, 1, 7, 1, 'k'}));
  }
  deepMaps.push_back(0);
  EXPECT_FALSE(decodeValue(deepMaps).ok());
}

// Bytes allocated while `message` is decoded.
std::size_t allocatedToDecode(const Bytes& message) {
  // The counter is cleared before counting starts, and the message already exists by then, so only
  // the decoder's own requests are summed. Freeing the result inside the braces does not lower the
  // sum.
  gAllocatedBytes = 0;
  gCountAllocations = true;
  { auto decoded = decodeValue(message); }
  gCountAllocations = false;
  return gAllocatedBytes;
}

// A list header claiming `count` items (long size form).
Bytes listHeader(std::size_t count) { return bytesOf({12, 254, int(count & 0xFF), int(count >> 8)}); }
// Writes the count low byte first, so 5333 = 0x14D5 becomes D5 14. Only 16 bits are written, so
// counts must stay below 65536.
Bytes mapHeader(std::size_t count) { return bytesOf({13, 254, int(count & 0xFF), int(count >> 8)}); }

// Sizes read off the wire reserve memory only for what the rest of the
// message can hold: a short message of nested lists or maps that each claim
// the whole rest asks for about as much as one flat list of that size.
TEST(StandardCodec, ClaimedSizesReserveNoMoreThanTheMessageHolds) {
  constexpr std::size_t kItems = 16000;
  const Bytes nulls(kItems, 0);
  Bytes nestedLists, nestedMaps, listOfClaims;
  // Stops one short of kMaxDepth, so the nesting limit does not refuse the message early. The
  // innermost list uses up all the nulls and its parent finds nothing left to read.
  for (std::size_t i = 0; i + 1 < kMaxDepth; ++i) nestedLists = concat(nestedLists, listHeader(kItems));
  // A map entry needs at least 3 bytes, an empty key (7, 0) and a one-byte value, so a third of
  // the items is the largest claim the nulls could appear to hold.
  for (std::size_t i = 0; i + 1 < kMaxDepth; ++i) nestedMaps = concat(nestedMaps, concat(mapHeader(kItems / 3), bytesOf({7, 1, 'k'})));
  listOfClaims = listHeader(kItems / 4);
  // There are 4000 headers of 4 bytes, each claiming 8000 items. Every header is read as the first
  // item of the one before it, so these claims nest as well.
  for (std::size_t i = 0; i < kItems / 4; ++i) listOfClaims = concat(listOfClaims, listHeader(kItems / 2));
  struct Case {
    const char* name;
    Bytes message;
    bool valid;
  };
  const Case cases[] = {
      {"a flat list of nulls", concat(listHeader(kItems), nulls), true},
      {"nested lists each claiming the rest", concat(nestedLists, nulls), false},
      {"nested maps each claiming the rest", concat(nestedMaps, nulls), false},
      {"a list of lists each claiming the rest", listOfClaims, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeValue(c.message).ok(), c.valid);
    // A null is one byte on the wire and one Value in memory, so the flat list needs about
    // sizeof(Value) per byte, and the factor 2 leaves some slack. Reserving each claim in full
    // would cost 16000 Values for every nested list and go far past this.
    EXPECT_LE(allocatedToDecode(c.message), 2 * sizeof(Value) * c.message.size());
  }
}

// The writer pads with zeros, but the reader skips the 7 bytes without checking them.
TEST(StandardCodec, PaddingBytesAreIgnoredOnRead) {
  auto decoded = decodeValue(bytesOf({6, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded->asDouble(), 1.0);
}

// A lookup on something that is not a map gives null, just like a missing key. Reading an int32 as
// int64 widens it, whereas 2^40 read as int32 gives nothing instead of a cut-off number. The *Or
// accessors fall back on a wrong type.
TEST(StandardCodec, Accessors) {
  const Value map(Map{{"connected", Value(true)}, {"n", Value(std::int64_t{1} << 40)}, {"s", Value("x")}});
  ASSERT_NE(map.find("connected"), nullptr);
  EXPECT_TRUE(map.find("connected")->boolOr(false));
  EXPECT_EQ(map.find("missing"), nullptr);
  EXPECT_EQ(Value(true).find("connected"), nullptr);
  EXPECT_EQ(map.find("n")->asInt64(), std::int64_t{1} << 40);
  EXPECT_EQ(map.find("n")->asInt32(), std::nullopt);
  EXPECT_EQ(Value(std::int32_t{7}).asInt64(), 7);
  EXPECT_EQ(map.find("s")->textOr("fallback"), "x");
  EXPECT_EQ(map.find("connected")->textOr("fallback"), "fallback");
  EXPECT_TRUE(Value("x").boolOr(true));
  EXPECT_EQ(Value::integer(5).type(), Value::Type::Int32);
  // 2^31 is one more than the largest int32, so it needs Int64, while -2^31 is exactly the
  // smallest int32 and still fits.
  EXPECT_EQ(Value::integer(std::int64_t{1} << 31).type(), Value::Type::Int64);
  EXPECT_EQ(Value::integer(-(std::int64_t{1} << 31)).type(), Value::Type::Int32);
  // Equality includes the type and the sign of zero, which is what lets the round-trip tests
  // notice a widened integer or a lost minus sign.
  EXPECT_NE(Value(std::int32_t{1}), Value(std::int64_t{1}));
  EXPECT_NE(Value(0.0), Value(-0.0));
}

TEST(StandardCodec, Describe) {
  // Doubles keep a decimal point, so 2.0 cannot be mistaken for the integer 2. Byte arrays show
  // only their length, and quotes inside text are escaped.
  EXPECT_EQ(describe(Value(Map{{"a", Value(List{Value(std::int32_t{1}), Value(2.0), Value()})},
                               {"b", Value("q\"")},
                               {"c", Value(Bytes(3))}})),
            R"({"a": [1, 2.0, null], "b": "q\"", "c": bytes[3]})");
}

TEST(StandardCodec, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The valid cases include the upper edges: EF BF BF is U+FFFF, the last three-byte code, and F4
  // 8F BF BF is the last code point of all. One step further, F4 90 80 80, is refused. Overlong
  // forms are refused although their bits would decode: C0 AF spells "/" in two bytes instead of
  // one.
  const Case cases[] = {
      {"", true},
      {"C:\\Users\\Тест\\TarlixVPN-Update.exe", true},
      {"\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", true},  // flag emoji
      {"\xEF\xBF\xBF", true},
      {"\xF4\x8F\xBF\xBF", true},                  // U+10FFFF
      {"\xC0\xAF", false},                         // overlong
      {"\xE0\x80\xAF", false},                     // overlong
      {"\xED\xA0\x80", false},                     // surrogate
      {"\xF4\x90\x80\x80", false},                 // above U+10FFFF
      {"\xD0", false},                             // cut short
      {"\xD0\x41", false},                         // bad continuation
      {"\x80", false},                             // stray continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    // Prints the bytes as hex because an invalid text may not be displayable.
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << hex(Bytes(c.text.begin(), c.text.end()));
  }
}

}  // namespace
