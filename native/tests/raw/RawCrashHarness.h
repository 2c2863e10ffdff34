// Kills a child process at random moments while it restores a large raw
// session map over an old one, and checks what the application reads after
// each kill: the head sessions old or new, and the chest ones going with
// them (both old or both new for the two-device restore, the chest old for
// the head-only one), with no ".restore-" folder left. Used briefly by the
// tests and at length by the benchmark.
#pragma once

#include "raw/RawSessions.h"

#include <string>
#include <utility>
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
  int live_old = 0;         // roots read back with the old data
  int live_new = 0;         // roots read back with the new data
  int previous_only = 0;    // roots found without a live folder after the kill
  double restore_ms = 0;    // one uninterrupted restore, for scale
  std::vector<std::string> violations;
};

// What the application reads back, as {account: {session: samples}} with
// only the sessions found: the head through its bulk read, the chest session
// by session over every id either map names. The reads settle what a kill
// left, as the next start of the application would.
std::pair<Json, Json> read_back(const std::string& data, const Json& head_a, const Json& head_b, const Json& chest_a,
                                const Json& chest_b);

CrashLoopReport run_crash_loop(const std::string& base, const CrashLoopParams& params);

}  // namespace velmora::raw::testing
