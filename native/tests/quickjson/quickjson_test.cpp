// The quick reader must write exactly what the JSON library writes, or
// decline so that the library's own path runs.
#include "quickjson/QuickJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace velmora::quickjson {
namespace {

std::string library_dump(std::string_view text) { return nlohmann::json::parse(text).dump(); }

TEST(QuickJson, WritesWhatTheLibraryWrites) {
  const char* cases[] = {
      // numbers: integers stay integers, floats keep the library's format
      "0", "-0", "-0.0", "7", "-12", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
      "18446744073709551615", "1.0", "5.50", "1E2", "1e21", "1e-7", "1.5e-07", "0.1", "0.30000000000000004",
      "123456789.123456789", "5e-324", "2.2250738585072014e-308", "1.7976931348623157e308", "-3.25e+300",
      "123456789012345678901234567890.0", "1e15", "1e16", "0.0001", "0.00001",
      // strings: the library's escapes, UTF-8 passed through, "/" and DEL as they are
      R"("plain")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000\u0001\u001f\u007f")", R"("颈部 训练 é 😀")",
      R"("\u00e9\ud83d\ude00")", R"("")",
      // objects: keys in byte order, the last of equal keys kept, nested alike
      R"({"b":1,"a":2,"c":{"z":[],"y":{}}})", R"({"a":1,"a":2,"b":3,"a":{"x":1}})",
      R"({"é":1,"z":2,"Z":3,"":4,"aa":5,"a":6})", R"({"k":{"k":{"k":{"b":1,"a":0}}},"j":[{"d":1,"c":2}]})",
      // layout: white space around and inside is dropped
      " [ 1 , { \"b\" : true , \"a\" : null } , false ] ", "[]", "{}", "null", "true",
      // a recorded sample as the page sends it
      R"([{"timestamp":1734567890123,"yaw":-12.5,"pitch":3.0000001,"roll":0,"quaternion":{"w":0.99,"x":-0.01,"y":0.1,"z":0},"source":"zuzu"}])",
  };
  for (const char* text : cases) {
    auto quick = dump_text(text);
    ASSERT_TRUE(quick) << text;
    EXPECT_EQ(*quick, library_dump(text)) << text;
  }
}

TEST(QuickJson, RandomDoublesAndIntegersMatchTheLibrary) {
  std::mt19937_64 random(20261219);
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    double x;
    const std::uint64_t bits = random();
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    char buffer[40];
    // Both the page's shortest form and a long one, over the whole range.
    std::snprintf(buffer, sizeof buffer, (i % 2) ? "%.17g," : "%.6g,", x);
    text += buffer;
    std::snprintf(buffer, sizeof buffer, "%lld,", static_cast<long long>(random()));
    text += buffer;
    std::snprintf(buffer, sizeof buffer, "%.4f,", std::ldexp(static_cast<double>(random() % 100000), -(i % 40)));
    text += buffer;
  }
  text.back() = ']';
  auto quick = dump_text(text);
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, library_dump(text));
}

TEST(QuickJson, DeclinesWhatItCannotWriteExactly) {
  const char* cases[] = {
      "1e400",                  // the library reads infinity
      "18446744073709551616",   // the library reads a float
      "-9223372036854775809",   // likewise
      "[1,]", "{\"a\"}", "\"\x01\"", "", "nul", "[1] [2]",
  };
  for (const char* text : cases) EXPECT_FALSE(dump_text(text)) << text;
  const std::string deep = std::string(kQuickMaxDepth + 1, '[') + std::string(kQuickMaxDepth + 1, ']');
  EXPECT_FALSE(dump_text(deep));
  const std::string deepest_taken = std::string(kQuickMaxDepth, '[') + std::string(kQuickMaxDepth, ']');
  EXPECT_EQ(dump_text(deepest_taken), deepest_taken);
}

TEST(QuickJson, ObjectMembersAsTheLibraryKeepsThem) {
  std::string text = R"({"accountId":"p1","sessionId":7,"accountId":"p2","samples":[{"b":1,"a":2}],"list":{}})";
  text.reserve(text.size() + padding());
  auto object = QuickObject::parse(text);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->string_member("accountId"), "p2");  // the last of equal keys
  EXPECT_FALSE(object->string_member("sessionId"));     // not a string
  EXPECT_FALSE(object->string_member("missing"));
  EXPECT_TRUE(object->is_array_member("samples"));
  EXPECT_FALSE(object->is_array_member("list"));
  EXPECT_EQ(object->dump_member("samples"), R"([{"a":2,"b":1}])");
  EXPECT_FALSE(object->dump_member("missing"));
  for (std::string other : {std::string("[1]"), std::string("\"x\""), std::string("{\"a\":1e400}")}) {
    other.reserve(other.size() + padding());
    EXPECT_FALSE(QuickObject::parse(other)) << other;
  }
}

TEST(QuickJson, ArrayMembersInPiecesJoinToTheLibrarysText) {
  // Short arrays come in one piece, long ones in several written beside
  // each other; joined, each is the library's text.
  for (int count : {0, 1, 4095, 4096, 20001}) {
    SCOPED_TRACE(count);
    std::string samples = "[";
    for (int i = 0; i < count; ++i) {
      if (i) samples += ',';
      samples += R"({"t":)" + std::to_string(1734567890123LL + i) + R"(,"yaw":)" + std::to_string(i * 0.37 - 90) +
                 R"(,"b":[1.5e-7,null,"颈"],"a":)" + std::to_string(i % 3) + "}";
    }
    samples += "]";
    std::string text = R"({"samples":)" + samples + "}";
    text.reserve(text.size() + padding());
    auto object = QuickObject::parse(text);
    ASSERT_TRUE(object);
    std::string joined;
    int pieces = 0;
    ASSERT_TRUE(object->dump_array_member("samples", [&](std::string_view piece) {
      joined.append(piece);
      ++pieces;
      return true;
    }));
    EXPECT_EQ(joined, library_dump(samples));
    EXPECT_EQ(object->dump_member("samples"), joined);
    EXPECT_EQ(pieces > 1, count >= 4096);
    // A sink that refuses gets no further piece.
    int after_refusal = 0;
    EXPECT_FALSE(object->dump_array_member("samples", [&](std::string_view) {
      ++after_refusal;
      return false;
    }));
    EXPECT_EQ(after_refusal, 1);
  }
  std::string text = R"({"list":{"a":1},"n":1})";
  text.reserve(text.size() + padding());
  auto object = QuickObject::parse(text);
  ASSERT_TRUE(object);
  for (const char* key : {"list", "n", "missing"})
    EXPECT_FALSE(object->dump_array_member(key, [](std::string_view) { return true; })) << key;
}

}  // namespace
}  // namespace velmora::quickjson
