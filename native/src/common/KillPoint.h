// The kill points of test builds: VELMORA_KILL_AT=N ends the process at
// once with exit status 86 before its Nth state-changing file call (a
// rename, unlink, mkdir, rmdir, fsync, write, mode change or file creation,
// wherever in the program it is made), so that a test can check what each
// kill leaves for the next start; VELMORA_KILL_TRACE=file appends one line
// per such call ("N op path") to that file, for a test to choose its kill
// points; VELMORA_KILL_ONLY=text counts (and traces) only the calls whose
// path holds that text. Other builds never read the variables, and a call
// here costs nothing in them.
#pragma once

#include <string_view>

#if defined(VELMORA_FLAVOR_TEST)
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#endif

namespace velmora {

#if defined(VELMORA_FLAVOR_TEST)
namespace detail {

struct KillPoints {
  long at = 0;
  std::FILE* trace = nullptr;
  std::string only;
  std::atomic<long> count = 0;
  std::mutex trace_mutex;

  KillPoints() {
    if (const char* n = std::getenv("VELMORA_KILL_AT"); n && *n) {
      char* end = nullptr;
      at = std::strtol(n, &end, 10);
      if (*end != '\0' || at < 0) at = 0;
    }
    if (const char* path = std::getenv("VELMORA_KILL_TRACE"); path && *path) trace = std::fopen(path, "ae");
    if (const char* text = std::getenv("VELMORA_KILL_ONLY")) only = text;
  }
  bool active() const { return at != 0 || trace != nullptr; }
};

inline KillPoints& kill_points() {
  static KillPoints points;
  return points;
}

}  // namespace detail

/// Whether kill points are asked for in this run.
inline bool kill_points_active() { return detail::kill_points().active(); }

/// One state-changing file call about to be made: `op` on `what`.
inline void kill_point(std::string_view op, std::string_view what) {
  auto& k = detail::kill_points();
  if (!k.active()) return;
  if (!k.only.empty() && what.find(k.only) == std::string_view::npos) return;
  const long n = ++k.count;
  if (k.trace) {
    std::lock_guard lock(k.trace_mutex);
    std::fprintf(k.trace, "%ld %.*s %.*s\n", n, static_cast<int>(op.size()), op.data(), static_cast<int>(what.size()),
                 what.data());
    std::fflush(k.trace);
  }
  if (n != k.at) return;
  std::fprintf(stderr, "kill-point %ld: %.*s %.*s\n", n, static_cast<int>(op.size()), op.data(),
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  ::_exit(86);
}
#else
inline bool kill_points_active() { return false; }
inline void kill_point(std::string_view, std::string_view) {}
#endif

}  // namespace velmora
