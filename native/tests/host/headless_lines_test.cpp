// The headless driver's line reader in process, with a small line limit: a
// line past the limit is read to its end and refused with its length, and
// the lines around it are handled as usual.
#include "host/Host.h"
#include "host/headless/HeadlessBackend.h"

#include "common/JsonText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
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

// An output stream that takes `lines` whole lines and then fails, as
// standard output does once its disk is full or its reader is gone.
class FailingAfter final : public std::streambuf {
 public:
  explicit FailingAfter(int lines) : lines_left_(lines) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (lines_left_ <= 0 || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    taken.push_back(traits_type::to_char_type(c));
    if (c == '\n') --lines_left_;
    return c;
  }

 private:
  int lines_left_;
};

// The first output line that cannot be written ends the driver: nothing runs
// after it unseen, the exit code says so, and standard error says why.
TEST(HeadlessLines, AFailedOutputLineEndsTheDriverWithAnError) {
  for (int lines_taken : {0, 1, 3}) {
    SCOPED_TRACE(lines_taken);
    std::string input;
    for (int id = 1; id <= 8; ++id) input += R"({"invoke":{"id":)" + std::to_string(id) + R"(,"cmd":"echo"}})" "\n";
    std::istringstream in(input);
    FailingAfter buf(lines_taken);
    std::ostream out(&buf);
    std::ostringstream err;
    auto* saved_err = std::cerr.rdbuf(err.rdbuf());
    int handled = 0;
    Result<int> code = 0;
    {
      HeadlessOptions options;
      options.close_grace = std::chrono::milliseconds(0);
      HeadlessBackend backend(in, out, options);
      Builder builder;
      builder.invoke_handler([&](Invocation& call) {
        if (call.command() != "echo") return false;
        ++handled;
        call.resolve_json(call.args());
        return true;
      });
      Context context;
      context.config.identifier = "com.korvane.velmora.lines-test";
      context.config.windows = {WindowConfig{}};
      code = builder.run(std::move(context), backend);
    }
    std::cerr.rdbuf(saved_err);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, HeadlessBackend::kOutputFailedExitCode);
    EXPECT_EQ(err.str(), "无法写入标准输出，驱动程序结束\n");
    // "ready", then one answer per call: the call whose answer was lost is
    // the last one that ran.
    EXPECT_EQ(handled, lines_taken);
    EXPECT_EQ(std::count(buf.taken.begin(), buf.taken.end(), '\n'), lines_taken);
  }
}

}  // namespace
}  // namespace velmora::host
