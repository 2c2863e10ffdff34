// The headless driver's line reader in process, with a small line limit: a
// line past the limit is read to its end and refused with its length, and
// the lines around it are handled as usual.
#include "host/Host.h"
#include "host/headless/HeadlessBackend.h"

#include "common/JsonText.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora::host {
namespace {

// Runs the driver over `input` with an echoing command and returns its
// output lines.
std::vector<Json> drive(const std::string& input, std::size_t max_line_bytes) {
  std::istringstream in(input);
  std::ostringstream out;
  HeadlessOptions options;
  options.close_grace = std::chrono::milliseconds(0);
  options.max_line_bytes = max_line_bytes;
  {
    HeadlessBackend backend(in, out, options);
    Builder builder;
    builder.invoke_handler([](Invocation& call) {
      if (call.command() != "echo") return false;
      call.resolve_json(call.args());
      return true;
    });
    Context context;
    context.config.identifier = "com.korvane.velmora.lines-test";
    context.config.windows = {WindowConfig{}};
    EXPECT_TRUE(builder.run(std::move(context), backend));
  }
  std::vector<Json> lines;
  std::istringstream text(out.str());
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  return lines;
}

// A call of exactly `size` bytes.
std::string call_of_size(std::uint64_t id, std::size_t size) {
  std::string head = R"({"invoke":{"id":)" + std::to_string(id) + R"(,"cmd":"echo","args":{"p":")";
  const std::string tail = "\"}}}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(HeadlessLines, LinesPastTheLimitAreReadToTheirEndAndRefused) {
  struct Case {
    std::size_t limit;
    std::size_t size;
    bool taken;
  } cases[] = {
      {100, 100, true},
      {100, 101, false},
      // Longer than the reader's piece: the length still counts every byte.
      {100, 300000, false},
      {200000, 200000, true},
      {200000, 200001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.size));
    // The next line still works, and so does a last line without a line break.
    const std::string input = call_of_size(1, c.size) + "\n" + R"({"invoke":{"id":2,"cmd":"echo"}})" + "\n" +
                              R"({"invoke":{"id":3,"cmd":"echo"}})";
    auto lines = drive(input, c.limit);
    std::vector<std::uint64_t> answered;
    std::vector<Json> errors;
    for (const auto& l : lines) {
      if (l.contains("answer")) answered.push_back(l["answer"]["id"]);
      if (l.contains("error")) errors.push_back(l["error"]);
    }
    if (c.taken) {
      EXPECT_EQ(answered, (std::vector<std::uint64_t>{1, 2, 3}));
      EXPECT_TRUE(errors.empty());
      continue;
    }
    EXPECT_EQ(answered, (std::vector<std::uint64_t>{2, 3}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["message"], "输入行过长：" + std::to_string(c.size) + " 字节，上限为 " +
                                        std::to_string(c.limit) + " 字节");
    EXPECT_EQ(errors[0]["length"], c.size);
    const std::string quoted = errors[0]["line"];
    const std::string line = call_of_size(1, c.size);
    EXPECT_EQ(quoted, line.size() > kQuoteMaxBytes ? line.substr(0, kQuoteMaxBytes) + "…" : line);
  }
}

}  // namespace
}  // namespace velmora::host
