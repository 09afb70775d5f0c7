/*
 * Checks the conversions between UTF-8 and UTF-16, which give nullopt for malformed input, and the
 * byte-wise widening, which does no decoding at all.
 */
#include "tarlix/host/text.h"

#include <gtest/gtest.h>

namespace tarlix::host {
namespace {

// One bad byte rejects the whole string: "abc\x80" gives nullopt, not "abc". An embedded NUL is
// ordinary data and must survive.
TEST(Text, Utf8ToUtf16) {
  struct Case {
    std::string in;
    std::optional<std::u16string> out;
  } cases[] = {
      {"", u""},
      {"C:\\Temp\\setup.exe", u"C:\\Temp\\setup.exe"},
      {"Загрузки\\установщик.exe", u"Загрузки\\установщик.exe"},
      {"\xF0\x9F\x9B\xA1", u"\U0001F6E1"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xFF", std::nullopt},
      {"\xC3", std::nullopt},                 // truncated
      {"\xC0\xAF", std::nullopt},             // overlong
      {"\xE0\x80\xAF", std::nullopt},         // overlong
      {"\xED\xA0\x80", std::nullopt},         // encoded surrogate
      {"\xF4\x90\x80\x80", std::nullopt},     // above U+10FFFF
      {"abc\x80", std::nullopt},              // stray continuation
      {"\xE2\x82", std::nullopt},             // truncated at the end
      {"\xE2\x28\xA1", std::nullopt},         // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16(c.in), c.out) << c.in;
}

// U+1F6E1 is the surrogate pair D83D DEE1 and must become one four-byte sequence; half a pair is
// refused.
TEST(Text, Utf16ToUtf8) {
  struct Case {
    std::u16string in;
    std::optional<std::string> out;
  } cases[] = {
      {u"", ""},
      {u"--minimized", "--minimized"},
      {u"Выход", "Выход"},
      {u"\U0001F6E1", "\xF0\x9F\x9B\xA1"},
      {std::u16string(1, char16_t(0xD800)), std::nullopt},
      {std::u16string(1, char16_t(0xDC00)), std::nullopt},
      {std::u16string{char16_t(0xD800), u'a'}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.in), c.out);
}

TEST(Text, WidenBytesKeepsEachByte) {
  EXPECT_EQ(widenBytes("TarlixTun"), u"TarlixTun");
  // The two bytes stay two units instead of becoming U+00E9. Sign extension would show here as
  // 0xFFC3.
  EXPECT_EQ(widenBytes("\xC3\xA9"), (std::u16string{char16_t(0xC3), char16_t(0xA9)}));
}

}  // namespace
}  // namespace tarlix::host
