// The asynchronous task runtime: an executor for coroutine tasks, the two
// clocks and a cancellable sleep. The production runtime is a thread pool
// created on first use with the real clocks; tests use a virtual-time runtime
// (VirtualRuntime.h) in which sleeps and both clocks advance only on demand.
//
// Everything asynchronous in the native core is an asio::awaitable<T> running
// on Runtime::executor(); timing goes through Runtime::sleep and the clocks,
// never through std::chrono directly, so that it stays virtual in tests.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace velmora::rt {

using Executor = asio::any_io_executor;
using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

template <typename T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  virtual ~Runtime() = default;

  /// Executor on which tasks of this runtime run.
  virtual Executor executor() = 0;

  /// Monotonic time.
  virtual SteadyTime steady_now() const = 0;

  /// Wall-clock milliseconds since the Unix epoch (0 before the epoch).
  virtual int64_t wall_ms() const = 0;

  /// Suspends the calling task for `d`. Honours asio cancellation: a
  /// cancelled sleep completes early with asio::error::operation_aborted
  /// thrown into the awaiting coroutine.
  virtual Task<void> sleep(Millis d) = 0;
};

/// The process-wide multi-threaded runtime, created on first use.
Runtime& default_runtime();

/// Starts `task` on `runtime` without waiting for it; exceptions that escape
/// a detached task are swallowed (detached tasks report through events).
void spawn_detached(Runtime& runtime, Task<void> task);

}  // namespace velmora::rt
