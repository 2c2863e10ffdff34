// velmora-headless: the native core without a window, driven by JSON lines
// on standard input and answering on standard output (see README).
#include "app/App.h"
#include "app/Options.h"

#include <iostream>

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  auto options = velmora::app::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << options.error() << '\n' << velmora::app::usage();
    return 2;
  }
  if (options->help) {
    std::cout << velmora::app::usage();
    return 0;
  }
  // Outlives everything: detached tasks may still post answers at exit.
  auto* backend = new velmora::host::HeadlessBackend(std::cin, std::cout, options->headless);
  int code = velmora::app::run(*backend, nullptr, options->run);
  std::cout << "{\"exit\":{\"code\":" << code << "}}" << std::endl;
  // The last line lost is a failure too, even after a clean run.
  if (!std::cout && code != velmora::host::HeadlessBackend::kOutputFailedExitCode) {
    std::cerr << "无法写入标准输出，驱动程序结束\n" << std::flush;
    if (code == 0) code = velmora::host::HeadlessBackend::kOutputFailedExitCode;
  }
  std::_Exit(code);
}
