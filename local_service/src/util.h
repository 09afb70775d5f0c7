// Small helpers of the local service: randomness, hashing, encodings and
// time formatting. Nothing here touches the database or the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarlix::local {

// Bytes from /dev/urandom. Throws std::runtime_error when it cannot be read.
std::vector<unsigned char> randomBytes(std::size_t count);
// Random text of `length` characters drawn evenly from `alphabet`.
std::string randomText(std::size_t length, std::string_view alphabet);
// 32 random bytes as URL-safe Base64 without padding: a session token or
// another opaque bearer value.
std::string randomOpaqueToken();
// Lower-case hexadecimal SHA-256 of `data`.
std::string sha256Hex(std::string_view data);

std::string base64Encode(std::string_view data);
// Standard Base64 (padding optional, no whitespace allowed inside).
std::optional<std::string> base64Decode(std::string_view text);

std::string trim(std::string_view text);
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
bool isValidUtf8(std::string_view text);
// Number of code points of a valid UTF-8 text.
std::size_t utf8Length(std::string_view text);
std::string htmlEscape(std::string_view text);
// `text` for one log line: control characters (CR, LF, ESC, NUL and the
// rest), DEL and the backslash itself as "\xNN" / "\\"; the C1 controls
// (NEL among them), the line and paragraph separators U+2028 and U+2029 and
// the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) as "\uNNNN".
std::string logSafe(std::string_view text);

// Seconds since the epoch <-> "2024-05-01T12:00:00Z".
std::string isoUtc(std::int64_t epochSeconds);
std::optional<std::int64_t> parseIsoUtc(std::string_view text);

// True for an http URL whose host is 127.0.0.1, localhost or [::1] and that
// names its port explicitly.
bool isLoopbackHttpUrl(std::string_view url);
bool isLoopbackAddress(std::string_view address);

}  // namespace tarlix::local
