#include "common/JsonEscape.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace velmora {
namespace {

// The library writes a string as JSON.stringify does for UTF-8 text (short
// escapes, \u00xx in lower case, everything else as it stands): every byte
// alone, and in runs between other text, must come out the same.
TEST(JsonEscape, WritesEveryStringAsTheLibraryDoes) {
  std::vector<std::string> cases = {"", "plain", "颈部 训练 é 😀", "a\"b\\c/d", std::string("\0x\0", 3), "\x7F\x1F\x20"};
  for (int c = 0; c < 0x80; ++c) {
    cases.emplace_back(1, static_cast<char>(c));
    cases.push_back("颈" + std::string(1, static_cast<char>(c)) + "部");
  }
  for (const auto& text : cases) {
    std::string out = "[";
    append_json_quoted(out, text);
    // Appended, not "[" + ...: GCC 12 at -O3 sees an overlap in that insert (-Wrestrict, a false positive).
    EXPECT_EQ(out, std::string("[").append(nlohmann::json(text).dump())) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace velmora
