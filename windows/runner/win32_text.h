#pragma once

// Conversions between the host's UTF-8 / char16_t texts and Windows wide strings.

#include <string>
#include <string_view>

namespace tarlix::host {

// UTF-8 to a wide string; invalid sequences give an empty string.
std::wstring toWide(std::string_view utf8);
std::wstring toWide(std::u16string_view text);
std::u16string toU16(std::wstring_view text);

}  // namespace tarlix::host
