// The AirPods head source: its two statuses, the counter and the one thread.
#include "airpods/AirPodsHead.h"
#include "../host/test_backend.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace velmora::airpods {
namespace {

TEST(AirPodsStatus, JsonKeepsKeyOrderAndNullMessage) {
  EXPECT_EQ(to_json(default_status()), R"({"available":false,"connected":false,"authorized":true,"message":null})");
  EXPECT_EQ(to_json(unsupported_status()),
            R"({"available":false,"connected":false,"authorized":false,"message":"仅 macOS 支持"})");
}

TEST(AirPodsCalibrate, DistinctIdsFromManyThreads) {
  AirPodsHeadState state;
  // The first id is taken before the threads start, so theirs begin at 2.
  EXPECT_EQ(calibrate(state), 1u);
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<std::uint64_t> ids;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        auto id = calibrate(state);
        std::lock_guard lock(m);
        ids.insert(id);
      }
    });
  for (auto& t : threads) t.join();
  // Four threads take 250 ids each. A set of 1000 values between 2 and 1001 leaves room for
  // neither a duplicate nor a gap.
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(*ids.begin(), 2u);
  EXPECT_EQ(*ids.rbegin(), 1001u);
}

TEST(AirPodsStart, OneThreadStoresAndEmitsTheUnsupportedStatus) {
  host::Builder builder;
  auto state = std::make_shared<AirPodsHeadState>();
  builder.manage(state);
  host::testing::TestBackend backend;
  backend.body = [&](host::testing::TestBackend& b) {
    auto first = start(b.app, *state);
    // Both answers are accepted because the thread may or may not have stored its status by the
    // time start returns.
    EXPECT_TRUE(first == default_status() || first == unsupported_status());
    auto events = [&] {
      int n = 0;
      for (const auto& m : b.delivered)
        if (auto* e = std::get_if<host::out::Event>(&m); e && e->name == kStatusEvent) ++n;
      return n;
    };
    ASSERT_TRUE(b.pump_until([&] { return events() == 1; }));
    // Once the event has been delivered, the stored status must be the unsupported one, and a
    // second start has to return it.
    EXPECT_EQ(start(b.app, *state), unsupported_status());
    // Pumping a little longer gives an event from a wrongly started second thread time to arrive
    // before the count is checked again.
    b.pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events(), 1);
    EXPECT_TRUE(state->started.load());
  };
  ASSERT_TRUE(builder.run(host::testing::test_context(), backend).ok());
}

TEST(AirPodsEmit, WithoutTheStateOnlyEmits) {
  host::Builder builder;
  host::testing::TestBackend backend;
  backend.body = [](host::testing::TestBackend& b) {
    // No AirPodsHeadState was given to the builder, so this call must cope without one and still
    // deliver exactly one event.
    emit_airpods_status(b.app, unsupported_status());
    ASSERT_EQ(b.delivered.size(), 1u);
    EXPECT_EQ(std::get<host::out::Event>(b.delivered[0]).payload, to_json(unsupported_status()));
  };
  ASSERT_TRUE(builder.run(host::testing::test_context(), backend).ok());
}

}  // namespace
}  // namespace velmora::airpods
