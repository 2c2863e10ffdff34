// libFuzzer target for a list handed over as columns (quickjson::Rows), the
// page's recordings and whatever a hostile page sends in their place. The
// input: two bytes of row count (little end first), a byte of flags, then
// the shape's text, the texts' text, the others and the numbers, parted by
// NUL bytes. The others are byte pairs (how many cells to step over, then
// the code as a signed byte); the numbers are the last part's bytes as
// doubles, repeated for every cell (zeros when it has none). Flag 1 gives
// one number too many.
//
// Every accepted list must write a text that reads back as JSON at its
// place in an argument object, holds `count` items, and stays within both
// bounds: its text's, and its tree's as the library takes it. And what the
// host really spends on it is measured on the heap, not taken from the
// count: the list is handed to a command as the host hands it (the argument
// text kept with the rows, the member's text written, its tree built), and
// the tree's own heap bytes must stay within the count the bound rests on,
// the rise of the heap's peak over the whole path within the text's bound
// (its text, held while its tree is built, and the room the text grows by)
// and the tree's. A broken rule aborts.
//
// VELMORA_ROWS_FUZZ_COST=1 prints, for each accepted input, its bytes and
// what the path spent (for the benchmark's summary of the largest).
#include "common/JsonText.h"
#include "quickjson/QuickJson.h"

#include <nlohmann/json.hpp>
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velmora::quickjson;

void require(bool ok) {
  if (!ok) std::abort();
}

// The leaves of a shape as the page writes them, or 0 for anything else.
std::size_t leaves_of(const nlohmann::json& shape, int depth = 0) {
  if (!shape.is_array() || depth > 300) return 0;
  std::size_t n = 0;
  for (const auto& entry : shape) {
    if (!entry.is_array() || entry.size() != 2) return 0;
    n += entry[1].is_null() ? 1 : leaves_of(entry[1], depth + 1);
  }
  return n;
}

// The heap's live bytes (as requested) and their peak since the last
// reset, kept by the allocator's hooks on every thread.
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void on_malloc(const volatile void*, std::size_t size) {
  const std::int64_t now = live_bytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

void on_free(const volatile void* p) {
  if (p) live_bytes.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}

const bool hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

const bool print_cost = [] {
  const char* v = std::getenv("VELMORA_ROWS_FUZZ_COST");
  return v && *v == '1';
}();

std::string_view take_part(std::string_view& rest) {
  const auto at = rest.find('\0');
  const std::string_view part = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t count = (data[0] | (std::size_t{data[1]} << 8)) & 0xFFF;
  const std::uint8_t flags = data[2];
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string_view shape = take_part(rest);
  const std::string_view texts = take_part(rest);
  const std::string_view other_bytes = take_part(rest);
  const std::string_view number_bytes = rest;

  const std::size_t leaves = leaves_of(nlohmann::json::parse(shape, nullptr, false));
  std::vector<double> numbers(count * leaves + (flags & 1));
  for (std::size_t i = 0; i < numbers.size() && number_bytes.size() >= 8; ++i)
    std::memcpy(&numbers[i], number_bytes.data() + (i * 8) % (number_bytes.size() / 8 * 8), 8);
  std::vector<std::int32_t> others;
  std::int64_t cell = -1;
  for (std::size_t i = 0; i + 1 < other_bytes.size(); i += 2) {
    cell += 1 + static_cast<std::uint8_t>(other_bytes[i]);
    others.push_back(static_cast<std::int32_t>(cell));
    others.push_back(static_cast<std::int8_t>(other_bytes[i + 1]));
  }
  const std::uint64_t sent = shape.size() + numbers.size() * sizeof(double) + others.size() * sizeof(std::int32_t) +
                             texts.size();

  RowsRefusal refusal;
  const std::int64_t before_read = live_bytes.load();
  peak_bytes.store(before_read);
  auto rows = Rows::read(shape, count, numbers, others, texts, velmora::kJsonMaxDepth, 1, &refusal);
  if (!rows) {
    if (print_cost)
      std::fprintf(stderr, "rows cost: sent %llu refused (%d) %s\n", static_cast<unsigned long long>(sent),
                   static_cast<int>(refusal.kind), refusal.reason.c_str());
    return 0;
  }
  require(hooks_installed);
  {
    // The host's path for a command that reads its arguments as a tree:
    // the argument text is kept (padded for the quick reader) with the
    // rows standing for its member, the member's text is written and its
    // tree built while that text is held.
    std::string kept = R"({"list":[]})";
    kept.reserve(kept.size() + padding());
    auto quick = QuickObject::parse(kept, "list", *rows);
    require(quick.has_value());
    auto items = quick->dump_member("list");
    require(items.has_value());
    const std::int64_t before_tree = live_bytes.load();
    {
      auto tree = velmora::parse_json_text<nlohmann::json>(*items);
      require(tree.is_array() && tree.size() == count);
      const std::int64_t tree_heap = live_bytes.load() - before_tree;
      const std::int64_t rise = peak_bytes.load() - before_read;
      if (print_cost)
        std::fprintf(stderr, "rows cost: sent %llu text %zu tree %lld (counted %llu) peak rise %lld\n",
                     static_cast<unsigned long long>(sent), items->size(), static_cast<long long>(tree_heap),
                     static_cast<unsigned long long>(rows->tree_bytes()), static_cast<long long>(rise));
      // The tree takes no more than was counted for it (and the count is
      // held to its bound above).
      require(tree_heap >= 0 && static_cast<std::uint64_t>(tree_heap) <= rows->tree_bytes());
      // The whole path: the parts the reader keeps (about what was sent),
      // the member's text (written into a growing string: up to twice its
      // bytes, three times while it moves) held while its tree is built,
      // and the quick reader's and the workers' own fixed buffers. Counted
      // from the text and tree themselves, not from the bounds' allowances,
      // so that it holds at every size the fuzzing reaches.
      constexpr std::uint64_t kFixedBytes = std::uint64_t{1} << 20;
      require(rise >= 0 && static_cast<std::uint64_t>(rise) <= sent + 3 * items->size() + rows->tree_bytes() + kFixedBytes);
    }
  }
  require(rows->size() == count);
  std::string text = R"({"list":)";
  require(rows->write([&](std::string_view piece) {
    text += piece;
    return true;
  }));
  text += '}';
  // At its place in an argument object, the text reads back.
  require(!velmora::json_text_problem(text).has_value());
  const auto args = nlohmann::json::parse(text, nullptr, false);
  require(args.is_object() && args.contains("list") && args["list"].is_array() && args["list"].size() == count);
  const std::size_t list_text = text.size() - std::strlen(R"({"list":})");
  require(list_text <= kRowsMaxGrowth * sent + kRowsGrowthAllowance);
  // What the tree takes is what was counted, and within its bound.
  const auto tree = tree_bytes(args["list"].dump());
  require(tree.has_value() && *tree == rows->tree_bytes());
  require(rows->tree_bytes() <= kRowsTreeGrowth * sent + kRowsTreeAllowance);
  return 0;
}
