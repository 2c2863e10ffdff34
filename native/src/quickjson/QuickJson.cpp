#include "quickjson/QuickJson.h"

#include "common/JsonEscape.h"
#include "common/JsonText.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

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

void write_string(std::string_view s, Out& out) { append_json_quoted(out, s); }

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

// A run of an array member's items, read and written on its own: its text
// is copied (with brackets around it, so that it costs one document) as the
// layout passes over it, and a worker thread reads and writes it while the
// text goes on arriving.
struct Batch {
  std::string text;  // "[" items "]", with the padding readable after it
  std::size_t count = 0;  // items in it
  bool first = false;  // the array's first batch: its text opens the array
  bool last = false;   // the array's last batch: its text closes the array
  std::string encoded;
  bool ok = false;
};

struct Member {
  Span key;    // with its quotes
  Span value;  // from its first byte; white space after it may follow
  bool array = false;
  std::vector<std::unique_ptr<Batch>> batches;  // an array's items, in order
  std::vector<std::string> encoded;  // an array's compact text in pieces
};

// Nesting a member's value or an array member's item may have on its own:
// with the object (and the array around the items), the text's limit.
constexpr std::size_t kMemberDepth = kQuickMaxDepth - 1;
constexpr std::size_t kItemDepth = kQuickMaxDepth - 2;

// Items go to a batch of their own once a batch holds this much text.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
// Worker threads that read batches: all cores this process may run on but
// two, which the thread reading the layout and the one making the text
// (the page's, in the window) keep for themselves, and at most six.
constexpr unsigned kMaxWorkers = 6;

unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

bool parse_span(simdjson::dom::parser& parser, std::string_view text, Span span, element& out) {
  return parser.parse(text.data() + span.begin, span.end - span.begin, false).get(out) == simdjson::SUCCESS;
}

// Reads a batch and writes its items as the library would; false when an
// item is not one the quick reader takes.
bool encode_batch(simdjson::dom::parser& parser, Batch& batch,
                  std::vector<std::pair<std::string_view, element>>& scratch) {
  simdjson::dom::array array;
  if (parser.parse(batch.text.data(), batch.text.size(), false).get(array) != simdjson::SUCCESS ||
      array.size() != batch.count)
    return false;
  batch.encoded.reserve(batch.text.size() + batch.text.size() / 8 + 64);
  {
    Out out(batch.encoded);
    out += batch.first ? '[' : ',';
    bool first = true;
    for (element item : array) {
      if (!first) out += ',';
      first = false;
      write_value(item, out, scratch);
    }
    if (batch.last) out += ']';
  }
  std::string().swap(batch.text);
  return true;
}

// The threads that read the batches of a text being laid out. They start
// with the first batch that is not an array's last (a short array is read
// by the thread that waits for it); `finish` runs what is left on the
// calling thread and waits for the rest.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { stop(); }

  void add(Batch* batch, bool start) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(batch);
      ++pending_;
    }
    if (start && threads_.empty() && !started_) start_threads();
    wake_.notify_one();
  }

  // Runs the batches still queued here, waits for those being read and
  // ends the threads; false when a batch was declined.
  bool finish() {
    drain(false);
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return pending_ == 0; });
    }
    stop();
    return !failed_;
  }

 private:
  void start_threads() {
    started_ = true;
    const unsigned cores = usable_cores();
    const unsigned n = cores <= 2 ? (cores > 1 ? 1 : 0) : std::min(cores - 2, kMaxWorkers);
    try {
      for (unsigned t = 0; t < n; ++t) threads_.emplace_back([this] { drain(true); });
    } catch (...) {
      // Fewer threads: the waiting one reads the rest.
    }
  }

  void drain(bool wait) {
    simdjson::dom::parser parser;
    bool ready = false;
    std::vector<std::pair<std::string_view, element>> scratch;
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        if (wait) wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (closing_ || queue_.empty()) return;
        batch = queue_.front();
        queue_.pop_front();
      }
      if (!failed_) {
        try {
          if (!ready) {
            ready = parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kItemDepth + 1) == simdjson::SUCCESS;
            if (!ready) throw std::bad_alloc();
          }
          batch->ok = encode_batch(parser, *batch, scratch);
        } catch (...) {
          batch->ok = false;
        }
        if (!batch->ok) failed_ = true;
      }
      {
        std::lock_guard lock(mutex_);
        --pending_;
      }
      done_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Batch*> queue_;
  std::size_t pending_ = 0;  // queued or being read
  bool closing_ = false;
  bool started_ = false;
  std::atomic<bool> failed_{false};
  std::vector<std::thread> threads_;
};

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

// The first byte from `i` on that the layout looks at (outside a string or
// inside one), or `n`: sixteen bytes at a time where the processor has the
// instructions for it (most of a recording is numbers and key names).
std::size_t skip_outside(const unsigned char* u, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(','), lower = _mm_set1_epi8(0x20),
                open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    // "[" and "]" are "{" and "}" without the 0x20 bit.
    const __m128i folded = _mm_or_si128(bytes, lower);
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, comma)),
                                     _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !kMarks.outside[u[i]]) ++i;
  return i;
}

std::size_t skip_inside(const unsigned char* u, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !kMarks.inside[u[i]]) ++i;
  return i;
}

#if defined(__SSE2__)
// The bytes of a 64-byte block that the layout looks at, one bit each.
struct BlockMarks {
  std::uint64_t quote = 0, backslash = 0, open = 0, close = 0, comma = 0;
};

BlockMarks block_marks(const unsigned char* u) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), comma = _mm_set1_epi8(','),
                lower = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  BlockMarks m;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * k));
    const __m128i folded = _mm_or_si128(bytes, lower);  // "[" and "]" as "{" and "}"
    auto bits = [&](__m128i hit) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
    };
    m.quote |= bits(_mm_cmpeq_epi8(bytes, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(bytes, backslash));
    m.open |= bits(_mm_cmpeq_epi8(folded, open));
    m.close |= bits(_mm_cmpeq_epi8(folded, close));
    m.comma |= bits(_mm_cmpeq_epi8(bytes, comma));
  }
  return m;
}
#endif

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
  // The batch of the array member being read: its text so far, and from
  // where in the text the bytes are still to be copied into it.
  std::unique_ptr<Batch> batch;
  std::size_t copy_from = 0;
  std::unique_ptr<Workers> workers;  // from the first batch on

  void start_value() {
    nested = 0;
    in_string = false;
    escaped = false;
  }

  void open_batch(std::size_t at) {
    batch = std::make_unique<Batch>();
    batch->text.reserve(kBatchBytes + kBatchBytes / 4);
    batch->text += '[';
    batch->first = members.back().batches.empty();
    copy_from = at;
  }

  // The item just read ends before byte `i` of these bytes (at `base`),
  // with the array when `closes`: the batch is handed to the workers once
  // it is long enough.
  void item_read(const char* p, std::size_t base, std::size_t i, bool closes) {
    ++batch->count;
    if (!closes && batch->text.size() + (base + i - copy_from) < kBatchBytes) return;
    batch->text.append(p + (copy_from - base), base + i - copy_from);
    batch->text += ']';
    batch->text.reserve(batch->text.size() + simdjson::SIMDJSON_PADDING);
    batch->last = closes;
    Batch* handed = batch.get();
    members.back().batches.push_back(std::move(batch));
    if (!workers) workers = std::make_unique<Workers>();
    workers->add(handed, !closes);
  }

  // From `i` to the comma or closing bracket that ends the value or item
  // being read (its index), or `n` when these bytes do not reach it.
  std::size_t scan(const char* p, std::size_t i, std::size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
#if defined(__SSE2__)
    // Whole blocks of 64 bytes: which bytes are escaped, which lie inside
    // strings and which are brackets and commas outside them, as bit masks;
    // only the brackets and commas are then looked at one by one.
    for (; i + 64 <= n; i += 64) {
      const BlockMarks b = block_marks(u + i);
      const bool was_escaped = in_string && escaped;
      const std::uint64_t backslash = b.backslash & ~std::uint64_t{was_escaped};
      const std::uint64_t follows = (backslash << 1) | std::uint64_t{was_escaped};
      constexpr std::uint64_t kEven = 0x5555555555555555ULL;
      const std::uint64_t odd_starts = backslash & ~kEven & ~follows;
      std::uint64_t even_runs = 0;
      const bool carry = __builtin_add_overflow(odd_starts, backslash, &even_runs);
      const std::uint64_t escaped_bytes = (kEven ^ (even_runs << 1)) & follows;
      // A byte is inside a string after an odd number of unescaped quotes
      // (an opening quote counts as inside, a closing one as outside).
      std::uint64_t inside = b.quote & ~escaped_bytes;
      for (unsigned shift = 1; shift < 64; shift *= 2) inside ^= inside << shift;
      if (in_string) inside = ~inside;
      std::uint64_t events = (b.open | b.close | b.comma) & ~inside;
      while (events) {
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(events));
        events &= events - 1;
        const std::size_t open = (b.open >> at) & 1;
        if (nested == 0 && !open) {
          in_string = false;
          escaped = false;
          return i + at;
        }
        nested = nested + open - ((b.close >> at) & 1);
      }
      in_string = (inside >> 63) != 0;
      escaped = in_string && carry;
    }
#endif
    while (i < n) {
      if (in_string) {
        if (escaped) {
          escaped = false;
          ++i;
          continue;
        }
        i = skip_inside(u, i, n);
        if (i == n) break;
        if (u[i] == '\\') escaped = true;
        else in_string = false;
        ++i;
        continue;
      }
      i = skip_outside(u, i, n);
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
            if (!batch) open_batch(base + i);
            start_value();
            at = At::Item;
          }
          break;
        case At::Item:
          i = scan(p, i, n);
          if (i < n) {
            if (p[i] == ',') {
              item_read(p, base, i, false);
              at = At::ItemStart;
            } else if (p[i] == ']') {
              item_read(p, base, i, true);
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
    // The batch's bytes in these ones that are not copied yet.
    if (batch && at != At::Bad) {
      batch->text.append(p + (copy_from - base), base + n - copy_from);
      copy_from = base + n;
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
// Rows handed over as columns

namespace {

// A double as the library writes the number JSON.stringify makes of it
// (after reading that text back): a whole number below 1e21 is written in
// plain digits, which the library reads as an integer when it fits one (the
// digits are JavaScript's: the shortest that read back to the double, then
// zeros) and otherwise as a double; everything else is read as the double
// itself. -0 is written "0"; NaN and the infinities "null".
void write_js_number(double x, Out& out) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  constexpr double kSafe = 9007199254740992.0;  // 2^53: every whole number below is exact
  if (x == std::trunc(x) && std::fabs(x) < 1e21) {
    if (std::fabs(x) < kSafe) {
      write_integer(static_cast<std::int64_t>(x), out);
      return;
    }
    // "d.ddde+NN": the shortest digits and the exponent.
    char sci[64];
    const auto [sci_end, sci_ec] = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    if (sci_ec == std::errc()) {
      char digits[40];
      std::size_t n = 0;
      const char* p = sci;
      if (*p == '-') digits[n++] = *p++;
      const std::size_t lead = n;
      const char* e = p;
      while (e < sci_end && *e != 'e') ++e;
      for (const char* q = p; q < e; ++q)
        if (*q != '.') digits[n++] = *q;
      int exponent = 0;
      std::from_chars(e + (e[1] == '+' ? 2 : 1), sci_end, exponent);
      // exponent is 15..20 here, so the digits fit.
      while (n - lead < static_cast<std::size_t>(exponent) + 1) digits[n++] = '0';
      bool integer = false;
      if (digits[0] == '-') {
        std::int64_t v = 0;
        integer = std::from_chars(digits, digits + n, v).ec == std::errc();
      } else {
        std::uint64_t v = 0;
        integer = std::from_chars(digits, digits + n, v).ec == std::errc();
      }
      if (integer) {
        out.append(digits, n);
        return;
      }
    }
  }
  write_double(x, out);
}

constexpr std::int32_t kNumberCode = -2;
constexpr std::int32_t kLeftOut = -1;
// Rows written at a time by one worker.
constexpr std::size_t kRowsRun = 2048;

struct RowMember {
  std::string key;  // the library's text of the key with its colon
  std::size_t key_bytes = 0;  // the key's own bytes
  std::int32_t leaf = -1;  // a leaf's number, or -1 for an object
  std::vector<RowMember> members;  // an object's, in the library's order
};

// `leaf_depth` gets, for each leaf, how many objects below the row's own it
// stands.
bool read_members(const nlohmann::json& shape, std::size_t depth, std::int32_t& leaves, std::vector<RowMember>& out,
                  std::vector<std::size_t>& leaf_depth) {
  if (!shape.is_array() || depth > kItemDepth) return false;
  for (const auto& entry : shape) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) return false;
    RowMember member;
    const std::string& key = entry[0].get_ref<const std::string&>();
    member.key_bytes = key.size();
    {
      Out text(member.key);
      write_string(key, text);
      text += ':';
    }
    if (entry[1].is_null()) {
      member.leaf = leaves++;
      leaf_depth.push_back(depth);
    } else if (!read_members(entry[1], depth + 1, leaves, member.members, leaf_depth)) {
      return false;
    }
    out.push_back(std::move(member));
  }
  std::stable_sort(out.begin(), out.end(), [](const RowMember& a, const RowMember& b) { return a.key < b.key; });
  // Keys with their quote and colon sort as the keys themselves, and an
  // object has each key once.
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i].key == out[i - 1].key) return false;
  return true;
}

// The widest text a number leaf is written as: "-2.2250738585072014e-308".
constexpr std::size_t kNumberMaxBytes = 24;

// The heap the library's tree takes with this system's allocator (blocks
// of 16 bytes with 8 of their own; strings of up to 15 bytes held in
// place), each rounded up to its block.
constexpr std::uint64_t kObjectBytes = 64;  // an object's map (48)
constexpr std::uint64_t kMemberBytes = 96;  // a member's node: links, key, value (80)
constexpr std::uint64_t kArrayBytes = 32;   // an array's vector (24)
constexpr std::uint64_t kItemsBytes = 16;   // the block of an array's items, beside them
constexpr std::uint64_t kItemBytes = 32;    // an item (16), twice over for the room a vector grows by
constexpr std::uint64_t kTextBytes = 48;    // a text's string (32)
static_assert(kMostTreeBytesPerTextByte == (kArrayBytes + kItemsBytes + kItemBytes) / 2);

// The block of a key or text too long to be held in place.
std::uint64_t long_text_bytes(std::size_t length) {
  if (length < 16) return 0;
  return std::max<std::uint64_t>(32, (std::uint64_t{length} + 1 + 8 + 15) / 16 * 16);
}

// What a value's tree takes beside its own place. Its nesting was checked.
std::uint64_t value_bytes(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::uint64_t bytes = kObjectBytes;
      for (auto it = value.begin(); it != value.end(); ++it)
        bytes += kMemberBytes + long_text_bytes(it.key().size()) + value_bytes(*it);
      return bytes;
    }
    case nlohmann::json::value_t::array: {
      std::uint64_t bytes = kArrayBytes + (value.empty() ? 0 : kItemsBytes);
      for (const auto& item : value) bytes += kItemBytes + value_bytes(item);
      return bytes;
    }
    case nlohmann::json::value_t::string:
      return kTextBytes + long_text_bytes(value.get_ref<const nlohmann::json::string_t&>().size());
    default: return 0;
  }
}

// What a row takes with none of its leaves: in its text, the braces, the
// keys of its objects and a comma after each member (one more than there
// are); in its tree, its place in the array, its objects and their members.
struct RowCost {
  std::uint64_t text = 0;
  std::uint64_t tree = 0;
};

RowCost bare_row(const std::vector<RowMember>& object) {
  RowCost cost{2, kObjectBytes};
  for (const RowMember& m : object) {
    if (m.leaf >= 0) continue;
    const RowCost inner = bare_row(m.members);
    cost.text += m.key.size() + 1 + inner.text;
    cost.tree += kMemberBytes + long_text_bytes(m.key_bytes) + inner.tree;
  }
  return cost;
}

// What each leaf adds where it is not left out, beside its value: its key
// and comma, and its member.
void leaf_costs(const std::vector<RowMember>& object, std::vector<RowCost>& out) {
  for (const RowMember& m : object) {
    if (m.leaf < 0)
      leaf_costs(m.members, out);
    else
      out[static_cast<std::size_t>(m.leaf)] = RowCost{m.key.size() + 1, kMemberBytes + long_text_bytes(m.key_bytes)};
  }
}

// a * b + c, or the largest value where that does not fit.
std::uint64_t mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t product = 0, sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum))
    return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

// How deep a JSON text the library wrote nests.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

struct Rows::Impl {
  std::vector<RowMember> members;
  std::size_t leaves = 0;
  std::size_t count = 0;
  std::vector<double> numbers;
  std::vector<std::int32_t> others;
  std::vector<std::string> texts;  // the library's text of each
  std::uint64_t tree = 0;  // bytes of the array's tree
  std::uint64_t text = 0;  // the most bytes of its text

  void write_object(const std::vector<RowMember>& object, const double* row, const std::int32_t* codes,
                    Out& out) const {
    out += '{';
    bool first = true;
    for (const RowMember& m : object) {
      const std::int32_t code = m.leaf >= 0 ? codes[m.leaf] : kNumberCode;
      if (code == kLeftOut) continue;
      if (!first) out += ',';
      first = false;
      out.append(m.key.data(), m.key.size());
      if (m.leaf < 0)
        write_object(m.members, row, codes, out);
      else if (code == kNumberCode)
        write_js_number(row[m.leaf], out);
      else
        out.append(texts[static_cast<std::size_t>(code)].data(), texts[static_cast<std::size_t>(code)].size());
    }
    out += '}';
  }

  // Rows [begin, end), with the comma or bracket before them and the
  // closing bracket after the last row.
  std::string write_run(std::size_t begin, std::size_t end) const {
    std::string text;
    text.reserve((end - begin) * (leaves * 20 + 64));
    Out out(text);
    std::vector<std::int32_t> codes(leaves, kNumberCode);
    // The first pair (index, code) at or after this run's first row.
    std::size_t o = 0;
    {
      std::size_t lo = 0, hi = others.size() / 2;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (static_cast<std::size_t>(others[2 * mid]) < begin * leaves)
          lo = mid + 1;
        else
          hi = mid;
      }
      o = 2 * lo;
    }
    out += begin == 0 ? '[' : ',';
    for (std::size_t r = begin; r < end; ++r) {
      if (r > begin) out += ',';
      const std::size_t base = r * leaves;
      std::size_t touched = o;
      for (; o < others.size() && static_cast<std::size_t>(others[o]) < base + leaves; o += 2)
        codes[static_cast<std::size_t>(others[o]) - base] = others[o + 1];
      write_object(members, numbers.data() + base, codes.data(), out);
      for (; touched < o; touched += 2) codes[static_cast<std::size_t>(others[touched]) - base] = kNumberCode;
    }
    if (end == count) out += ']';
    return text;
  }
};

Rows::Rows(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

std::optional<Rows> Rows::read(std::string_view shape, std::size_t count, std::vector<double> numbers,
                               std::vector<std::int32_t> others, std::string_view texts, std::size_t max_depth,
                               std::size_t outer_depth, RowsRefusal* refusal) {
  using Kind = RowsRefusal::Kind;
  auto refuse = [&](Kind kind, std::string reason = {}) -> std::optional<Rows> {
    if (refusal) *refusal = RowsRefusal{kind, std::move(reason)};
    return std::nullopt;
  };
  auto impl = std::make_shared<Impl>();
  const nlohmann::json shape_value = nlohmann::json::parse(shape, nullptr, false);
  std::int32_t leaves = 0;
  std::vector<std::size_t> leaf_depth;
  if (shape_value.is_discarded() || !read_members(shape_value, 0, leaves, impl->members, leaf_depth) || leaves == 0)
    return refuse(Kind::Malformed);
  impl->leaves = static_cast<std::size_t>(leaves);
  impl->count = count;
  if (count > numbers.max_size() / impl->leaves) return refuse(Kind::Malformed);
  const std::size_t cells = count * impl->leaves;
  if (numbers.size() != cells || others.size() % 2 != 0) return refuse(Kind::Malformed);
  // What the parts may build, against what came: a row with none of its
  // leaves, each leaf where it is not left out, and each text as often as
  // cells name it. The rows with none of their leaves come first, so that
  // a count no text could hold is refused before any text is read.
  const std::uint64_t sent = shape.size() + std::uint64_t{numbers.size()} * sizeof(double) +
                             std::uint64_t{others.size()} * sizeof(std::int32_t) + texts.size();
  const std::uint64_t text_limit = mul_add(kRowsMaxGrowth, sent, kRowsGrowthAllowance);
  const std::uint64_t tree_limit = mul_add(kRowsTreeGrowth, sent, kRowsTreeAllowance);
  const RowCost bare = bare_row(impl->members);
  // The array's brackets, and a comma or its place for each row.
  std::uint64_t text_bytes = mul_add(count, bare.text + 1, 2);
  std::uint64_t tree_bytes = mul_add(count, bare.tree + kItemBytes, kArrayBytes + (count > 0 ? kItemsBytes : 0));
  if (text_bytes > text_limit || tree_bytes > tree_limit) return refuse(Kind::TooLarge);
  const nlohmann::json text_values = nlohmann::json::parse(texts, nullptr, false);
  if (!text_values.is_array()) return refuse(Kind::Malformed);
  std::vector<std::size_t> text_depth;
  std::vector<std::uint64_t> text_tree;  // what each text's value takes
  for (const auto& item : text_values) {
    if (!item.is_string()) return refuse(Kind::Malformed);
    // A text stands at least in the array and in a row. Writing a value
    // recurses once a level: one nested past the limit is never read.
    const std::string& text = item.get_ref<const std::string&>();
    if (auto problem = json_text_problem(text, max_depth, outer_depth + 2))
      return refuse(Kind::TextRefused, *problem);
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return refuse(Kind::Malformed);
    impl->texts.push_back(value.dump());
    text_depth.push_back(nesting(impl->texts.back()));
    text_tree.push_back(value_bytes(value));
  }
  // The cells that name no text are numbers, written at their widest.
  std::vector<std::uint64_t> left_out(impl->leaves, 0);
  std::uint64_t named = 0;
  for (std::size_t i = 0; i < others.size(); i += 2) {
    if (others[i] < 0 || static_cast<std::size_t>(others[i]) >= cells) return refuse(Kind::Malformed);
    if (i > 0 && others[i] <= others[i - 2]) return refuse(Kind::Malformed);
    const std::int32_t code = others[i + 1];
    if (code < kLeftOut || (code >= 0 && static_cast<std::size_t>(code) >= impl->texts.size()))
      return refuse(Kind::Malformed);
    const std::size_t leaf = static_cast<std::size_t>(others[i]) % impl->leaves;
    if (code < 0) {
      ++left_out[leaf];
      continue;
    }
    ++named;
    const auto k = static_cast<std::size_t>(code);
    const std::size_t outer = outer_depth + 2 + leaf_depth[leaf];
    if (outer + text_depth[k] > max_depth)
      return refuse(Kind::TextRefused,
                    json_text_problem(text_values[k].get_ref<const std::string&>(), max_depth, outer).value_or(""));
    // Each cell writes its text once more, and copies its value into the tree.
    text_bytes += impl->texts[k].size();
    tree_bytes += text_tree[k];
    if (text_bytes > text_limit || tree_bytes > tree_limit) return refuse(Kind::TooLarge);
  }
  std::vector<RowCost> leaf(impl->leaves);
  leaf_costs(impl->members, leaf);
  std::uint64_t numbers_written = cells - named;
  for (std::size_t l = 0; l < impl->leaves; ++l) {
    numbers_written -= left_out[l];
    text_bytes = mul_add(count - left_out[l], leaf[l].text, text_bytes);
    tree_bytes = mul_add(count - left_out[l], leaf[l].tree, tree_bytes);
  }
  text_bytes = mul_add(numbers_written, kNumberMaxBytes, text_bytes);
  if (text_bytes > text_limit || tree_bytes > tree_limit) return refuse(Kind::TooLarge);
  impl->tree = tree_bytes;
  impl->text = text_bytes;
  impl->numbers = std::move(numbers);
  impl->others = std::move(others);
  return Rows(std::move(impl));
}

std::size_t Rows::size() const { return impl_->count; }
std::uint64_t Rows::tree_bytes() const { return impl_->tree; }
std::uint64_t Rows::text_bytes() const { return impl_->text; }

bool Rows::write(const std::function<bool(std::string_view)>& sink) const {
  const Impl& rows = *impl_;
  if (rows.count == 0) return sink("[]");
  const std::size_t runs = (rows.count + kRowsRun - 1) / kRowsRun;
  std::vector<std::string> texts(runs);
  std::vector<char> ready(runs, 0);
  std::mutex mutex;
  std::condition_variable written;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= runs || stop.load()) return;
      std::string text;
      try {
        text = rows.write_run(k * kRowsRun, std::min(rows.count, (k + 1) * kRowsRun));
      } catch (...) {
        text.clear();  // answered as a failure
      }
      {
        std::lock_guard lock(mutex);
        texts[k] = std::move(text);
        ready[k] = 1;
      }
      written.notify_all();
    }
  };
  // The threads write the runs while this one hands them on in order.
  std::vector<std::thread> threads;
  const unsigned cores = usable_cores();
  const unsigned wanted = static_cast<unsigned>(
      std::min<std::size_t>(runs, cores <= 2 ? 1 : std::min(cores - 1, kMaxWorkers)));
  try {
    for (unsigned t = 0; t < wanted; ++t) threads.emplace_back(work);
  } catch (...) {
  }
  bool ok = true;
  for (std::size_t k = 0; k < runs && ok; ++k) {
    std::string text;
    {
      std::unique_lock lock(mutex);
      if (threads.empty() && !ready[k]) {
        lock.unlock();
        work();  // no thread could start: written here
        lock.lock();
      }
      written.wait(lock, [&] { return ready[k] != 0; });
      text = std::move(texts[k]);
    }
    ok = !stop.load() && !text.empty() && sink(text);
  }
  stop = true;
  for (auto& t : threads) t.join();
  return ok;
}

// ---------------------------------------------------------------------------
// The object

struct QuickObject::Impl {
  std::string_view text;
  std::vector<Member> members;
  std::vector<std::string> keys;  // members' keys as read
  // The member given as rows instead of its text.
  const Member* rows_member = nullptr;
  std::optional<Rows> rows;
  std::string rows_key;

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
  // The arrays' batches still being read are waited for here.
  if (state.workers && !state.workers->finish()) return std::nullopt;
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
      m.encoded.reserve(std::max<std::size_t>(m.batches.size(), 1));
      for (auto& batch : m.batches) m.encoded.push_back(std::move(batch->encoded));
      if (m.batches.empty()) m.encoded.emplace_back("[]");
      m.batches.clear();
    } else if (!parse_span(parser, text, m.value, value)) {
      return std::nullopt;
    }
  }
  return QuickObject(std::move(impl));
}

std::optional<QuickObject> QuickObject::parse(std::string_view text, std::string_view key, Rows rows) {
  auto object = parse(text);
  if (!object) return std::nullopt;
  Impl& impl = *object->impl_;
  const Member* m = impl.member(key);
  if (!m || !m->array) return std::nullopt;
  impl.rows_member = m;
  impl.rows = std::move(rows);
  impl.rows_key = std::string(key);
  return object;
}

std::optional<std::string> QuickObject::rows_member() const {
  if (!impl_->rows) return std::nullopt;
  return impl_->rows_key;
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
  if (m == impl_->rows_member) {
    std::string out;
    impl_->rows->write([&](std::string_view piece) {
      out += piece;
      return true;
    });
    return out;
  }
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
  if (m == impl_->rows_member) return impl_->rows->write(sink);
  for (const auto& piece : m->encoded)
    if (!sink(piece)) return false;
  return true;
}

std::optional<std::uint64_t> tree_bytes(std::string_view text) {
  const auto value = parse_json_text<nlohmann::json>(text);
  if (value.is_discarded()) return std::nullopt;
  return value_bytes(value);
}

namespace {

// Counts what the library's tree of a text takes as the parser reports its
// values, holding only the item count of each open array.
class TreeCounter final : public nlohmann::json::json_sax_t {
 public:
  std::uint64_t bytes = 0;
  std::uint64_t longest = 0;

  bool null() override { return item(); }
  bool boolean(bool) override { return item(); }
  bool number_integer(number_integer_t) override { return item(); }
  bool number_unsigned(number_unsigned_t) override { return item(); }
  bool number_float(number_float_t, const string_t&) override { return item(); }
  bool string(string_t& value) override {
    longest = std::max<std::uint64_t>(longest, value.size());
    return item(kTextBytes + long_text_bytes(value.size()));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    item(kObjectBytes);
    open_.push_back(kInObject);
    return true;
  }
  bool key(string_t& name) override {
    longest = std::max<std::uint64_t>(longest, name.size());
    bytes += kMemberBytes + long_text_bytes(name.size());
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    item(kArrayBytes);
    open_.push_back(0);
    return true;
  }
  bool end_array() override {
    if (open_.back() > 0) bytes += kItemsBytes;
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static constexpr std::uint64_t kInObject = std::numeric_limits<std::uint64_t>::max();
  // A value: an array's item costs its place as well; a member's place was
  // counted with its key.
  bool item(std::uint64_t own = 0) {
    bytes += own;
    if (!open_.empty() && open_.back() != kInObject) {
      ++open_.back();
      bytes += kItemBytes;
    }
    return true;
  }
  std::vector<std::uint64_t> open_;  // per open container: its items, or kInObject
};

}  // namespace

std::optional<std::uint64_t> counted_tree_bytes(std::string_view text, std::uint64_t* longest) {
  // Refused as the reader refuses it (nesting, a NUL), never walked.
  if (json_text_problem(text)) return std::nullopt;
  TreeCounter counter;
  try {
    if (!nlohmann::json::sax_parse(text, &counter)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  if (longest) *longest = counter.longest;
  return counter.bytes;
}

std::uint64_t value_tree_bytes(const nlohmann::json& value) { return value_bytes(value); }
std::uint64_t object_tree_bytes() { return kObjectBytes; }
std::uint64_t member_tree_bytes(std::string_view key) { return kMemberBytes + long_text_bytes(key.size()); }

std::optional<std::string> dump_text(std::string_view text) {
  simdjson::dom::parser parser;
  if (parser.allocate(text.size(), kQuickMaxDepth) != simdjson::SUCCESS) return std::nullopt;
  // The text here comes without padding: simdjson copies it.
  element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  return dump(root, text.size());
}

}  // namespace velmora::quickjson
