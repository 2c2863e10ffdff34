/*
 * Runs coroutines on the calling thread by alternating two steps: polling the io_context until no
 * handler is ready, then firing the sleepers whose due time has come. A sleep parks a Wakeup in
 * the ordered map timers_, and the driving methods move now_ms_ to the map's first key, so a
 * sleeper resumes with the clock at its own instant.
 */
#include "runtime/VirtualRuntime.h"

#include "runtime/Wakeup.h"

namespace velmora::rt {

struct VirtualRuntime::Sleeper {
  std::shared_ptr<Wakeup> wake = Wakeup::make();
};

VirtualRuntime::VirtualRuntime(int64_t wall_start_ms) : wall_start_ms_(wall_start_ms) {}

VirtualRuntime::~VirtualRuntime() {
  // Parked sleepers hold coroutine frames; drop them before the context.
  // Each holds its coroutine frame, which holds the sleeper back: break the
  // cycle by abandoning them.
  auto timers = std::move(timers_);
  for (auto& [key, sleeper] : timers) sleeper->wake->abandon();
  timers.clear();
}

Executor VirtualRuntime::executor() { return io_.get_executor(); }

SteadyTime VirtualRuntime::steady_now() const {
  return SteadyTime(std::chrono::hours(1000)) + Millis(now_ms_);
}

int64_t VirtualRuntime::wall_ms() const {
  int64_t w = wall_start_ms_ + wall_offset_ms_ + now_ms_;
  return w < 0 ? 0 : w;
}

Task<void> VirtualRuntime::sleep(Millis d) {
  // A zero or negative delay is due at once, yet still parks until the next release.
  auto key = std::make_pair(now_ms_ + std::max<int64_t>(d.count(), 0), next_seq_++);
  auto sleeper = std::make_shared<Sleeper>();
  timers_.emplace(key, sleeper);
  auto ec = co_await sleeper->wake->wait();
  if (ec) {
    // A cancelled sleeper is still in the map; left there, it would make the clock stop at an
    // instant nobody waits for.
    timers_.erase(key);
    throw std::system_error(asio::error::operation_aborted);
  }
}

bool VirtualRuntime::release_due_once() {
  std::vector<std::shared_ptr<Sleeper>> due;
  while (!timers_.empty() && timers_.begin()->first.first <= now_ms_) {
    due.push_back(timers_.begin()->second);
    timers_.erase(timers_.begin());
  }
  for (auto& s : due) s->wake->fire();
  return !due.empty();
}

void VirtualRuntime::run_until_idle() {
  for (;;) {
    // A poll() that runs out of work leaves the context stopped, and a stopped context runs
    // nothing.
    io_.restart();
    io_.poll();
    if (!release_due_once()) break;
  }
}

void VirtualRuntime::advance(Millis d) {
  const int64_t target = now_ms_ + std::max<int64_t>(d.count(), 0);
  run_until_idle();
  // The first key is read afresh each round. With sleepers due at 50 and 120, advance(200ms) from
  // 0 stops at 50, 120 and 200; a task woken at 50 that sleeps 30 more adds a stop at 80.
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    now_ms_ = std::max(now_ms_, timers_.begin()->first.first);
    run_until_idle();
  }
  now_ms_ = target;
  run_until_idle();
}

bool VirtualRuntime::advance_to_next() {
  run_until_idle();
  if (timers_.empty()) return false;
  now_ms_ = std::max(now_ms_, timers_.begin()->first.first);
  run_until_idle();
  return true;
}

bool VirtualRuntime::wait_done(const std::function<bool()>& done, Millis limit) {
  const int64_t deadline = now_ms_ + limit.count();
  run_until_idle();
  while (!done()) {
    if (timers_.empty()) return false;
    int64_t due = timers_.begin()->first.first;
    // A sleeper due exactly at the deadline still runs; a later one ends the wait with the clock
    // left where it is.
    if (due > deadline) return false;
    now_ms_ = std::max(now_ms_, due);
    run_until_idle();
  }
  return true;
}

}  // namespace velmora::rt
