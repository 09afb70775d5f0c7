/*
 * Converts by copying code units one for one, which works only while both character types are the
 * same size; UTF-8 is decoded to UTF-16 first.
 */
#include "win32_text.h"

#include "tarlix/host/text.h"

namespace tarlix::host {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring toWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::wstring toWide(std::string_view utf8) {
  const auto wide = utf8ToUtf16(utf8);
  return wide ? toWide(std::u16string_view(*wide)) : std::wstring();
}

std::u16string toU16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace tarlix::host
