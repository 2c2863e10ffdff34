// Kills a child process at random moments while it restores a large raw
// session map over an old one, and checks what each kill left on disk: per
// root the live folder equals the old or the new map, or there is no live
// folder and its ".previous-" sibling equals the old map. Used briefly by the
// tests and at length by the benchmark.
#pragma once

#include <string>
#include <vector>

namespace velmora::raw::testing {

struct CrashLoopParams {
  int kills = 6;
  int accounts = 8;
  int sessions = 10;   // per account
  int samples = 40;    // per session
  unsigned seed = 1;
};

struct CrashLoopReport {
  int kills = 0;
  int live_old = 0;         // roots found with the old data
  int live_new = 0;         // roots found with the new data
  int previous_only = 0;    // roots found without a live folder, old data aside
  double restore_ms = 0;    // one uninterrupted restore, for scale
  std::vector<std::string> violations;
};

CrashLoopReport run_crash_loop(const std::string& base, const CrashLoopParams& params);

}  // namespace velmora::raw::testing
