#include "quickjson/QuickJson.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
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

void write_string(std::string_view s, std::string& out) {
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

void write_double(double x, std::string& out) {
  // The library's own shortest-round-trip formatter, so "1e-07", "5.0" and
  // "1.2345678901234568e+29" come out as the library writes them.
  char buffer[64];
  char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

template <typename T>
void write_integer(T value, std::string& out) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void write_value(element e, std::string& out, std::vector<std::pair<std::string_view, element>>& scratch) {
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
      out += v ? "true" : "false";
      return;
    }
    case element_type::NULL_VALUE: out += "null"; return;
  }
}

std::string dump(element e, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  std::vector<std::pair<std::string_view, element>> scratch;
  write_value(e, out, scratch);
  return out;
}

// Long arrays (a recording's samples) are written in parallel pieces by a
// few worker threads: their items are independent, and formatting the
// numbers is most of the work. The pieces go to `sink` in order as soon as
// each is written, so that the caller (a file write) works beside the
// workers. The pieces joined are the array's compact text.
bool write_array_pieces(simdjson::dom::array array, std::size_t size_hint,
                        const std::function<bool(std::string_view)>& sink) {
  constexpr std::size_t kLongArray = 4096;
  constexpr std::size_t kPieces = 32;
  constexpr unsigned kMaxThreads = 4;
  std::vector<element> items;
  items.reserve(array.size());
  for (element item : array) items.push_back(item);
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  // Items [first, last) with the separators, the opening bracket before the
  // first item and the closing one after the last.
  auto write_items = [&](std::size_t first, std::size_t last, std::string& out) {
    std::vector<std::pair<std::string_view, element>> scratch;
    if (first == 0) out += '[';
    for (std::size_t i = first; i < last; ++i) {
      if (i) out += ',';
      write_value(items[i], out, scratch);
    }
    if (last == items.size()) out += ']';
  };
  if (items.size() < kLongArray || threads == 1) {
    std::string out;
    out.reserve(size_hint);
    write_items(0, items.size(), out);
    return sink(out);
  }
  struct Piece {
    std::string text;
    bool done = false;
    bool failed = false;
  };
  std::vector<Piece> pieces(kPieces);
  std::mutex mutex;
  std::condition_variable written;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    for (;;) {
      const std::size_t p = next.fetch_add(1);
      if (p >= kPieces || stop) return;
      std::string text;
      bool failed = false;
      try {
        text.reserve(size_hint / kPieces + 64);
        write_items(items.size() * p / kPieces, items.size() * (p + 1) / kPieces, text);
      } catch (...) {
        failed = true;
      }
      {
        std::lock_guard lock(mutex);
        pieces[p].text = std::move(text);
        pieces[p].failed = failed;
        pieces[p].done = true;
      }
      written.notify_all();
    }
  };
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  } catch (...) {
    stop = true;
    for (auto& worker : workers) worker.join();
    return false;
  }
  bool ok = true;
  for (std::size_t p = 0; p < kPieces && ok; ++p) {
    std::string text;
    {
      std::unique_lock lock(mutex);
      written.wait(lock, [&] { return pieces[p].done; });
      ok = !pieces[p].failed;
      text = std::move(pieces[p].text);
    }
    if (ok) ok = sink(text);
  }
  stop = true;
  for (auto& worker : workers) worker.join();
  return ok;
}

}  // namespace

std::size_t padding() { return simdjson::SIMDJSON_PADDING; }

struct QuickObject::Impl {
  simdjson::dom::parser parser;
  element root;
  std::size_t text_size = 0;

  std::optional<element> member(std::string_view key) const {
    std::optional<element> found;
    simdjson::dom::object object;
    if (root.get(object) != simdjson::SUCCESS) return found;
    for (auto field : object)
      if (field.key == key) found = field.value;
    return found;
  }
};

QuickObject::QuickObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QuickObject::QuickObject(QuickObject&&) noexcept = default;
QuickObject& QuickObject::operator=(QuickObject&&) noexcept = default;
QuickObject::~QuickObject() = default;

std::optional<QuickObject> QuickObject::parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  if (impl->parser.allocate(text.size(), kQuickMaxDepth) != simdjson::SUCCESS) return std::nullopt;
  auto parsed = impl->parser.parse(text.data(), text.size(), false);
  if (parsed.get(impl->root) != simdjson::SUCCESS) return std::nullopt;
  impl->text_size = text.size();
  if (impl->root.type() != element_type::OBJECT) return std::nullopt;
  return QuickObject(std::move(impl));
}

std::optional<std::string> QuickObject::string_member(std::string_view key) const {
  auto value = impl_->member(key);
  std::string_view text;
  if (!value || value->get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

bool QuickObject::is_array_member(std::string_view key) const {
  auto value = impl_->member(key);
  return value && value->type() == element_type::ARRAY;
}

std::optional<std::string> QuickObject::dump_member(std::string_view key) const {
  auto value = impl_->member(key);
  if (!value) return std::nullopt;
  simdjson::dom::array array;
  if (value->get(array) == simdjson::SUCCESS) {
    std::string out;
    out.reserve(impl_->text_size);
    if (!write_array_pieces(array, impl_->text_size, [&out](std::string_view piece) {
          out.append(piece);
          return true;
        }))
      return std::nullopt;
    return out;
  }
  return dump(*value, impl_->text_size);
}

bool QuickObject::dump_array_member(std::string_view key, const std::function<bool(std::string_view)>& sink) const {
  auto value = impl_->member(key);
  simdjson::dom::array array;
  if (!value || value->get(array) != simdjson::SUCCESS) return false;
  return write_array_pieces(array, impl_->text_size, sink);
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
