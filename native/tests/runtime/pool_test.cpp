#include "runtime/Runtime.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace velmora::rt;

TEST(DefaultRuntime, RunsDetachedTasksAndSleeps) {
  auto& rt = default_runtime();
  std::promise<int64_t> done;
  auto start = rt.steady_now();
  spawn_detached(rt, [](Runtime& r, std::promise<int64_t>& p, SteadyTime t0) -> Task<void> {
    co_await r.sleep(Millis(20));
    p.set_value(std::chrono::duration_cast<Millis>(r.steady_now() - t0).count());
  }(rt, done, start));
  auto waited = done.get_future();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_GE(waited.get(), 20);
  EXPECT_GT(rt.wall_ms(), 1'600'000'000'000);
}

}  // namespace
