// update.log: one line per message, "<unix seconds> <message>\n", appended
// in the application's log folder; every message also goes to standard
// error with the prefix "自动更新：". Failures to write the log are ignored.
#pragma once

#include "common/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::update {

struct UpdateLog {
  /// The log folder as the host resolves it.
  std::function<Result<std::string>()> log_dir;
  /// Seconds since the Unix epoch (0 for a clock set before it).
  std::function<int64_t()> now_seconds;
  /// Where the echo goes (standard error unless a test replaces it).
  std::function<void(std::string_view)> echo;

  void operator()(std::string_view message) const;
};

/// The real clock and standard error, writing into `log_dir`.
UpdateLog make_update_log(std::function<Result<std::string>()> log_dir);

}  // namespace velmora::update
