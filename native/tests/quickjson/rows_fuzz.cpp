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
// bounds: its text's, and its tree's as the library takes it. A broken rule
// aborts.
#include "common/JsonText.h"
#include "quickjson/QuickJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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
  auto rows = Rows::read(shape, count, numbers, others, texts, velmora::kJsonMaxDepth, 1, &refusal);
  if (!rows) return 0;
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
