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

// The reason travels with the refusal, and stays short whatever the text:
// the reader's "last read" part can hold a whole token.
TEST(JsonText, ParseGivesTheReasonBounded) {
  const std::string long_token = "[\"" + std::string(1 << 20, 'x') + "\x01\"]";
  struct Case {
    std::string text;
    std::string starts;  // empty: parses
    std::string has;
  } cases[] = {
      {R"({"a":[1,2]})", "", ""},
      {"{\"a\":" + nested(kJsonMaxDepth), "parse error at line 1, column 517: ", "nesting deeper than 512 levels"},
      {std::string("[1]\0", 4), "parse error at line 1, column 4: ", "NUL character in the text"},
      {"{\"a\":\n  tru}", "parse error at line 2, column ", "invalid literal"},
      {"[1] 2", "parse error at line 1, column 5: ", "expected end of input"},
      {long_token, "parse error at line 1, column ", "control character"},
      {"", "parse error at line 1, column 1: ", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::string problem = "stale";
    auto value = parse_json_text<nlohmann::json>(c.text, problem);
    EXPECT_EQ(value.is_discarded(), !c.starts.empty());
    if (c.starts.empty()) {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_EQ(problem.rfind(c.starts, 0), 0u) << problem;
    EXPECT_NE(problem.find(c.has), std::string::npos) << problem;
    EXPECT_LE(problem.size(), kJsonProblemMaxBytes + 3);
    EXPECT_EQ(problem.find("[json.exception"), std::string::npos);
  }
}

TEST(JsonText, QuotesAShortValidPrefix) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string quote;
  } cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven char", 10, "eleven cha…"},
      // Never half a character: 颈 is three bytes.
      {"ab颈部", 4, "ab…"},
      {"ab颈部", 5, "ab颈…"},
      // Bytes that are not UTF-8 stand as U+FFFD; so do encoded surrogates
      // and overlong forms.
      {"a\xff\xfe" "b", 20, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"\xed\xa0\x80", 20, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xc0\xaf", 20, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xe9\xa2", 20, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string(1 << 20, 'x'), kQuoteMaxBytes, std::string(kQuoteMaxBytes, 'x') + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_text(c.text, c.max), c.quote) << c.text.substr(0, 20);
    EXPECT_NO_THROW(nlohmann::json(quote_text(c.text, c.max)).dump());
  }
}

}  // namespace
}  // namespace velmora
