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
//
// An error about outside text never carries the text itself, which may be
// any size: it quotes a short prefix (quote_text), and the reader's own
// message, whose "last read" part can hold a whole token, is cut the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// Far above any real document (the deepest of ours nest a dozen levels).
inline constexpr std::size_t kJsonMaxDepth = 512;

/// Where and why a text may not be handed to the JSON reader: a NUL byte,
/// or nesting past the limit, at `line` and `column` (bytes from the line's
/// start, counted from 1).
struct JsonTextFault {
  enum class Kind { nul, too_deep };
  Kind kind;
  std::size_t line;
  std::size_t column;
};

/// Nothing when `text` may be handed to the JSON reader; otherwise where and
/// why not. A text that stands inside `outer_depth` levels of another
/// document (a value sent apart from the text around it) is held to the
/// limit of that document.
inline std::optional<JsonTextFault> json_text_fault(std::string_view text, std::size_t max_depth = kJsonMaxDepth,
                                                    std::size_t outer_depth = 0) {
  std::size_t depth = outer_depth, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    ++column;
    if (c == '\0') return JsonTextFault{JsonTextFault::Kind::nul, line, column};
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
        if (++depth > max_depth) return JsonTextFault{JsonTextFault::Kind::too_deep, line, column};
        break;
      case ']':
      case '}':
        if (depth > outer_depth) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

/// The same as the reader's own message: "parse error at line L, column C:
/// ...".
inline std::optional<std::string> json_text_problem(std::string_view text, std::size_t max_depth = kJsonMaxDepth,
                                                    std::size_t outer_depth = 0) {
  auto fault = json_text_fault(text, max_depth, outer_depth);
  if (!fault) return std::nullopt;
  const std::string what = fault->kind == JsonTextFault::Kind::nul
                               ? std::string("NUL character in the text")
                               : "nesting deeper than " + std::to_string(max_depth) + " levels";
  return "parse error at line " + std::to_string(fault->line) + ", column " + std::to_string(fault->column) +
         ": syntax error while parsing value - " + what;
}

/// How many bytes of outside text an error message quotes at most.
inline constexpr std::size_t kQuoteMaxBytes = 160;
/// How long the reason for a malformed text is at most.
inline constexpr std::size_t kJsonProblemMaxBytes = 320;

/// At most `max_bytes` of `text`, cut at a character boundary and followed
/// by "…" when cut. Always valid UTF-8: a byte that does not start a valid
/// sequence stands as U+FFFD, so the quote can go into any JSON answer.
inline std::string quote_text(std::string_view text, std::size_t max_bytes = kQuoteMaxBytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = len != 0 && i + len <= text.size();
    if (valid && len > 1) {
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len && valid; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        valid = (cc & 0xC0) == 0x80;
        cp = (cp << 6) | (cc & 0x3F);
      }
      valid = valid && !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) &&
              !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    const std::string_view piece = valid ? text.substr(i, len) : kReplacement;
    if (out.size() + piece.size() > max_bytes) return out + "…";
    out += piece;
    i += valid ? len : 1;
  }
  return out;
}

/// What a JSON library error says, without its "[json.exception.<kind>.<n>] "
/// prefix: the user sees the message itself.
inline std::string json_error_message(const std::exception& e) {
  std::string_view message = e.what();
  if (message.starts_with("[json.exception.")) {
    if (auto close = message.find("] "); close != std::string_view::npos) message.remove_prefix(close + 2);
  }
  return std::string(message);
}

/// Parses checked outside text; a refused or malformed text gives a
/// discarded value, as the reader's non-throwing parse does.
template <typename J>
J parse_json_text(std::string_view text, std::size_t max_depth = kJsonMaxDepth) {
  if (json_text_problem(text, max_depth)) return J(J::value_t::discarded);
  return J::parse(text.begin(), text.end(), nullptr, false);
}

/// The same, with the reason for a refused or malformed text in `problem`
/// ("parse error at line L, column C: ...", at most kJsonProblemMaxBytes
/// long); `problem` is left empty when the text parses.
template <typename J>
J parse_json_text(std::string_view text, std::string& problem, std::size_t max_depth = kJsonMaxDepth) {
  problem.clear();
  if (auto refused = json_text_problem(text, max_depth)) {
    problem = quote_text(*refused, kJsonProblemMaxBytes);
    return J(J::value_t::discarded);
  }
  try {
    return J::parse(text.begin(), text.end());
  } catch (const typename J::exception& e) {
    problem = quote_text(json_error_message(e), kJsonProblemMaxBytes);
    return J(J::value_t::discarded);
  }
}

}  // namespace velmora
