// The kill points of test builds: VELMORA_KILL_AT=N ends the process at
// once with exit status 86 before its Nth state-changing file call (a
// rename, unlink, mkdir, rmdir, fsync, write, mode change or file creation,
// wherever in the program it is made), so that a test can check what each
// kill leaves for the next start; VELMORA_KILL_TRACE=file appends one line
// per such call ("N op path") to that file, for a test to choose its kill
// points; VELMORA_KILL_ONLY=text counts (and traces) only the calls whose
// path holds that text. VELMORA_PAUSE_AT=N with VELMORA_PAUSE_FILE=file
// holds the Nth such call instead: the file is made (holding "N op path")
// and the call waits until the test removes it (at most ten minutes), so
// that a test can act while the work stands at that step. VELMORA_FAIL_AT=N
// (or a list, "N,M") lets the Nth such call of the data folder's file
// system fail as on a full disk instead, once, and the run goes on, so that
// a test can see what a failed step leaves for the steps after it. Other
// builds never read the variables, and a call here costs nothing in them.
#pragma once

#include <string_view>

#if defined(VELMORA_FLAVOR_TEST)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#endif

namespace velmora {

#if defined(VELMORA_FLAVOR_TEST)
namespace detail {

struct KillPoints {
  long at = 0;
  std::FILE* trace = nullptr;
  std::string only;
  long pause_at = 0;
  std::string pause_file;
  std::vector<long> fail_at;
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
    if (const char* n = std::getenv("VELMORA_PAUSE_AT"), *file = std::getenv("VELMORA_PAUSE_FILE");
        n && *n && file && *file) {
      char* end = nullptr;
      pause_at = std::strtol(n, &end, 10);
      if (*end != '\0' || pause_at < 0) pause_at = 0;
      pause_file = file;
    }
    if (const char* list = std::getenv("VELMORA_FAIL_AT"); list && *list) {
      for (const char* p = list; *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n <= 0 || (*end != ',' && *end != '\0')) break;
        fail_at.push_back(n);
        p = *end == ',' ? end + 1 : end;
      }
    }
  }
  bool active() const { return at != 0 || trace != nullptr || pause_at != 0 || !fail_at.empty(); }

  // Holds the call until the test removes the mark (at most ten minutes).
  void hold(long n, std::string_view op, std::string_view what) const {
    if (std::FILE* mark = std::fopen(pause_file.c_str(), "we")) {
      std::fprintf(mark, "%ld %.*s %.*s\n", n, static_cast<int>(op.size()), op.data(), static_cast<int>(what.size()),
                   what.data());
      std::fclose(mark);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (::access(pause_file.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

inline KillPoints& kill_points() {
  static KillPoints points;
  return points;
}

}  // namespace detail

/// Whether kill points are asked for in this run.
inline bool kill_points_active() { return detail::kill_points().active(); }

/// One state-changing file call about to be made: `op` on `what`; true when
/// the call is to fail (VELMORA_FAIL_AT), for a caller that can fail it.
inline bool kill_point(std::string_view op, std::string_view what) {
  auto& k = detail::kill_points();
  if (!k.active()) return false;
  if (!k.only.empty() && what.find(k.only) == std::string_view::npos) return false;
  const long n = ++k.count;
  if (k.trace) {
    std::lock_guard lock(k.trace_mutex);
    std::fprintf(k.trace, "%ld %.*s %.*s\n", n, static_cast<int>(op.size()), op.data(), static_cast<int>(what.size()),
                 what.data());
    std::fflush(k.trace);
  }
  if (n == k.pause_at) k.hold(n, op, what);
  if (n != k.at) return std::find(k.fail_at.begin(), k.fail_at.end(), n) != k.fail_at.end();
  std::fprintf(stderr, "kill-point %ld: %.*s %.*s\n", n, static_cast<int>(op.size()), op.data(),
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  ::_exit(86);
}
#else
inline bool kill_points_active() { return false; }
inline bool kill_point(std::string_view, std::string_view) { return false; }
#endif

}  // namespace velmora
