#include "quickjson/QuickJson.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::quickjson {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Byte-wise ascending, as std::string's comparison (and so the library's
// std::map of members) orders keys.
bool key_less(const std::pair<std::string_view, element>& a, const std::pair<std::string_view, element>& b) {
  return a.first < b.first;
}

// The text being written: bytes go straight into the string's buffer, grown
// in large steps, and the string is cut to what was written at the end.
class Out {
 public:
  explicit Out(std::string& text) : text_(text) {
    const std::size_t used = text.size();
    text_.resize(std::max(text_.capacity(), used + 256));
    at_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { text_.resize(static_cast<std::size_t>(at_ - text_.data())); }

  void operator+=(char c) {
    room(1);
    *at_++ = c;
  }
  void append(const char* bytes, std::size_t n) {
    room(n);
    std::memcpy(at_, bytes, n);
    at_ += n;
  }
  template <std::size_t N>
  void operator+=(const char (&literal)[N]) {
    append(literal, N - 1);
  }

 private:
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
  }
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(at_ - text_.data());
    text_.resize(std::max(text_.size() * 2, used + n + 256));
    at_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }
  std::string& text_;
  char* at_;
  char* end_;
};

void write_string(std::string_view s, Out& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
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
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_double(double x, Out& out) {
  // The library's own shortest-round-trip formatter, so "1e-07", "5.0" and
  // "1.2345678901234568e+29" come out as the library writes them.
  char buffer[64];
  char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

template <typename T>
void write_integer(T value, Out& out) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void write_value(element e, Out& out, std::vector<std::pair<std::string_view, element>>& scratch) {
  switch (e.type()) {
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      simdjson::dom::array array;
      if (e.get(array) != simdjson::SUCCESS) return;
      for (element child : array) {
        if (!first) out += ',';
        first = false;
        write_value(child, out, scratch);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      // Members of this object go on top of the shared scratch list and are
      // taken off again, so nested objects need no list of their own.
      const std::size_t base = scratch.size();
      simdjson::dom::object object;
      if (e.get(object) != simdjson::SUCCESS) return;
      for (auto field : object) scratch.emplace_back(field.key, field.value);
      // Objects hold a handful of members: a stable insertion sort, with no
      // buffer to allocate, is the quickest.
      for (std::size_t i = base + 1; i < scratch.size(); ++i) {
        auto item = scratch[i];
        std::size_t j = i;
        for (; j > base && key_less(item, scratch[j - 1]); --j) scratch[j] = scratch[j - 1];
        scratch[j] = item;
      }
      out += '{';
      bool first = true;
      const std::size_t end = scratch.size();
      for (std::size_t i = base; i < end; ++i) {
        // Of equal keys the library keeps the last one read.
        if (i + 1 < end && scratch[i + 1].first == scratch[i].first) continue;
        if (!first) out += ',';
        first = false;
        write_string(scratch[i].first, out);
        out += ':';
        write_value(scratch[i].second, out, scratch);
      }
      scratch.resize(base);
      out += '}';
      return;
    }
    case element_type::STRING: {
      std::string_view s;
      if (e.get(s) != simdjson::SUCCESS) return;
      write_string(s, out);
      return;
    }
    case element_type::INT64: {
      std::int64_t v = 0;
      if (e.get(v) != simdjson::SUCCESS) return;
      write_integer(v, out);
      return;
    }
    case element_type::UINT64: {
      std::uint64_t v = 0;
      if (e.get(v) != simdjson::SUCCESS) return;
      write_integer(v, out);
      return;
    }
    case element_type::DOUBLE: {
      double v = 0;
      if (e.get(v) != simdjson::SUCCESS) return;
      write_double(v, out);
      return;
    }
    case element_type::BOOL: {
      bool v = false;
      if (e.get(v) != simdjson::SUCCESS) return;
      if (v)
        out += "true";
      else
        out += "false";
      return;
    }
    case element_type::NULL_VALUE: out += "null"; return;
  }
}

std::string dump(element e, std::size_t size_hint) {
  std::string text;
  text.reserve(size_hint);
  {
    Out out(text);
    std::vector<std::pair<std::string_view, element>> scratch;
    write_value(e, out, scratch);
  }
  return text;
}

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Member {
  Span key;    // with its quotes
  Span value;  // from its first byte; white space after it may follow
  bool array = false;
  std::vector<Span> items;  // an array's items, as `value`
  std::vector<std::string> encoded;  // an array's compact text in pieces
};

// Nesting a member's value or an array member's item may have on its own:
// with the object (and the array) around it, the text's limit.
constexpr std::size_t kMemberDepth = kQuickMaxDepth - 1;
constexpr std::size_t kItemDepth = kQuickMaxDepth - 2;

bool parse_span(simdjson::dom::parser& parser, std::string_view text, Span span, element& out) {
  return parser.parse(text.data() + span.begin, span.end - span.begin, false).get(out) == simdjson::SUCCESS;
}

// Long arrays (a recording's samples) are read and written in pieces by a
// few worker threads: their items are independent, and reading and
// formatting the numbers is most of the work. Each piece's items are read
// as one array (copied with the brackets around them), so that a piece
// costs one document. Joined, the pieces are the array's compact text;
// nothing when an item is not one the quick reader takes, or out of memory.
std::optional<std::vector<std::string>> encode_items(std::string_view text, const std::vector<Span>& items,
                                                     std::size_t size_hint) {
  constexpr std::size_t kLongArray = 4096;
  constexpr std::size_t kPieces = 32;
  constexpr unsigned kMaxThreads = 8;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  const std::size_t count = items.size() < kLongArray || threads == 1 ? 1 : kPieces;
  std::vector<std::string> pieces(count);
  if (items.empty()) {
    pieces[0] = "[]";
    return pieces;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      simdjson::dom::parser parser;
      if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kItemDepth + 1) != simdjson::SUCCESS) {
        failed = true;
        return;
      }
      std::string items_text;
      std::vector<std::pair<std::string_view, element>> scratch;
      for (;;) {
        const std::size_t p = next.fetch_add(1);
        if (p >= count || failed) return;
        const std::size_t first = items.size() * p / count, last = items.size() * (p + 1) / count;
        if (first == last) continue;
        // The piece's items with the separators between them, as one array.
        const std::size_t begin = items[first].begin, end = items[last - 1].end;
        items_text.reserve(end - begin + 2 + simdjson::SIMDJSON_PADDING);
        items_text.assign(1, '[');
        items_text.append(text.data() + begin, end - begin);
        items_text += ']';
        simdjson::dom::array array;
        if (parser.parse(items_text.data(), items_text.size(), false).get(array) != simdjson::SUCCESS ||
            array.size() != last - first) {
          failed = true;
          return;
        }
        pieces[p].reserve(size_hint / count + 64);
        Out out(pieces[p]);
        if (first == 0) out += '[';
        std::size_t i = first;
        for (element item : array) {
          if (i++) out += ',';
          write_value(item, out, scratch);
        }
        if (last == items.size()) out += ']';
      }
    } catch (...) {
      failed = true;
    }
  };
  std::vector<std::thread> workers;
  if (count > 1) {
    try {
      for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (...) {
      // Fewer threads: this one does the rest.
    }
  }
  work();
  for (auto& worker : workers) worker.join();
  if (failed) return std::nullopt;
  return pieces;
}

// The bytes the layout looks at inside a value: outside its strings, and
// inside them. Everything else (numbers, letters, white space) is passed
// over in a tight loop.
struct Marks {
  bool outside[256] = {};
  bool inside[256] = {};
  constexpr Marks() {
    for (unsigned char c : {'"', '[', ']', '{', '}', ','}) outside[c] = true;
    for (unsigned char c : {'"', '\\'}) inside[c] = true;
  }
};
constexpr Marks kMarks{};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::size_t padding() { return simdjson::SIMDJSON_PADDING; }

// ---------------------------------------------------------------------------
// The layout

struct Layout::State {
  enum class At : std::uint8_t {
    Start,        // before the object
    Open,         // after "{": a key or "}"
    NextKey,      // after a member's ",": a key
    Key,          // inside a key
    AfterKey,     // ":"
    BeforeValue,  // a member's value
    Value,        // inside a value other than an array
    ArrayOpen,    // after an array member's "[": an item or "]"
    ItemStart,    // an item
    Item,         // inside an item
    AfterArray,   // "," or "}"
    End,          // after the object: white space only
    Bad,
  };
  At at = At::Start;
  std::size_t fed = 0;
  // Inside a value or an item: brackets open in it, and where a string of
  // it stands.
  std::size_t nested = 0;
  bool in_string = false;
  bool escaped = false;
  std::vector<Member> members;

  void start_value() {
    nested = 0;
    in_string = false;
    escaped = false;
  }

  // From `i` to the comma or closing bracket that ends the value or item
  // being read (its index), or `n` when these bytes do not reach it.
  std::size_t scan(const char* p, std::size_t i, std::size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    while (i < n) {
      if (in_string) {
        if (escaped) {
          escaped = false;
          ++i;
          continue;
        }
        while (i < n && !kMarks.inside[u[i]]) ++i;
        if (i == n) break;
        if (u[i] == '\\') escaped = true;
        else in_string = false;
        ++i;
        continue;
      }
      while (i < n && !kMarks.outside[u[i]]) ++i;
      if (i == n) break;
      switch (u[i]) {
        case '"': in_string = true; break;
        case '[':
        case '{': ++nested; break;
        case ']':
        case '}':
          if (nested == 0) return i;
          --nested;
          break;
        default:  // ','
          if (nested == 0) return i;
          break;
      }
      ++i;
    }
    return n;
  }

  void feed(const char* p, std::size_t n) {
    const std::size_t base = fed;
    std::size_t i = 0;
    while (i < n && at != At::Bad) {
      const char c = p[i];
      switch (at) {
        case At::Start:
          if (is_space(c)) ++i;
          else if (c == '{') at = At::Open, ++i;
          else at = At::Bad;
          break;
        case At::Open:
        case At::NextKey:
          if (is_space(c)) {
            ++i;
          } else if (c == '"') {
            members.emplace_back();
            members.back().key.begin = base + i;
            start_value();
            at = At::Key;
            ++i;
          } else if (c == '}' && at == At::Open) {
            at = At::End;
            ++i;
          } else {
            at = At::Bad;
          }
          break;
        case At::Key:
          for (; i < n; ++i) {
            if (escaped) {
              escaped = false;
            } else if (p[i] == '\\') {
              escaped = true;
            } else if (p[i] == '"') {
              members.back().key.end = base + i + 1;
              at = At::AfterKey;
              ++i;
              break;
            }
          }
          break;
        case At::AfterKey:
          if (is_space(c)) ++i;
          else if (c == ':') at = At::BeforeValue, ++i;
          else at = At::Bad;
          break;
        case At::BeforeValue:
          if (is_space(c)) {
            ++i;
          } else if (c == '[') {
            members.back().array = true;
            members.back().value.begin = base + i;
            at = At::ArrayOpen;
            ++i;
          } else {
            members.back().value.begin = base + i;
            start_value();
            at = At::Value;
          }
          break;
        case At::Value:
          i = scan(p, i, n);
          if (i < n) {
            members.back().value.end = base + i;
            if (p[i] == ',') at = At::NextKey;
            else if (p[i] == '}') at = At::End;
            else at = At::Bad;
            ++i;
          }
          break;
        case At::ArrayOpen:
          if (is_space(c)) {
            ++i;
          } else if (c == ']') {
            members.back().value.end = base + i + 1;
            at = At::AfterArray;
            ++i;
          } else {
            at = At::ItemStart;
          }
          break;
        case At::ItemStart:
          if (is_space(c)) {
            ++i;
          } else if (c == ',' || c == ']' || c == '}') {
            at = At::Bad;
          } else {
            members.back().items.push_back({base + i, 0});
            start_value();
            at = At::Item;
          }
          break;
        case At::Item:
          i = scan(p, i, n);
          if (i < n) {
            members.back().items.back().end = base + i;
            if (p[i] == ',') {
              at = At::ItemStart;
            } else if (p[i] == ']') {
              members.back().value.end = base + i + 1;
              at = At::AfterArray;
            } else {
              at = At::Bad;
            }
            ++i;
          }
          break;
        case At::AfterArray:
          if (is_space(c)) ++i;
          else if (c == ',') at = At::NextKey, ++i;
          else if (c == '}') at = At::End, ++i;
          else at = At::Bad;
          break;
        case At::End:
          if (is_space(c)) ++i;
          else at = At::Bad;
          break;
        case At::Bad: break;
      }
    }
    fed += n;
  }
};

Layout::Layout() : state_(std::make_unique<State>()) {}
Layout::Layout(Layout&&) noexcept = default;
Layout& Layout::operator=(Layout&&) noexcept = default;
Layout::~Layout() = default;

void Layout::feed(std::string_view bytes) {
  if (!state_) state_ = std::make_unique<State>();
  state_->feed(bytes.data(), bytes.size());
}

std::size_t Layout::size() const { return state_ ? state_->fed : 0; }

// ---------------------------------------------------------------------------
// The object

struct QuickObject::Impl {
  std::string_view text;
  std::vector<Member> members;
  std::vector<std::string> keys;  // members' keys as read

  // The last member of that key, as the library keeps.
  const Member* member(std::string_view key) const {
    for (std::size_t i = members.size(); i-- > 0;)
      if (keys[i] == key) return &members[i];
    return nullptr;
  }
};

QuickObject::QuickObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QuickObject::QuickObject(QuickObject&&) noexcept = default;
QuickObject& QuickObject::operator=(QuickObject&&) noexcept = default;
QuickObject::~QuickObject() = default;

std::optional<QuickObject> QuickObject::parse(std::string_view text) {
  Layout layout;
  layout.feed(text);
  return parse(text, std::move(layout));
}

std::optional<QuickObject> QuickObject::parse(std::string_view text, Layout layout) {
  if (!layout.state_) return std::nullopt;
  Layout::State& state = *layout.state_;
  if (state.fed != text.size() || state.at != Layout::State::At::End) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->text = text;
  impl->members = std::move(state.members);
  // Every key, value and item is read here, so that a text is declined as
  // a whole or taken as a whole; an array is written here too.
  simdjson::dom::parser parser;
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMemberDepth) != simdjson::SUCCESS)
    return std::nullopt;
  for (Member& m : impl->members) {
    element key;
    std::string_view name;
    if (!parse_span(parser, text, m.key, key) || key.get(name) != simdjson::SUCCESS) return std::nullopt;
    impl->keys.emplace_back(name);
    element value;
    if (m.array) {
      auto encoded = encode_items(text, m.items, m.value.end - m.value.begin);
      if (!encoded) return std::nullopt;
      m.encoded = std::move(*encoded);
      m.items = {};
    } else if (!parse_span(parser, text, m.value, value)) {
      return std::nullopt;
    }
  }
  return QuickObject(std::move(impl));
}

std::optional<std::string> QuickObject::string_member(std::string_view key) const {
  const Member* m = impl_->member(key);
  if (!m || m->array) return std::nullopt;
  simdjson::dom::parser parser;
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMemberDepth) != simdjson::SUCCESS)
    return std::nullopt;
  element value;
  std::string_view text;
  if (!parse_span(parser, impl_->text, m->value, value) || value.get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

bool QuickObject::is_array_member(std::string_view key) const {
  const Member* m = impl_->member(key);
  return m && m->array;
}

std::optional<std::string> QuickObject::dump_member(std::string_view key) const {
  const Member* m = impl_->member(key);
  if (!m) return std::nullopt;
  const std::size_t size = m->value.end - m->value.begin;
  if (m->array) {
    std::string out;
    out.reserve(size);
    for (const auto& piece : m->encoded) out += piece;
    return out;
  }
  simdjson::dom::parser parser;
  element value;
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMemberDepth) != simdjson::SUCCESS ||
      !parse_span(parser, impl_->text, m->value, value))
    return std::nullopt;
  return dump(value, size);
}

bool QuickObject::dump_array_member(std::string_view key, const std::function<bool(std::string_view)>& sink) const {
  const Member* m = impl_->member(key);
  if (!m || !m->array) return false;
  for (const auto& piece : m->encoded)
    if (!sink(piece)) return false;
  return true;
}

std::optional<std::string> dump_text(std::string_view text) {
  simdjson::dom::parser parser;
  if (parser.allocate(text.size(), kQuickMaxDepth) != simdjson::SUCCESS) return std::nullopt;
  // The text here comes without padding: simdjson copies it.
  element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  return dump(root, text.size());
}

}  // namespace velmora::quickjson
