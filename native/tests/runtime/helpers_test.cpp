// The runtime helpers on the virtual clock: sleeps, time limits and their
// ties, first_of, when_all ordering, the async mutex and the queue.
#include "runtime/AsyncMutex.h"
#include "runtime/Combinators.h"
#include "runtime/VirtualRuntime.h"
#include "runtime/Wakeup.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace velmora::rt;
using namespace std::chrono_literals;

namespace {

// Finishes exactly d after it first runs on a virtual clock, so the tests can set finishing orders
// and ties by choosing d.
Task<int> value_after(Runtime& rt, Millis d, int v) {
  co_await rt.sleep(d);
  co_return v;
}

// The flag turns true only if the sleep ends by throwing std::system_error, which is how asio
// reports an aborted wait. It is written through a pointer, so it must outlive the coroutine.
Task<int> hang(Runtime& rt, bool* cancelled) {
  try {
    co_await rt.sleep(std::chrono::hours(24));
  } catch (const std::system_error&) {
    *cancelled = true;
    // Rethrown so that a cancelled task ends as a failure; swallowing it would let the task return
    // 0 like a finished one.
    throw;
  }
  co_return 0;
}

TEST(VirtualRuntime, ClocksMoveOnlyWhenDriven) {
  VirtualRuntime rt(5000);
  EXPECT_EQ(rt.wall_ms(), 5000);
  auto t0 = rt.steady_now();
  auto h = rt.start(value_after(rt, 200ms, 7));
  EXPECT_FALSE(h.done());
  rt.advance(199ms);
  EXPECT_FALSE(h.done());
  rt.advance(1ms);
  ASSERT_TRUE(h.done());
  EXPECT_EQ(h.get(), 7);
  EXPECT_EQ(rt.steady_now() - t0, 200ms);
  EXPECT_EQ(rt.wall_ms(), 5200);
  rt.shift_wall(-10000ms);
  // 5200 - 10000 would give -4800, so reading 0 shows the clamp.
  EXPECT_EQ(rt.wall_ms(), 0) << "the wall clock saturates at the epoch";
}

TEST(VirtualRuntime, RunJumpsFromTimerToTimerAndReportsDeadlock) {
  VirtualRuntime rt;
  EXPECT_EQ(rt.run(value_after(rt, 8000ms, 3)), 3);
  EXPECT_EQ(rt.elapsed_ms(), 8000);
  auto w = Wakeup::make();
  // The shared_ptr comes in as a parameter because parameters are copied into the coroutine frame,
  // while a lambda's captures stay in the lambda object.
  auto never = [](std::shared_ptr<Wakeup> w) -> Task<void> { co_await w->wait(); };
  // Nobody wakes w and no timer is pending, so run has no instant to jump to and throws instead of
  // blocking.
  EXPECT_THROW(rt.run(never(w)), std::runtime_error);
  w->abandon();
  // The second argument bounds the virtual time: a task needing 5000 ms cannot finish within 4000
  // ms, so run throws.
  EXPECT_THROW(rt.run(value_after(rt, 5000ms, 1), 4000ms), std::runtime_error);
}

struct TimeoutCase {
  const char* name;
  Millis op;
  Millis limit;
  bool finishes;
};

TEST(WithTimeout, OperationAgainstLimit) {
  const TimeoutCase cases[] = {
      {"well inside", 100ms, 500ms, true},
      {"tie goes to the operation", 500ms, 500ms, true},
      {"one past the limit", 501ms, 500ms, false},
      {"zero limit, instant op", 0ms, 0ms, true},
  };
  for (const auto& c : cases) {
    VirtualRuntime rt;
    auto r = rt.run(with_timeout(rt, value_after(rt, c.op, 42), c.limit));
    EXPECT_EQ(r.has_value(), c.finishes) << c.name;
    if (c.finishes) {
      EXPECT_EQ(*r, 42) << c.name;
    }
    // The race ends at the earlier instant: 100 against 500 stops at 100, and 501 against 500
    // stops at 500.
    EXPECT_EQ(rt.elapsed_ms(), std::min(c.op, c.limit).count()) << c.name;
    rt.run_until_idle();
    EXPECT_EQ(rt.sleepers(), 0u) << c.name << ": the loser was cancelled, not left parked";
  }
}

TEST(WithTimeout, ExpiryCancelsAHangingOperation) {
  VirtualRuntime rt;
  bool cancelled = false;
  auto r = rt.run(with_timeout(rt, hang(rt, &cancelled), 3000ms));
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(rt.elapsed_ms(), 3000);
  // The flag is read after draining, so the check does not depend on when the catch block runs
  // relative to the return of with_timeout.
  rt.run_until_idle();
  EXPECT_TRUE(cancelled);
}

TEST(WithTimeout, OperationThatIgnoresCancellationIsWaitedForAndCounts) {
  // Nothing of ours ignores cancellation; if something did, its late value
  // is returned rather than lost.
  VirtualRuntime rt;
  auto stubborn = [](Runtime& rt) -> Task<int> {
    // From here on the cancellation sent at 100 ms is filtered out, so the sleep below runs its
    // full 300 ms.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    co_await rt.sleep(300ms);
    co_return 7;
  };
  auto r = rt.run(with_timeout(rt, stubborn(rt), 100ms));
  EXPECT_EQ(r, 7);
  EXPECT_EQ(rt.elapsed_ms(), 300);
}

TEST(FirstOf, RepeatedRacesOnThePoolKeepTheCaller) {
  // The pose stream's pattern: an item raced against a wait, many times over
  // on the thread pool; the loser's cancellation must never reach the caller.
  auto& pool = default_runtime();
  AsyncQueue<int> q;
  auto loop = [](Runtime& rt, AsyncQueue<int>& q) -> Task<int> {
    int got = 0;
    for (int i = 0; i < 500; ++i) {
      q.push(i);
      // The item is already queued, so the pop should win and the two-second sleep be cancelled in
      // each round. A round counts only if it yields its own i, so a lost or stale item leaves the
      // total below 500.
      auto race = first_of<std::optional<int>, void>(rt, q.pop(), rt.sleep(2000ms));
      auto r = co_await std::move(race);
      if (r.index() == 0 && std::get<0>(r) == i) ++got;
    }
    co_return got;
  };
  std::promise<int> done;
  auto fut = done.get_future();
  // An exception becomes -1, which fails the final comparison on the test's thread.
  asio::co_spawn(pool.executor(), loop(pool, q), [&](std::exception_ptr e, int n) { done.set_value(e ? -1 : n); });
  // The pool runs on real time, so this wait is bounded to make a stuck race fail the test rather
  // than hang it.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(fut.get(), 500);
}

TEST(FirstOf, WinnerAndVoidBranches) {
  VirtualRuntime rt;
  auto r = rt.run(first_of<int, void>(rt, value_after(rt, 30ms, 5), rt.sleep(350ms)));
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(std::get<0>(r), 5);
  auto s = rt.run(first_of<int, void>(rt, value_after(rt, 400ms, 5), rt.sleep(350ms)));
  EXPECT_EQ(s.index(), 1u);
}

TEST(FirstOf, ExceptionOfTheWinnerIsRethrown) {
  VirtualRuntime rt;
  auto boom = [](Runtime& rt) -> Task<int> {
    co_await rt.sleep(10ms);
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(rt.run(first_of<int, int>(rt, boom(rt), value_after(rt, 50ms, 1))), std::runtime_error);
  // The value arrives at 5 ms, before boom would throw at 10 ms, so the loser's exception never
  // comes into play.
  auto r = rt.run(first_of<int, int>(rt, value_after(rt, 5ms, 1), boom(rt)));
  EXPECT_EQ(std::get<0>(r), 1);
}

TEST(WhenAll, KeepsInputOrderWhateverTheFinishingOrder) {
  VirtualRuntime rt;
  std::vector<Task<int>> tasks;
  tasks.push_back(value_after(rt, 300ms, 1));
  tasks.push_back(value_after(rt, 100ms, 2));
  tasks.push_back(value_after(rt, 200ms, 3));
  auto r = rt.run(when_all(rt, std::move(tasks)));
  EXPECT_EQ(r, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rt.elapsed_ms(), 300) << "concurrent, not one after another";
  EXPECT_TRUE(rt.run(when_all(rt, std::vector<Task<int>>{})).empty());
}

TEST(WhenAll, EachWithItsOwnLimit) {
  VirtualRuntime rt;
  std::vector<Task<std::optional<int>>> reads;
  // The limits run side by side: 600 is cut off at 500, the 500 tie still yields its value, and
  // the whole batch takes 500 ms.
  for (int ms : {100, 600, 500, 20}) reads.push_back(with_timeout(rt, value_after(rt, Millis(ms), ms), 500ms));
  auto r = rt.run(when_all(rt, std::move(reads)));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], 100);
  EXPECT_EQ(r[1], std::nullopt);
  EXPECT_EQ(r[2], 500);
  EXPECT_EQ(r[3], 20);
  EXPECT_EQ(rt.elapsed_ms(), 500);
}

// The guard lives until the coroutine ends, so both log entries are written under the lock.
// Overlapping holders would show up as interleaved + and - entries.
Task<void> hold(Runtime& rt, AsyncMutex& m, std::vector<std::string>& log, std::string name, Millis d) {
  auto g = co_await m.lock();
  log.push_back(name + "+");
  co_await rt.sleep(d);
  log.push_back(name + "-");
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  VirtualRuntime rt;
  AsyncMutex m;
  std::vector<std::string> log;
  auto a = rt.start(hold(rt, m, log, "a", 50ms));
  auto b = rt.start(hold(rt, m, log, "b", 10ms));
  auto c = rt.start(hold(rt, m, log, "c", 10ms));
  EXPECT_TRUE(m.is_locked());
  // Waiting for c is enough: it arrived last, so a and b have both released the lock before c gets
  // it.
  rt.finish(c);
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
  EXPECT_FALSE(m.is_locked());
  auto g = m.try_lock();
  EXPECT_TRUE(g.owns_lock());
  EXPECT_FALSE(m.try_lock().owns_lock());
}

TEST(AsyncMutex, CancelledWaiterPassesThePermitOn) {
  VirtualRuntime rt;
  AsyncMutex m;
  std::vector<std::string> log;
  auto a = rt.start(hold(rt, m, log, "a", 100ms));
  // b gives up waiting after 20 ms; c must still get the lock after a.
  auto b = rt.start(with_timeout(rt, hold(rt, m, log, "b", 10ms), 20ms));
  auto c = rt.start(hold(rt, m, log, "c", 10ms));
  rt.finish(c);
  ASSERT_TRUE(b.done());
  EXPECT_FALSE(b.get().has_value());
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "c+", "c-"}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncQueue, CancelledPopTakesNothing) {
  VirtualRuntime rt;
  AsyncQueue<int> q;
  // This pop waits on an empty queue and loses at 350 ms. Were it still registered afterwards, it
  // could swallow the 1 pushed next.
  auto first = rt.run(first_of<std::optional<int>, void>(rt, q.pop(), rt.sleep(350ms)));
  EXPECT_EQ(first.index(), 1u);
  q.push(1);
  q.push(2);
  // Closing keeps the items already queued but drops later pushes: 1 and 2 still come out, 3 does
  // not, and the drained queue then answers nullopt.
  q.close();
  q.push(3);
  EXPECT_EQ(rt.run(q.pop()), 1);
  EXPECT_EQ(rt.run(q.pop()), 2);
  EXPECT_EQ(rt.run(q.pop()), std::nullopt);
}

TEST(AsyncQueue, PopRacingATimerAtTheSameInstant) {
  VirtualRuntime rt;
  AsyncQueue<int> q;
  auto feeder = [](Runtime& rt, AsyncQueue<int>& q) -> Task<void> {
    co_await rt.sleep(350ms);
    q.push(9);
  };
  rt.start(feeder(rt, q));
  auto r = rt.run(first_of<std::optional<int>, void>(rt, q.pop(), rt.sleep(350ms)));
  // Push and timer fall on the same instant, so either side may win. The test fixes only that the
  // 9 is delivered once: by the race, or by the next pop.
  if (r.index() == 1) {
    EXPECT_EQ(rt.run(q.pop()), 9) << "an item that lost the race is still queued";
  } else {
    EXPECT_EQ(std::get<0>(r), 9);
    EXPECT_EQ(q.size(), 0u);
  }
}

}  // namespace
