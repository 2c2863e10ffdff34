// A JSON string's escapes as JSON.stringify writes them for UTF-8 text: the
// short forms for " \ \b \f \n \r \t, \u00xx in lower case for the other
// control characters, and every other byte as it stands (valid UTF-8 is
// the caller's to ensure). One rule for every writer of JSON text, so that
// the host's texts and the page's agree byte for byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

/// Appends the escaped body of `text` (no quotes) to `out`, which takes
/// `+= char`, `+= "literal"` and `append(const char*, size_t)`.
template <typename Out>
void append_json_escaped(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
}

/// `text` as a quoted JSON string.
template <typename Out>
void append_json_quoted(Out& out, std::string_view text) {
  out += '"';
  append_json_escaped(out, text);
  out += '"';
}

}  // namespace velmora
