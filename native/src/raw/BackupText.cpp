/*
 * Rewrites raw session text for the page, or a backup's sample for the raw files, in one pass and
 * without building a JSON tree. It accepts only text whose strings and member order can be copied
 * as they stand, and answers false for the rest, even where it is valid JSON, which is then left
 * to the general way. The recursion through value, object and array appends to the output as it
 * reads, so after false the output may hold a partial result. Along the way it notes whether each
 * sample has the members that make it usable.
 */
#include "raw/BackupText.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmora::raw::text {

// Strict check: besides broken sequences it refuses overlong forms, surrogates and anything above
// U+10FFFF. Empty text passes.
bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // A set top bit in any of the eight bytes means non-ASCII; the bytes are then taken one by
      // one below.
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    std::uint32_t cp, min;
    // C0 and C1 could only start overlong forms and are left out. `min` is the smallest code point
    // that needs this length.
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07, min = 0x10000;
    else return false;
    // The lead byte and its n followers must all be there.
    if (end - p <= n) return false;
    for (int k = 1; k <= n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and ED A0 80 decodes to the surrogate D800; both are
    // refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

namespace {

enum class Mode { to_page, to_raw };

// What the sample check looks for while a sample is read.
struct Watch {
  bool timestamp = false, valid = false, yaw = false, pitch = false, roll = false;
  bool angles = false;
};

class Transcoder {
 public:
  Transcoder(std::string_view text, Mode mode, std::string& out) : t_(text), mode_(mode), out_(out) {}

  // The whole text is one value; `level` the page's indentation of it.
  bool whole(int level) {
    if (!value(level, 0, nullptr, nullptr)) return false;
    skip_ws();
    return i_ == t_.size();
  }

  // A top-level array of samples (the raw file), each checked.
  bool session(int level, SessionOutline& outline) {
    // Looks at the first byte directly, so the array has to start the text and, by the checks on
    // i_ at both exits, end it.
    if (i_ >= t_.size() || t_[i_] != '[') return false;
    ++i_;
    outline.array = true;
    outline.length = 0;
    // Starts true, so an empty session counts as usable; a single unusable sample turns it false
    // for good.
    outline.usable = true;
    if (peek() == ']') {
      ++i_;
      out_ += "[]";
      return i_ == t_.size();
    }
    out_ += "[\n";
    for (;;) {
      indent(level + 1);
      bool usable = false;
      if (!sample(level + 1, usable)) return false;
      outline.length += 1;
      outline.usable = outline.usable && usable;
      char c = next();
      if (c == ']') break;
      if (c != ',') return false;
      out_ += ",\n";
    }
    out_ += '\n';
    indent(level);
    out_ += ']';
    return i_ == t_.size();
  }

  bool sample(int level, bool& usable) {
    Watch w;
    skip_ws();
    // A sample that is not an object is still copied and counted, but has no watch and is never
    // usable.
    bool is_object = peek() == '{';
    if (!value(level, 1, is_object ? &w : nullptr, nullptr)) return false;
    // The members must be there with the right type. Their values don't matter: "valid": false is
    // as good as true.
    usable = is_object && w.timestamp && w.valid && w.angles && w.yaw && w.pitch && w.roll;
    return true;
  }

  bool at_end() {
    skip_ws();
    return i_ == t_.size();
  }

 private:
  void skip_ws() {
    if (mode_ == Mode::to_page) return;  // the raw files have none; any is the general way's
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  char peek() {
    skip_ws();
    // The NUL returned at the end matches no token, so callers fail without a bounds check of
    // their own.
    return i_ < t_.size() ? t_[i_] : '\0';
  }
  char next() {
    skip_ws();
    return i_ < t_.size() ? t_[i_++] : '\0';
  }
  void indent(int level) {
    if (mode_ == Mode::to_page) out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }

  // A string in its one short form: copied as it stands. `name` gets its
  // text when it needs no unescaping.
  bool string(std::string_view* name) {
    if (next() != '"') return false;
    std::size_t start = i_;
    bool escaped = false;
    while (i_ < t_.size()) {
      auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (i_ + 1 >= t_.size()) return false;
        char e = t_[i_ + 1];
        if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          i_ += 2;
          continue;
        }
        // \u00XX in lower case for the other control characters only.
        if (e != 'u' || i_ + 5 >= t_.size() || t_[i_ + 2] != '0' || t_[i_ + 3] != '0') return false;
        char h = t_[i_ + 4], l = t_[i_ + 5];
        bool lower = (l >= '0' && l <= '9') || (l >= 'a' && l <= 'f');
        if (!(h == '0' || h == '1') || !lower) return false;
        int v = (h - '0') * 16 + (l <= '9' ? l - '0' : l - 'a' + 10);
        if (v == 8 || v == 9 || v == 10 || v == 12 || v == 13) return false;
        i_ += 6;
        continue;
      }
      ++i_;
    }
    if (i_ >= t_.size()) return false;
    std::string_view body = t_.substr(start, i_ - start);
    ++i_;
    if (name) *name = escaped ? std::string_view() : body;
    // An escaped name could not be compared by its raw text for order or against the watched
    // names.
    if (escaped && name) return false;  // names are plain
    out_ += '"';
    out_ += body;
    out_ += '"';
    return true;
  }

  // A number whose text both sides write alike, or one rewritten as the
  // other side writes the same double.
  bool number(bool* finite_number) {
    std::size_t start = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    std::size_t int_start = i_;
    if (i_ >= t_.size()) return false;
    // A zero ends the integer part. In 01 the 1 is left over and fails as a separator.
    if (t_[i_] == '0') {
      ++i_;
    } else if (t_[i_] >= '1' && t_[i_] <= '9') {
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    } else {
      return false;
    }
    std::size_t int_digits = i_ - int_start;
    bool integer = true;
    if (i_ < t_.size() && t_[i_] == '.') {
      integer = false;
      ++i_;
      std::size_t f = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      if (i_ == f) return false;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      integer = false;
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      std::size_t e = i_;
      while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
      if (i_ == e) return false;
    }
    std::string_view token = t_.substr(start, i_ - start);
    if (finite_number) *finite_number = true;
    // Up to 15 digits a double holds the integer exactly, so its text can be copied. Negative zero
    // becomes 0, as JavaScript writes it.
    if (integer && int_digits <= 15) {
      if (token == "-0") out_ += '0';
      else out_ += token;
      return true;
    }
    double d = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), d);
    // Whole values that got this far, such as 1.0, 1e3 or integers of 16 digits, go the general
    // way, as does what overflows a double. 2.50 passes and comes out as 2.5.
    if (r.ec != std::errc() || !std::isfinite(d) || d == std::trunc(d)) return false;
    char buf[64];
    if (mode_ == Mode::to_page) {
      out_.append(buf, js_number_to(buf, d));
    } else {
      // The two sides differ in small exponents: JavaScript writes 1e-7 where nlohmann writes
      // 1e-07.
      char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
      out_.append(buf, static_cast<std::size_t>(end - buf));
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    out_ += word;
    return true;
  }

  // `w` watches a sample's members; `field` is set when this value is one
  // the watch looks for.
  bool value(int level, int depth, Watch* w, bool* field) {
    // Bounds the recursion; deeper text is refused.
    if (depth > 32) return false;
    char c = peek();
    switch (c) {
      case '{': return object(level, depth, w);
      case '[': return array(level, depth);
      case '"': return string(nullptr);
      case 't':
        // Set for booleans and numbers alike; object sorts out which of them the member needs.
        // Strings, null and containers leave it false.
        if (field) *field = true;
        return literal("true");
      case 'f':
        if (field) *field = true;
        return literal("false");
      case 'n': return literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(field);
        return false;
    }
  }

  bool array(int level, int depth) {
    ++i_;
    if (peek() == ']') {
      ++i_;
      out_ += "[]";
      return true;
    }
    out_ += mode_ == Mode::to_page ? "[\n" : "[";
    for (;;) {
      indent(level + 1);
      if (!value(level + 1, depth + 1, nullptr, nullptr)) return false;
      char c = next();
      if (c == ']') break;
      if (c != ',') return false;
      out_ += mode_ == Mode::to_page ? ",\n" : ",";
    }
    if (mode_ == Mode::to_page) {
      out_ += '\n';
      indent(level);
    }
    out_ += ']';
    return true;
  }

  bool object(int level, int depth, Watch* w) {
    ++i_;
    if (peek() == '}') {
      ++i_;
      out_ += "{}";
      return true;
    }
    out_ += mode_ == Mode::to_page ? "{\n" : "{";
    // Views into the input text, so comparing neighbouring names copies nothing.
    std::string_view previous;
    bool first = true;
    for (;;) {
      indent(level + 1);
      std::string_view name;
      if (!string(&name)) return false;
      // Ascending, none like an array index: both sides' order, no duplicates.
      if (!name.empty() && name[0] >= '0' && name[0] <= '9') return false;
      if (!first && !(previous < name)) return false;
      // The same names that BackupSax::key reports.
      if (name == "__proto__" || name == "constructor" || name == "prototype") return false;
      first = false;
      previous = name;
      if (next() != ':') return false;
      out_ += mode_ == Mode::to_page ? ": " : ":";
      // The sample's members of the check.
      bool* field = nullptr;
      Watch* inner = nullptr;
      bool angles_seen = false;
      // The sample itself is at depth 1. The watch is handed down only into a filteredAngles
      // object, so at depth 2 a yaw under any other member is not seen.
      if (w && depth == 1) {
        if (name == "timestampMs") field = &w->timestamp;
        else if (name == "valid") field = &w->valid;
        else if (name == "filteredAngles" && peek() == '{') inner = w, angles_seen = true;
      } else if (w && depth == 2) {
        if (name == "yaw") field = &w->yaw;
        else if (name == "pitch") field = &w->pitch;
        else if (name == "roll") field = &w->roll;
      }
      bool number_field = name == "timestampMs" || depth == 2;
      bool ok_field = false;
      if (!value(level + 1, depth + 1, inner, field ? &ok_field : nullptr)) return false;
      if (field) {
        // A number where a number belongs, a literal where the boolean does.
        const char last = t_[i_ - 1];
        // No number can end in e, as digits must follow an exponent. So "timestampMs": true and
        // "valid": 1 both leave their field false.
        const bool was_literal = last == 'e';  // true / false
        const bool was_null = t_.substr(i_ - 4, 4) == "null";
        *field = ok_field && !was_null && (number_field ? !was_literal : was_literal);
      }
      // Records only that the object was there; its yaw, pitch and roll were noted by the nested
      // call.
      if (angles_seen) w->angles = true;
      char c = next();
      if (c == '}') break;
      if (c != ',') return false;
      out_ += mode_ == Mode::to_page ? ",\n" : ",";
    }
    if (mode_ == Mode::to_page) {
      out_ += '\n';
      indent(level);
    }
    out_ += '}';
    return true;
  }

  std::string_view t_;
  Mode mode_;
  std::string& out_;
  std::size_t i_ = 0;
};

}  // namespace

// Expects text without whitespace between tokens and appends it indented by two spaces a level.
// The first bracket gets no indentation, so it can follow a member's name. On false, both `out`
// and `outline` may be partly filled.
bool session_to_page(std::string_view text, int level, std::string& out, SessionOutline& outline) {
  if (!is_utf8(text)) return false;
  Transcoder t(text, Mode::to_page, out);
  return t.session(level, outline);
}

// Takes whitespace between tokens and drops it, but nothing else may follow the sample. It does
// not check UTF-8 itself, so that has to be done on the text beforehand.
bool sample_to_raw(std::string_view text, std::string& out, bool& usable) {
  Transcoder t(text, Mode::to_raw, out);
  return t.sample(0, usable) && t.at_end();
}

}  // namespace velmora::raw::text
