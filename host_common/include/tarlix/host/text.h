#pragma once

// Strict conversions between UTF-8 and UTF-16. Invalid input (stray or
// truncated sequences, overlong forms, encoded surrogates, code points above
// U+10FFFF, lone UTF-16 surrogates) gives no result instead of a replacement.

#include <optional>
#include <string>
#include <string_view>

namespace tarlix::host {

std::optional<std::u16string> utf8ToUtf16(std::string_view text);
std::optional<std::string> utf16ToUtf8(std::u16string_view text);

// Widens every byte to one UTF-16 unit (for names expected in plain ASCII).
std::u16string widenBytes(std::string_view text);

}  // namespace tarlix::host
