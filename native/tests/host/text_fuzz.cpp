// libFuzzer target for the text that reaches the native core from outside.
// The first byte chooses the reader:
//  - even: the rest is the headless driver's input, line by line, through the
//    whole host (an echoing command handler, no components granted); every
//    output line must be one whole JSON object.
//  - odd: the rest is a raw-session file, read alone and through the bulk
//    read; both must agree, and what they accept must write back as JSON.
// A broken rule aborts.
#include "host/Host.h"
#include "host/headless/HeadlessBackend.h"
#include "raw/RawSessions.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using velmora::Result;
using velmora::make_error;
namespace host = velmora::host;
namespace raw = velmora::raw;

void require(bool ok) {
  if (!ok) std::abort();
}

void drive(std::string input) {
  // Waits are bounded (up to ten minutes) and tested on their own; here they
  // would only stall the run.
  for (auto at = input.find("waitFor"); at != std::string::npos; at = input.find("waitFor", at)) input[at] = 'x';
  std::istringstream in(input);
  std::ostringstream out;
  host::HeadlessOptions options;
  options.close_grace = std::chrono::milliseconds(0);
  {
    host::HeadlessBackend backend(in, out, options);
    host::Builder builder;
    builder.invoke_handler([](host::Invocation& call) {
      if (call.command() != "echo") return false;
      call.resolve_json(call.args());
      return true;
    });
    host::Context context;
    context.config.identifier = "com.korvane.velmora.fuzz";
    context.config.windows = {host::WindowConfig{}};
    auto code = builder.run(std::move(context), backend);
    require(static_cast<bool>(code));
  }
  std::istringstream lines(out.str());
  std::string line;
  while (std::getline(lines, line)) {
    auto value = host::Json::parse(line, nullptr, false);
    require(!value.is_discarded() && value.is_object() && value.size() == 1);
  }
}

// One participant folder holding one session file.
class OneFile final : public raw::FileSystem {
 public:
  explicit OneFile(std::string text) : text_(std::move(text)) {}
  Result<std::vector<std::string>> create_dirs(const std::string&) override { return make_error("read only"); }
  Result<void> create_dir(const std::string&) override { return make_error("read only"); }
  bool exists(const std::string& path) override { return path == "/d/zuzu-raw/p"; }
  Result<int> create_file(const std::string&) override { return make_error("read only"); }
  Result<void> write(int, std::string_view) override { return make_error("read only"); }
  Result<void> sync(int) override { return make_error("read only"); }
  Result<void> close(int) override { return {}; }
  Result<void> rename(const std::string&, const std::string&) override { return make_error("read only"); }
  Result<void> sync_dir(const std::string&) override { return make_error("read only"); }
  Result<std::string> read_file(const std::string& path) override {
    if (path == "/d/zuzu-raw/p/s.json") return text_;
    return make_error("No such file or directory (os error 2)");
  }
  Result<std::vector<raw::DirEntry>> list_dir(const std::string& path) override {
    if (path == "/d/zuzu-raw/p") return std::vector<raw::DirEntry>{{"s.json"}};
    return std::vector<raw::DirEntry>{};
  }
  Result<void> remove_all(const std::string&) override { return make_error("read only"); }
  Result<void> remove_file(const std::string&) override { return make_error("read only"); }
  std::array<uint8_t, 16> random16() override { return {}; }

 private:
  std::string text_;
};

void read_session(std::string text) {
  OneFile fs(std::move(text));
  raw::RawContext ctx{fs, []() -> Result<std::string> { return std::string("/d"); }};
  auto one = raw::read_raw_session<nlohmann::ordered_json>(ctx, raw::RawDevice::zuzu, "p", "s");
  auto all = raw::read_raw_sessions<raw::Json>(ctx, {"p"});
  const bool array = all && (*all)["p"].contains("s") && (*all)["p"]["s"].is_array();
  require(static_cast<bool>(one) == array);
  if (!all) return;
  auto encoded = raw::encode_raw_json((*all)["p"]["s"]);
  require(static_cast<bool>(encoded));
  require(static_cast<bool>(raw::parse_raw_json<raw::Json>(*encoded)));
  if (one) {
    auto again = raw::encode_raw_json(raw::Json::parse(one->dump()));
    require(again && *again == *encoded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) drive(std::move(rest));
  else read_session(std::move(rest));
  return 0;
}
