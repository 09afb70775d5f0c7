/*
 * Finds where an HTTP request head ends in raw received bytes, extracts the headers that say how
 * the body is sent, and can cut the Expect lines out of the head. headLength gives the length of
 * the prefix that readRequestHead and withoutExpect take as a complete head; both walk it with
 * forEachHeader. No state is kept between calls, and the helpers work on views into the caller's
 * bytes, so those must stay alive during a call.
 */
#include "request_head.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tarlix::local {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Header names compare without regard to case. The size test comes first because std::equal takes
// no end for `b`; the casts are needed because std::tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A header line split into name and value; false for a line without a colon.
bool splitHeader(std::string_view line, std::string_view& name, std::string_view& value) {
  // Only the first colon separates, so "Host: a:80" gives the value "a:80".
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  value = trimmed(line.substr(colon + 1));
  return true;
}

// Digits only; saturates at the largest size.
std::optional<std::size_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // The division tests for overflow without causing it. With a maximum of 255, value 25 and
    // digit 5 compare 25 with 250 / 10 = 25 and give 255; digit 6 compares with 249 / 10 = 24 and
    // saturates. A saturated value stays so, while later characters are still checked.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// Calls `visit(line)` for every header line of a complete head.
template <typename Visit>
void forEachHeader(std::string_view head, Visit visit) {
  auto lineEnd = head.find(kLineEnd);  // the request line
  std::size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + kLineEnd.size();
  while (at < head.size()) {
    lineEnd = head.find(kLineEnd, at);
    if (lineEnd == std::string_view::npos) lineEnd = head.size();
    if (lineEnd == at) break;  // the blank line
    // The offsets cover the line with its line end: after "GET / HTTP/1.1" the first header begins
    // at 16, and "Expect: 100-continue" there is passed as 16 to 38.
    visit(head.substr(at, lineEnd - at), at, lineEnd + kLineEnd.size());
    at = lineEnd + kLineEnd.size();
  }
}

}  // namespace

std::optional<std::size_t> headLength(std::string_view bytes) {
  const auto end = bytes.find(kHeadEnd);
  if (end == std::string_view::npos) return std::nullopt;
  return end + kHeadEnd.size();
}

RequestHead readRequestHead(std::string_view head) {
  RequestHead out;
  std::optional<std::size_t> length;
  forEachHeader(head, [&](std::string_view line, std::size_t, std::size_t) {
    std::string_view name, value;
    if (!splitHeader(line, name, value)) return;
    if (sameName(name, "Content-Length")) {
      const auto bytes = decimal(value);
      // A repeated equal length is accepted; 5 followed by 7 is a conflict. This verdict also
      // replaces TransferEncoding, which is set only over Complete, so a conflict wins in either
      // header order.
      if (!bytes || (length && *length != *bytes)) out.verdict = RequestHead::Verdict::ConflictingLength;
      if (bytes) length = out.bodyBytes = *bytes;
    } else if (sameName(name, "Transfer-Encoding")) {
      if (out.verdict == RequestHead::Verdict::Complete) out.verdict = RequestHead::Verdict::TransferEncoding;
    } else if (sameName(name, "Expect")) {
      out.expectsContinue = sameName(value, "100-continue");
    }
  });
  // The loop may have stored one of the disputed lengths, which must not be taken as the body
  // size.
  if (out.verdict == RequestHead::Verdict::ConflictingLength) out.bodyBytes = 0;
  return out;
}

std::string withoutExpect(std::string_view head) {
  std::string out;
  std::size_t kept = 0;
  forEachHeader(head, [&](std::string_view line, std::size_t begin, std::size_t end) {
    std::string_view name, value;
    if (!splitHeader(line, name, value) || !sameName(name, "Expect")) return;
    // Copies what lies between the last removed line and this one; the append after the walk adds
    // the rest, including the blank line.
    out.append(head.substr(kept, begin - kept));
    kept = end;
  });
  out.append(head.substr(kept));
  return out;
}

}  // namespace tarlix::local
