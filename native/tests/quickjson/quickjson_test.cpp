// The quick reader must write exactly what the JSON library writes, or
// decline so that the library's own path runs.
#include "quickjson/QuickJson.h"

#include "common/JsonText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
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
  // Short arrays come in one piece, long ones in several read beside each
  // other as the text is laid out; joined, each is the library's text.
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
    if (count <= 1) {
      EXPECT_EQ(pieces, 1);
    }
    if (count == 20001) {
      EXPECT_GT(pieces, 1);
    }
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

// An object text with every kind of value, and strings that hold what the
// layout looks for (brackets, commas, quotes, escapes).
const std::string kTricky =
    " {\"s\\\"k\":\"a,]}\\\\\",\"b\":{\"x\":[1,{\"y\":\"[\"}],\"w\":true},\"n\":-1.5e-7 , \"e\":[ ],"
    "\"items\":[ {\"t\":1,\"q\":\"\\u00e9}\"} , [[2],\"3\"],null,\"\\\\\",4.25 ],\"z\":\"end\"} ";

std::string padded(std::string text) {
  text.reserve(text.size() + padding());
  return text;
}

TEST(QuickJson, LayoutReadInPiecesIsTheWholeTextsLayout) {
  const nlohmann::json tree = nlohmann::json::parse(kTricky);
  const std::string text = padded(kTricky);
  auto check = [&](std::optional<QuickObject> object) {
    ASSERT_TRUE(object);
    EXPECT_EQ(object->string_member("s\"k"), "a,]}\\");
    EXPECT_EQ(object->string_member("z"), "end");
    for (const char* key : {"b", "n", "e", "items", "z"}) EXPECT_EQ(object->dump_member(key), tree[key].dump()) << key;
    EXPECT_TRUE(object->is_array_member("items"));
    EXPECT_TRUE(object->is_array_member("e"));
    EXPECT_FALSE(object->is_array_member("b"));
  };
  check(QuickObject::parse(text));
  // Two pieces cut at every byte, and one byte a piece.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Layout layout;
    layout.feed(std::string_view(text).substr(0, cut));
    layout.feed(std::string_view(text).substr(cut));
    check(QuickObject::parse(text, std::move(layout)));
  }
  Layout bytewise;
  for (char c : text) bytewise.feed(std::string_view(&c, 1));
  check(QuickObject::parse(text, std::move(bytewise)));
  // A long array whose items are read while the text still arrives, in
  // pieces cut inside items, strings and escapes.
  std::string items = "[";
  for (int i = 0; i < 30000; ++i)
    items += (i ? ", " : "") + std::string(R"({"q":"\"],é","t":)") + std::to_string(i * 1.25) + R"(,"a":[{}]})";
  items += "]";
  const std::string long_text = padded(R"({"id":"p","items":)" + items + R"(,"z":[1]})");
  for (std::size_t step : {std::size_t{1} << 20, std::size_t{7919}, std::size_t{61}}) {
    SCOPED_TRACE(step);
    Layout layout;
    for (std::size_t at = 0; at < long_text.size(); at += step) layout.feed(std::string_view(long_text).substr(at, step));
    auto object = QuickObject::parse(long_text, std::move(layout));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->dump_member("items"), library_dump(items));
    EXPECT_EQ(object->dump_member("z"), "[1]");
  }
  // A layout dropped while its items are being read.
  {
    Layout dropped;
    dropped.feed(std::string_view(long_text).substr(0, long_text.size() / 2));
  }
  // A layout of other bytes than the text's is not taken.
  Layout shorter;
  shorter.feed(std::string_view(text).substr(0, text.size() - 1));
  EXPECT_FALSE(QuickObject::parse(text, std::move(shorter)));
}

TEST(QuickJson, LayoutOfRandomTextsInRandomPiecesIsTheLibrarys) {
  // Strings full of what the layout looks for (runs of escaped backslashes,
  // escaped quotes, brackets, commas) and nested values, so that every kind
  // of byte falls on the edges of the blocks the layout reads at once and
  // of the pieces it is fed.
  std::mt19937 random(61);
  const char* bits[] = {"a", "\\\\", "\\\"", "[", "]", "{", "}", ",", ":", "\\n", "\u00e9", "é", " ", "\\\\\\\""};
  auto string = [&] {
    std::string out = "\"";
    for (int k = static_cast<int>(random() % 40); k > 0; --k) out += bits[random() % std::size(bits)];
    return out + "\"";
  };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    switch (depth > 3 ? random() % 3 : random() % 5) {
      case 0: return string();
      case 1: return std::to_string(static_cast<int>(random() % 2000) - 1000) + ".5";
      case 2: return "null";
      case 3: {
        std::string out = "[ ";
        for (int k = static_cast<int>(random() % 4); k > 0; --k) out += value(depth + 1) + (k > 1 ? " ,\n" : "");
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (int k = static_cast<int>(random() % 4); k > 0; --k)
          out += string() + " : " + value(depth + 1) + (k > 1 ? "," : "");
        return out + "}";
      }
    }
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::string items = "[";
    for (int i = 0; i < 3000; ++i) items.append(i ? "," : "").append(value(0));
    items += "]";
    const std::string text = padded("{\"k\":" + value(0) + ",\"items\":" + items + "}");
    Layout layout;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t step = 1 + random() % 300;
      layout.feed(std::string_view(text).substr(at, step));
      at += step;
    }
    auto object = QuickObject::parse(text, std::move(layout));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->dump_member("items"), library_dump(items));
    EXPECT_EQ(object->dump_member("k"), nlohmann::json::parse(text)["k"].dump());
  }
}

TEST(QuickJson, DeclinesAnObjectWithAnythingMalformed) {
  // Malformed between the members or the items, or in a key, a value or
  // an item (the one in the middle of a short or a long list).
  std::vector<std::string> cases = {
      R"({"a":1,})", R"({"a" 1})", R"({,"a":1})", R"({"a":})", R"({"a":1 2})", R"({"a":[1,]})", R"({"a":[,1]})",
      R"({"a":[1]]})", R"({"a":{]})", R"({"a":1}x)", R"({"a":1)", R"({"a":[1)", R"({"a":"x)", R"([1])", "",
      R"({"a\q":1})", R"({"a":"\x"})", R"({"a":1e400})", "{\"a\":\"\x01\"}", "{\"\xff\":1}",
  };
  // Short and long lists (the long one read in several parts, the bad item
  // in a middle one).
  for (std::size_t count : {std::size_t{3}, std::size_t{30001}}) {
    for (const char* bad : {"1e400", "1 2", "{\"a\":}", "[}", "\"\xff\""}) {
      std::string text = R"({"id":"x","samples":[)";
      const std::string good = count < 10 ? "1" : R"([1.25,"abcdefghijklmnop",null,{"k":2}])";
      for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + (i == count / 2 ? std::string(bad) : good);
      cases.push_back(text + "]}");
    }
  }
  for (const auto& text : cases) EXPECT_FALSE(QuickObject::parse(padded(text))) << text.substr(0, 80);
}

TEST(QuickJson, MembersNestAsDeepAsAWholeText) {
  // The object and the array around a member's value or an item count
  // toward the same limit as in a whole text.
  for (const bool array : {true, false}) {
    for (const std::size_t depth : {kQuickMaxDepth - 1, kQuickMaxDepth, kQuickMaxDepth + 1}) {
      SCOPED_TRACE(std::to_string(depth) + (array ? " array" : " object"));
      const std::size_t inner = depth - 1;  // below the object
      std::string value;
      for (std::size_t i = 0; i < inner; ++i) value += array ? "[" : "{\"k\":";
      value += "0";
      for (std::size_t i = 0; i < inner; ++i) value += array ? "]" : "}";
      const std::string text = padded("{\"a\":" + value + "}");
      auto object = QuickObject::parse(text);
      // As the whole text is taken by the reader of whole texts.
      ASSERT_EQ(static_cast<bool>(object), static_cast<bool>(dump_text(text))) << depth;
      if (depth != kQuickMaxDepth) {
        EXPECT_EQ(static_cast<bool>(object), depth < kQuickMaxDepth);
      }
      if (object) {
        EXPECT_EQ(object->dump_member("a"), nlohmann::json::parse(value).dump());
      }
    }
  }
}

// Rows as the bridge hands them over, the list a member of the argument
// object (one level around it) whose text may nest 512 levels.
struct RowsCase {
  const char* what;
  std::string shape;
  std::size_t count;
  std::vector<double> numbers;
  std::vector<std::int32_t> others;
  std::vector<std::string> texts;
  std::optional<RowsRefusal::Kind> refused;  // nothing: read
};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `count` rows of one leaf, each naming text 0.
RowsCase text_in_rows(const char* what, std::string shape, std::size_t count, std::string text,
                      std::optional<RowsRefusal::Kind> refused) {
  RowsCase c{what, std::move(shape), count, std::vector<double>(count), {}, {std::move(text)}, refused};
  for (std::size_t r = 0; r < count; ++r) c.others.insert(c.others.end(), {static_cast<std::int32_t>(r), 0});
  return c;
}

// A list of `count` empty objects: three bytes of text a value.
std::string empty_objects(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
  return text + "]";
}

// `depth` objects around one leaf.
std::string deep_shape(std::size_t depth) {
  std::string shape;
  for (std::size_t i = 0; i < depth; ++i) shape += R"([["o",)";
  shape += R"([["a",null]])";
  for (std::size_t i = 0; i < depth; ++i) shape += "]]";
  return shape;
}

// A head sample as the page records it: numbers in objects, a few texts.
RowsCase pose_samples(std::size_t count) {
  const std::string triple = R"([["x",null],["y",null],["z",null]])";
  std::string shape = R"([["sequence",null],["timestampMs",null],["quaternion",[["w",null],["x",null],["y",null],["z",null]]],)";
  for (const char* key : {"angles", "angularVelocity", "acceleration", "magneticField", "continuousAngles",
                          "relativeAngles", "filteredAngles"})
    shape += R"([")" + std::string(key) + R"(",)" + triple + "],";
  shape += R"(["source",null],["receivedAt",null],["calibrated",null],["valid",null]])";
  const std::size_t leaves = 2 + 4 + 21 + 4;
  RowsCase c{"the page's head samples", shape, count, std::vector<double>(count * leaves, 0.125), {}, {}, std::nullopt};
  c.texts = {R"("quaternion")", "true"};
  for (std::size_t r = 0; r < count; ++r) {
    const auto base = static_cast<std::int32_t>(r * leaves);
    c.texts.push_back(R"("2026-12-25T00:00:)" + std::to_string(r) + R"(Z")");
    c.others.insert(c.others.end(), {base + 27, 0, base + 28, static_cast<std::int32_t>(c.texts.size() - 1),
                                     base + 29, 1, base + 30, 1});
  }
  return c;
}

// An object of two empty objects under keys of `length` bytes.
std::string long_keys(std::size_t length) {
  return R"({")" + std::string(length, 'k') + R"(0":{},")" + std::string(length, 'k') + R"(1":{}})";
}

// Rows of ten empty objects and a leaf that every row leaves out.
RowsCase ten_empty_objects_and_a_left_out_leaf(std::size_t count, std::optional<RowsRefusal::Kind> refused) {
  std::string shape = "[";
  for (int i = 0; i < 10; ++i) shape += R"([")" + std::string(1, 'a' + i) + R"(",[]],)";
  shape += R"(["x",null]])";
  RowsCase c{"ten empty objects and a leaf left out", shape, count, std::vector<double>(count), {}, {}, refused};
  for (std::size_t r = 0; r < count; ++r) c.others.insert(c.others.end(), {static_cast<std::int32_t>(r), -1});
  return c;
}

// Rows of a number and a leaf under a long key that every row leaves out.
RowsCase left_out_key(std::size_t count, std::size_t key_length) {
  const std::string shape = R"([["a",null],[")" + std::string(key_length, 'k') + R"(",null]])";
  RowsCase c{"a long key left out of every row", shape, count, std::vector<double>(2 * count), {}, {}, std::nullopt};
  for (std::size_t r = 0; r < count; ++r) c.others.insert(c.others.end(), {static_cast<std::int32_t>(2 * r + 1), -1});
  return c;
}

TEST(QuickRows, ReadHoldsWhatThePartsStandForToWhatATextCouldHold) {
  using Kind = RowsRefusal::Kind;
  const std::string leaf = R"([["a",null]])", in_object = R"([["o",[["a",null]]]])";
  const std::string long_key = R"([[")" + std::string(100000, 'k') + R"(",null]])";
  // Around a text in a row: the argument object, the list, the row (and an
  // object of the row).
  const std::size_t deepest = kJsonMaxDepth - 3;
  const RowsCase cases[] = {
      text_in_rows("a text as deep as its place allows", leaf, 1, nested(deepest), std::nullopt),
      text_in_rows("a text a level deeper", leaf, 1, nested(deepest + 1), Kind::TextRefused),
      text_in_rows("in an object of the row, a level less", in_object, 1, nested(deepest - 1), std::nullopt),
      text_in_rows("in an object of the row, as deep as in the row", in_object, 1, nested(deepest),
                   Kind::TextRefused),
      text_in_rows("600 levels", leaf, 2, nested(600), Kind::TextRefused),
      text_in_rows("100,000 levels", leaf, 1, nested(100000), Kind::TextRefused),
      {"100,000 levels that no cell names", leaf, 1, {0}, {}, {nested(100000)}, Kind::TextRefused},
      {"no leaf, ten million rows", "[]", 10000000, {}, {}, {}, Kind::Malformed},
      {"only an empty object", R"([["o",[]]])", 5, {}, {}, {}, Kind::Malformed},
      {"a billion rows without their numbers", leaf, 1000000000, {}, {}, {}, Kind::Malformed},
      text_in_rows("a 1 MiB text named by 1000 cells", leaf, 1000, '"' + std::string(1 << 20, 'x') + '"',
                   Kind::TooLarge),
      {"a 100 kB key in 5000 rows", long_key, 5000, std::vector<double>(5000), {}, {}, Kind::TooLarge},
      text_in_rows("a 1 kB text in each of 5000 rows", leaf, 5000, '"' + std::string(1000, 'x') + '"', std::nullopt),
      {"5000 rows of numbers", R"([["t",null],["q",[["w",null],["x",null]]]])", 5000, std::vector<double>(15000, -1e-300),
       {}, {}, std::nullopt},
      // Within the bound on text, past the one on the tree: 96 bytes of
      // tree for every 3 bytes of text.
      text_in_rows("a 1 MB text of empty objects named by 46 cells", leaf, 46, empty_objects(349184), Kind::TooLarge),
      text_in_rows("200 empty objects in each of 5000 rows", leaf, 5000, empty_objects(200), Kind::TooLarge),
      text_in_rows("10 empty objects in each of 5000 rows", leaf, 5000, empty_objects(10), std::nullopt),
      {"5000 rows of 64 objects around one leaf", deep_shape(64), 5000, std::vector<double>(5000), {}, {},
       Kind::TooLarge},
      {"1000 rows of 64 objects around one leaf", deep_shape(64), 1000, std::vector<double>(1000), {}, {},
       std::nullopt},
      // Few values, long keys: what the tree copies is their bytes, each
      // time a cell names them.
      text_in_rows("two 241-byte keys named by 250,000 cells", leaf, 250000, long_keys(241), Kind::TooLarge),
      text_in_rows("two 241-byte keys named by 25,000 cells", leaf, 25000, long_keys(241), std::nullopt),
      // Members left out take nothing in the text or the tree.
      ten_empty_objects_and_a_left_out_leaf(8000, std::nullopt),
      ten_empty_objects_and_a_left_out_leaf(20000, Kind::TooLarge),
      left_out_key(5000, 100000),
      pose_samples(20000),
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.what);
    RowsRefusal refusal;
    auto rows = Rows::read(c.shape, c.count, c.numbers, c.others, nlohmann::json(c.texts).dump(), kJsonMaxDepth, 1,
                           &refusal);
    ASSERT_EQ(!rows, c.refused.has_value());
    if (!rows) {
      EXPECT_EQ(refusal.kind, *c.refused);
      if (refusal.kind == Kind::TextRefused) {
        EXPECT_NE(refusal.reason.find("nesting deeper than 512 levels"), std::string::npos) << refusal.reason;
      }
      continue;
    }
    // What is read, the argument text reads back.
    std::string text = R"({"list":)";
    ASSERT_TRUE(rows->write([&](std::string_view piece) {
      text += piece;
      return true;
    }));
    text += '}';
    EXPECT_EQ(json_text_problem(text), std::nullopt);
    const auto list = nlohmann::json::parse(text).at("list");
    EXPECT_EQ(list.size(), c.count);
    // What is counted is what the tree of that text takes, and both stay
    // within their bounds.
    const std::string list_text = list.dump();
    EXPECT_EQ(rows->tree_bytes(), tree_bytes(list_text));
    const std::size_t sent = c.shape.size() + c.numbers.size() * sizeof(double) +
                             c.others.size() * sizeof(std::int32_t) + nlohmann::json(c.texts).dump().size();
    EXPECT_LE(rows->tree_bytes(), kRowsTreeGrowth * sent + kRowsTreeAllowance);
    EXPECT_LE(list_text.size(), kRowsMaxGrowth * sent + kRowsGrowthAllowance);
  }
}

TEST(QuickRows, TreeBytesCountLeftOutMembersAndTextsAsTheTreeHoldsThem) {
  // Two rows of a, o.b, o.c: row 0 leaves o.b out, row 1 names a text of
  // three values at a and the text "null" at o.c.
  const std::string shape = R"([["a",null],["o",[["b",null],["c",null]]]])";
  auto rows = Rows::read(shape, 2, std::vector<double>(6), {1, -1, 3, 0, 5, 1}, R"(["[1,{}]","null"])", kJsonMaxDepth,
                         1);
  ASSERT_TRUE(rows);
  std::string text;
  ASSERT_TRUE(rows->write([&](std::string_view piece) {
    text += piece;
    return true;
  }));
  EXPECT_EQ(text, R"([{"a":0,"o":{"c":0}},{"a":[1,{}],"o":{"b":0,"c":null}}])");
  EXPECT_EQ(rows->tree_bytes(), tree_bytes(text));
}

// What tree_bytes counts is at least what the library's tree of the text
// really takes on the heap, and close to it where the tree is dearest. A
// plain JSON text takes at most 32 bytes a byte.
TEST(TreeBytes, AtLeastWhatTheLibraryTakes) {
  auto list = [](const std::string& item, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + item;
    return text + "]";
  };
  std::string members = "{";
  for (int i = 0; i < 100000; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
  members += "}";
  const struct {
    const char* what;
    std::string text;
    bool dearest;  // counted within 1 % of what it takes
  } cases[] = {
      {"empty objects, as many as a vector's room", list("{}", 65537), true},
      {"empty objects", list("{}", 100000), false},
      {"zeros", list("0", 100000), false},
      {"empty arrays", list("[]", 100000), false},
      {"arrays of one object", list("[{}]", 100000), false},
      {"an object of empty objects", members, true},
      {"rows of a number", list(R"({"t":1.5})", 100000), false},
      {"rows of two long keys", list(R"({"t":)" + long_keys(241) + "}", 20000), true},
      {"texts of 20 bytes", list(R"("abcdefghijklmnopqrst")", 100000), false},
      {"texts of 15 bytes", list(R"("abcdefghijklmno")", 100000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto counted = tree_bytes(c.text);
    ASSERT_TRUE(counted);
    // Counted as the text passes, before any tree is built: the same.
    EXPECT_EQ(counted_tree_bytes(c.text), counted);
    const std::size_t before = mallinfo2().uordblks;
    auto* tree = new nlohmann::json(nlohmann::json::parse(c.text));
    const std::size_t taken = mallinfo2().uordblks - before - sizeof(nlohmann::json);
    delete tree;
    EXPECT_GE(*counted, taken);
    if (c.dearest) {
      EXPECT_LE(*counted, taken + taken / 100);
    }
    EXPECT_LE(taken, 32 * c.text.size());
  }
  EXPECT_EQ(tree_bytes("[1,"), std::nullopt);
  // Counted as it passes: never less than the tree, and nothing for a text
  // the reader refuses.
  EXPECT_EQ(counted_tree_bytes("[1,"), std::nullopt);
  EXPECT_EQ(counted_tree_bytes(std::string(600, '[') + std::string(600, ']')), std::nullopt);
  EXPECT_EQ(counted_tree_bytes(std::string("[\"a\0\"]", 6)), std::nullopt);
  EXPECT_GT(counted_tree_bytes(R"({"a":[1,2],"a":2})").value(), tree_bytes(R"({"a":[1,2],"a":2})").value());
  // The longest text or key, escapes read: what the reader holds again.
  for (const auto& [text, longest] : std::vector<std::pair<std::string, std::uint64_t>>{
           {R"({"key":["x","hello"]})", 5}, {R"({"a longer key":1})", 12}, {R"(["éé"])", 4}, {"[1,2]", 0}}) {
    std::uint64_t got = 99;
    ASSERT_TRUE(counted_tree_bytes(text, &got)) << text;
    EXPECT_EQ(got, longest) << text;
  }
}

}  // namespace
}  // namespace velmora::quickjson
