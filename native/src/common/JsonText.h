// Checks on JSON text that comes from outside (driver lines, bridge
// messages, store files, raw-session files) before it is parsed.
//
// The JSON reader itself is iterative, but copying, comparing and writing a
// value recurse once per level of nesting, so a value nested far deeper than
// any real document would overflow the stack later, wherever it travels.
// Every such text is therefore refused past kJsonMaxDepth levels, and a raw
// NUL byte (never valid in JSON text; the reader would take it for the end
// of the text and silently drop what follows) is refused as well. Both are
// reported in the reader's own style, with line and column.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// Far above any real document (the deepest of ours nest a dozen levels).
inline constexpr std::size_t kJsonMaxDepth = 512;

/// Nothing when `text` may be handed to the JSON reader; otherwise the
/// reason, as "parse error at line L, column C: ...".
inline std::optional<std::string> json_text_problem(std::string_view text, std::size_t max_depth = kJsonMaxDepth) {
  std::size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  auto problem = [&](const char* what) {
    return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": syntax error while parsing value - " + what;
  };
  for (char c : text) {
    ++column;
    if (c == '\0') return problem("NUL character in the text");
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth)
          return problem(("nesting deeper than " + std::to_string(max_depth) + " levels").c_str());
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

/// Parses checked outside text; a refused or malformed text gives a
/// discarded value, as the reader's non-throwing parse does.
template <typename J>
J parse_json_text(std::string_view text, std::size_t max_depth = kJsonMaxDepth) {
  if (json_text_problem(text, max_depth)) return J(J::value_t::discarded);
  return J::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace velmora
