/*
 * Stateless helpers for random tokens, hashing, Base64, text checks and escaping, UTC times and
 * loopback checks. Random data flows from randomBytes into randomText and randomOpaqueToken, and
 * the latter runs it through base64Encode before swapping the characters that are special in URLs.
 * A failing random source or digest throws std::runtime_error, while malformed text given to a
 * decoder, parser or check comes back as nullopt or false. Nothing is kept between calls, so they
 * may come in any order.
 */
#include "util.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace tarlix::local {

std::vector<unsigned char> randomBytes(std::size_t count) {
  std::vector<unsigned char> out(count);
  std::ifstream in("/dev/urandom", std::ios::binary);
  // A short read also sets the stream's fail state, so a partly filled buffer is never returned. A
  // count of 0 reads nothing and succeeds.
  if (!in || !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count))) {
    throw std::runtime_error("cannot read /dev/urandom");
  }
  return out;
}

std::string randomText(std::size_t length, std::string_view alphabet) {
  // Rejection sampling keeps every character equally likely.
  const std::size_t n = alphabet.size();
  // Bytes from the limit up would favour the first characters, so they are dropped. With 62
  // characters, 256 % 62 is 8, the limit is 248 and bytes 248 to 255 are skipped. The alphabet
  // must hold 1 to 256 characters: none would divide by zero, and more give a limit of 0, which no
  // byte passes.
  const unsigned limit = 256 - (256 % n);
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    for (unsigned char b : randomBytes(length * 2)) {
      if (b >= limit) continue;
      out.push_back(alphabet[b % n]);
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string randomOpaqueToken() {
  auto bytes = randomBytes(32);
  // 32 bytes encode to 44 characters ending in one '=', so the token has 43 once the padding is
  // gone.
  std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xF]);
  }
  return out;
}

// base64Decode does not read this table but relies on the same order: capitals from 0, small
// letters from 26, digits from 52, then '+' and '/'.
static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  while (i + 3 <= data.size()) {
    // The casts matter: a char above 0x7F may be negative, and its sign bits would spill over the
    // neighbouring bytes. "Man" is 0x4D616E and splits into 19, 22, 5 and 46, giving "TWFu".
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
    i += 3;
  }
  const std::size_t rest = data.size() - i;
  // One byte left over is filled with zero bits to make two characters: "A" becomes "QQ==".
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A lone last character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    // acc is never cleared: old bits leave at the top and only the low ones are read. For "QQ",
    // two values of 16 give 1040; 12 bits are then held, and shifting by 4 yields 65, 'A'. The 4
    // bits left at the end are dropped.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

std::string toLower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, hence the unsigned cast. It works
  // byte by byte under the current C locale, not on whole UTF-8 characters.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    // i + extra is the index of the last continuation byte, so a sequence cut off by the end of
    // the text is refused before it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Each length has a smallest code point, and anything below it is an overlong form: 0xC0 0x80
    // decodes to 0 and is refused. So are surrogates and values past U+10FFFF.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::size_t utf8Length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    // Continuation bytes look like 10xxxxxx, so counting the others counts sequence starts: 0xC3
    // 0xA9 counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

namespace {

// Characters that many log readers take as a line break (NEL, the line and
// paragraph separators) or that reorder the text shown around them (the
// bidirectional marks, embeddings, overrides and isolates), and the other
// C1 controls.
bool isLogUnsafeCodePoint(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The code point of the valid UTF-8 sequence at `text[i]` and its length, or
// a length of 0 when none starts there.
std::pair<std::uint32_t, std::size_t> utf8At(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  // 0xC0 and 0xC1 could start only overlong forms, and leads from 0xF5 up would pass U+10FFFF. For
  // NEL, 0xC2 0x85, the result is (2 << 6) | 5 = 0x85.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return {0, 0};
  }
  if (i + length > text.size()) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, length};
}

}  // namespace

std::string logSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Doubling the backslash keeps a literal "\x0a" in the text distinct from an escaped line
    // feed.
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    } else if (c < 0x80) {
      out += text[i++];
    } else if (const auto [cp, length] = utf8At(text, i); length > 0 && isLogUnsafeCodePoint(cp)) {
      out += "\\u";
      // Four digits are enough, because isLogUnsafeCodePoint matches nothing above U+2069.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
      i += length;
    } else {
      // Other text, and bytes that are no UTF-8, as they are.
      const std::size_t whole = length > 0 ? length : 1;
      out.append(text.substr(i, whole));
      i += whole;
    }
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the '&' of an entity just written is not
      // escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string isoUtc(std::int64_t epochSeconds) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::int64_t> parseIsoUtc(std::string_view text) {
  // Accepts "YYYY-MM-DDTHH:MM:SS" with an optional fraction and "Z".
  std::string s = trim(text);
  if (s.size() < 19) return std::nullopt;
  std::tm tm{};
  int y, mo, d, h, mi, se;
  char t;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &t, &h, &mi, &se) != 7) return std::nullopt;
  // Second 60 passes, as in a leap second, and timegm carries it into the next minute.
  if ((t != 'T' && t != ' ') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // Date and time fill the first 19 characters. Fraction digits after them are skipped, not
  // rounded, and an offset other than zero is refused.
  std::string rest = s.substr(19);
  if (!rest.empty() && rest[0] == '.') {
    std::size_t k = 1;
    while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
    rest = rest.substr(k);
  }
  if (!(rest.empty() || rest == "Z" || rest == "+00:00")) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  return static_cast<std::int64_t>(timegm(&tm));
}

bool isLoopbackAddress(std::string_view address) {
  return address == "127.0.0.1" || address == "::1" || address == "localhost" || address == "::ffff:127.0.0.1";
}

bool isLoopbackHttpUrl(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.substr(0, scheme.size()) != scheme) return false;
  std::string_view rest = url.substr(scheme.size());
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host, port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (after.empty() || after.front() != ':') return false;
    port = after.substr(1);
    if (host != "::1") return false;
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost") return false;
  }
  // At most five characters, all checked to be digits below, keep stoi from throwing.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const int p = std::stoi(std::string(port));
  if (p < 1 || p > 65535) return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '<' || c == '>' || c == '\\') return false;
  }
  return true;
}

}  // namespace tarlix::local
