/*
 * Turns the command-line arguments into DriverOptions and holds the usage text. parse_options
 * walks the list once, passing sizes and the Bluetooth choice to small parsers, and ends at the
 * first bad option or value with an error, so a caller gets either a complete set of options or
 * none.
 */
#include "app/Options.h"

#include <charconv>

namespace velmora::app {
namespace {

std::optional<host::PhysicalSize> parse_size(std::string_view text) {
  auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  host::PhysicalSize size;
  auto w = text.substr(0, x), h = text.substr(x + 1);
  // The number must fill its whole half: from_chars stops at the first character it cannot use, so
  // "12x3x4" fails because the height "3x4" ends early. An empty half would pass that test, hence
  // the extra check.
  if (std::from_chars(w.data(), w.data() + w.size(), size.width).ptr != w.data() + w.size() || w.empty())
    return std::nullopt;
  if (std::from_chars(h.data(), h.data() + h.size(), size.height).ptr != h.data() + h.size() || h.empty())
    return std::nullopt;
  return size;
}

// The Bluetooth backend choice; the sensor link decides what each one means.
Result<std::string> parse_ble(std::string_view value) {
  // "sim:" is four characters long, so the size check demands a script name after it.
  if (value == "none" || value == "bluez" || (value.starts_with("sim:") && value.size() > 4)) return std::string(value);
  return make_error("--ble 应为 none、sim:<脚本文件> 或 bluez");
}

}  // namespace

std::string usage() {
  return "用法：velmora-headless [选项]\n"
         "  --ble none|sim:<脚本文件>|bluez  蓝牙后端（默认 none）\n"
         "  --monitor <宽>x<高>|none|fail    显示器工作区（默认 1920x1040）\n"
         "  --outer-size <宽>x<高>|fail      窗口外框大小（默认为配置的大小）\n"
         "  --maximize-fails                 最大化请求失败\n";
}

Result<DriverOptions> parse_options(const std::vector<std::string>& args) {
  DriverOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop's own index: for "--ble bluez" at 0 and 1, i becomes 1 here and the loop
    // goes on at 2. Call it once per option, or it swallows the next one.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return make_error("选项 " + a + " 缺少取值");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      // Does not end the parsing, so a bad option after --help is still an error.
      options.help = true;
    } else if (a == "--ble") {
      auto v = value();
      if (!v) return make_error(v.error());
      auto ble = parse_ble(*v);
      if (!ble) return make_error(ble.error());
      options.run.ble = *ble;
    } else if (a == "--monitor") {
      auto v = value();
      if (!v) return make_error(v.error());
      if (*v == "none") options.headless.work_area.reset();
      else if (*v == "fail") options.headless.monitor_fails = true;
      else if (auto s = parse_size(*v)) options.headless.work_area = *s;
      else return make_error("--monitor 的取值无效：" + *v);
    } else if (a == "--outer-size") {
      auto v = value();
      if (!v) return make_error(v.error());
      if (*v == "fail") options.headless.outer_size_fails = true;
      else if (auto s = parse_size(*v)) options.headless.outer_size = *s;
      else return make_error("--outer-size 的取值无效：" + *v);
    } else if (a == "--maximize-fails") {
      options.headless.maximize_fails = true;
    } else {
      return make_error("未知的选项：" + a);
    }
  }
  return options;
}

}  // namespace velmora::app
