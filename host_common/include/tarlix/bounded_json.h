#pragma once

// Reading JSON that comes from outside the program with a bound on nesting.
//
// nlohmann's parser itself keeps its own stack, but copying, comparing and
// writing a value out again recurse once per level: a document of a few
// hundred kilobytes of "[[[[..." would exhaust the stack there. Every reader
// of outside JSON (stored values, service answers, request bodies, files)
// goes through parseBounded(), and a value is written out only when
// depthWithin() holds. Header-only, so tools without the shared host code's
// other parts can use it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarlix::bounded_json {

// Deeper documents are refused. Real documents of this system nest fewer
// than a dozen levels; writing out this many levels needs only a few
// kilobytes of stack.
inline constexpr int kMaxDepth = 256;

// The parsed value, or nothing for malformed text or for nesting deeper
// than `maxDepth` lists and objects.
template <class JsonT>
std::optional<JsonT> parse(std::string_view text, int maxDepth = kMaxDepth) {
  struct TooDeep {};
  try {
    JsonT parsed = JsonT::parse(
        text.begin(), text.end(),
        [maxDepth](int depth, nlohmann::detail::parse_event_t event, JsonT&) {
          if (depth >= maxDepth && (event == nlohmann::detail::parse_event_t::object_start ||
                                    event == nlohmann::detail::parse_event_t::array_start))
            throw TooDeep{};
          return true;
        },
        /*allow_exceptions=*/true);
    return parsed;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// True when `value` nests at most `maxDepth` lists and objects. Walks the
// value without recursion.
template <class JsonT>
bool depthWithin(const JsonT& value, int maxDepth = kMaxDepth) {
  if (!value.is_structured()) return true;
  std::vector<std::pair<const JsonT*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [current, depth] = pending.back();
    pending.pop_back();
    if (depth > maxDepth) return false;
    for (const JsonT& child : *current) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return true;
}

}  // namespace tarlix::bounded_json
