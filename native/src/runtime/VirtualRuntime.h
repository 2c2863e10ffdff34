// VirtualRuntime: a single-threaded runtime for tests in which both clocks
// are virtual. Nothing runs until the test drives it:
//
//   VirtualRuntime rt;
//   auto fut = rt.start(scan(...));          // spawn a task
//   rt.advance(200ms);                       // move time, run what is due
//   auto result = rt.run(connect(...));      // run to completion, jumping
//                                            // virtual time from timer to timer
//
// Sleeps park their waiter in a time-ordered queue. Moving time releases the
// waiters due at each instant in turn (in the order they went to sleep) and
// runs every ready handler before the clock moves on, so a whole scan with
// its passes and limits runs in microseconds and always the same way. The
// steady clock starts at an arbitrary fixed point; the wall clock starts at
// `wall_start_ms` and moves with it, unless a test shifts it on its own.
//
// All of it must be used from the thread that drives it.
#pragma once

#include "runtime/Runtime.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velmora::rt {

class VirtualRuntime final : public Runtime {
 public:
  /// 2023-11-14T22:13:20Z: an arbitrary, readable start of the wall clock.
  static constexpr int64_t kDefaultWallStartMs = 1'700'000'000'000;

  explicit VirtualRuntime(int64_t wall_start_ms = kDefaultWallStartMs);
  ~VirtualRuntime() override;

  Executor executor() override;
  SteadyTime steady_now() const override;
  int64_t wall_ms() const override;
  Task<void> sleep(Millis d) override;

  /// Runs every handler that is ready now, without moving time.
  void run_until_idle();

  /// Moves both clocks forward by `d`, releasing every sleep due on the way
  /// at its own instant.
  void advance(Millis d);

  /// Moves the clocks to the next sleeper's due time and releases it (and
  /// all others due then). Returns false when nobody sleeps.
  bool advance_to_next();

  /// Milliseconds of virtual time since the runtime was made.
  int64_t elapsed_ms() const { return now_ms_; }

  /// Moves only the wall clock (a clock change of the computer).
  void shift_wall(Millis d) { wall_offset_ms_ += d.count(); }

  /// Number of sleeps waiting to be released.
  std::size_t sleepers() const { return timers_.size(); }

  /// Handle on a task started with start().
  template <typename T>
  class Handle {
   public:
    bool done() const { return state_->done; }
    /// The task's value; rethrows what it threw. Only once done().
    T get() {
      if (!state_->done) throw std::logic_error("task has not finished");
      if (state_->error) std::rethrow_exception(state_->error);
      if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

   private:
    friend class VirtualRuntime;
    struct State {
      bool done = false;
      std::exception_ptr error;
      std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
  };

  /// Spawns `task` and runs it as far as it goes without moving time.
  template <typename T>
  Handle<T> start(Task<T> task);

  /// Runs `task` to completion, moving virtual time from sleeper to sleeper
  /// while it waits, and returns its value. Throws std::runtime_error when it
  /// cannot finish (nothing left to wait for) or would need more than
  /// `limit` of virtual time.
  template <typename T>
  T run(Task<T> task, Millis limit = std::chrono::hours(1));

  /// Moves time until `h` is done, under the same rules as run().
  template <typename T>
  void finish(const Handle<T>& h, Millis limit = std::chrono::hours(1));

 private:
  struct Sleeper;
  bool release_due_once();
  bool wait_done(const std::function<bool()>& done, Millis limit);

  asio::io_context io_;
  int64_t now_ms_ = 0;
  int64_t wall_start_ms_;
  int64_t wall_offset_ms_ = 0;
  uint64_t next_seq_ = 0;
  // (due ms, sequence) -> sleeper; the sequence keeps same-instant sleepers
  // in the order they went to sleep.
  std::map<std::pair<int64_t, uint64_t>, std::shared_ptr<Sleeper>> timers_;
};

template <typename T>
VirtualRuntime::Handle<T> VirtualRuntime::start(Task<T> task) {
  Handle<T> h;
  // Through a wrapper, so that T need not be default-constructible.
  auto body = [](Task<T> t, std::shared_ptr<typename Handle<T>::State> st) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
      } else {
        st->value.emplace(co_await std::move(t));
      }
    } catch (...) {
      st->error = std::current_exception();
    }
    st->done = true;
  };
  asio::co_spawn(io_, body(std::move(task), h.state_), asio::detached);
  run_until_idle();
  return h;
}

template <typename T>
void VirtualRuntime::finish(const Handle<T>& h, Millis limit) {
  if (!wait_done([&] { return h.done(); }, limit))
    throw std::runtime_error("task did not finish in virtual time");
}

template <typename T>
T VirtualRuntime::run(Task<T> task, Millis limit) {
  auto h = start(std::move(task));
  finish(h, limit);
  return h.get();
}

}  // namespace velmora::rt
