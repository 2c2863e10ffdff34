// Command-line options of the executables, parsed in one place.
#pragma once

#include "app/Commands.h"
#include "host/headless/HeadlessBackend.h"

#include <string>
#include <vector>

namespace velmora::app {

struct DriverOptions {
  RunOptions run;
  host::HeadlessOptions headless;
  bool help = false;
};

// Parses `args` (without the program name). Unknown options are an error.
Result<DriverOptions> parse_options(const std::vector<std::string>& args);

std::string usage();

}  // namespace velmora::app
