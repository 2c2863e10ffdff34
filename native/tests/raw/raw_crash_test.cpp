#include "RawCrashHarness.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::raw::testing {
namespace {

// A handful of kills here; the benchmark runs many more.
TEST(RawRestoreCrash, EveryKillLeavesEachRootOldOrNew) {
  TempDir tmp;
  CrashLoopParams params;
  params.kills = 8;
  params.seed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()) + 7u;
  auto report = run_crash_loop(tmp.path(), params);
  EXPECT_EQ(report.kills, params.kills);
  for (const auto& v : report.violations) ADD_FAILURE() << v;
  RecordProperty("restore_ms", std::to_string(report.restore_ms));
}

}  // namespace
}  // namespace velmora::raw::testing
