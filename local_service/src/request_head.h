// The head of an HTTP request as the connection reception sees it: where it
// ends and how much body follows, read before any worker takes the request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarlix::local {

// The length of the head (request line, headers and the blank line), or
// empty while the blank line has not arrived.
std::optional<std::size_t> headLength(std::string_view bytes);

struct RequestHead {
  enum class Verdict {
    Complete,           // nothing wrong: bodyBytes follow the head
    ConflictingLength,  // Content-Length repeated with other values, or not a number
    TransferEncoding,   // a body without a declared length
  };
  Verdict verdict = Verdict::Complete;
  // The declared body length; 0 without Content-Length. Saturates at the
  // largest value for lengths beyond it.
  std::size_t bodyBytes = 0;
  // "Expect: 100-continue": the client waits for an interim answer before it
  // sends the body.
  bool expectsContinue = false;
};

// Reads the headers of a complete head (`head` ends with the blank line).
RequestHead readRequestHead(std::string_view head);

// `head` without its "Expect" header lines.
std::string withoutExpect(std::string_view head);

}  // namespace tarlix::local
