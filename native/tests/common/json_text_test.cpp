#include "common/JsonText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonText, NestingAndNulAreRefusedWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string problem;  // empty: the text may be parsed
  } cases[] = {
      {nested(kJsonMaxDepth), ""},
      {nested(kJsonMaxDepth + 1),
       "parse error at line 1, column 513: syntax error while parsing value - nesting deeper than 512 levels"},
      {nested(200000), "parse error at line 1, column 513: syntax error while parsing value - nesting deeper than 512 levels"},
      // Brackets inside strings, escaped quotes and backslashes do not count.
      {"[\"" + std::string(1000, '[') + "\\\"\\\\\", " + nested(kJsonMaxDepth - 1) + "]", ""},
      {"{\"a\":\n [1,\n  {\"b\":[]}]}", ""},
      {"{\"a\":\n" + nested(600), "parse error at line 2, column 512: syntax error while parsing value - nesting deeper than 512 levels"},
      {std::string("{\"a\":1}\0{}", 10), "parse error at line 1, column 8: syntax error while parsing value - NUL character in the text"},
      {std::string("[\"a\0b\"]", 7), "parse error at line 1, column 4: syntax error while parsing value - NUL character in the text"},
  };
  for (const auto& c : cases) {
    auto problem = json_text_problem(c.text);
    EXPECT_EQ(problem.value_or(""), c.problem) << c.text.substr(0, 40);
    auto value = parse_json_text<nlohmann::json>(c.text);
    EXPECT_EQ(value.is_discarded(), !c.problem.empty()) << c.text.substr(0, 40);
  }
  // A lower limit for text that sits one level down.
  EXPECT_TRUE(json_text_problem(nested(kJsonMaxDepth), kJsonMaxDepth - 1));
  // Malformed text stays malformed.
  EXPECT_TRUE(parse_json_text<nlohmann::json>("{\"a\":").is_discarded());
  EXPECT_TRUE(parse_json_text<nlohmann::json>("[\"\xff\"]").is_discarded());
}

}  // namespace
}  // namespace velmora
