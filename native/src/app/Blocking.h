// Blocking work (a download, a long file stream) on a thread of its own, so
// that it does not hold a worker of the task runtime; the task resumes on
// its executor.
//
// Every such work is counted in the process's BlockingWorks until its task
// has taken the result. When the application ends, finish_blocking_works()
// stops what can stop (the backup streams' file calls fail from then on,
// which ends them by their own error paths: nothing of theirs stays), waits
// a bounded time for the rest, then runs the clean-ups registered for the
// end (the staged files and trees that a page never kept or discarded).
#pragma once

#include "raw/FileSystem.h"
#include "runtime/Runtime.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::app {

class BlockingWorks {
 public:
  void begin();
  void end();
  std::size_t running() const;

  /// From finish() on: blocking works should give up.
  bool stopping() const { return stopping_.load(); }
  /// Sleeps for `d`, or less when the application is ending; true when it
  /// is ending.
  bool sleep_unless_stopping(std::chrono::milliseconds d);

  /// Runs once at finish(), after the wait.
  void at_finish(std::function<void()> clean_up);

  /// Sets stopping (the works give up from now on), without waiting.
  void stop();

  /// Sets stopping, waits until no work is running or `limit` has passed,
  /// then runs the clean-ups. True when no work was left running.
  bool finish(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::function<void()>> clean_ups_;
};

/// The process's blocking works.
BlockingWorks& blocking_works();

/// How long the end of the application waits for blocking works that do not
/// stop by themselves (an update's download between its own time limits).
inline constexpr std::chrono::milliseconds kBlockingWorksExitLimit{10000};

/// blocking_works().finish(kBlockingWorksExitLimit).
void finish_blocking_works();

/// The real file system for blocking works: once the application is ending,
/// every call that would read, create or write fails ("程序正在退出"), while
/// closing, listing and removing still work, so that a stream cut off so
/// removes what it made.
raw::FileSystem& stopping_file_system();
/// The same over `real`, stopping with `works` (which must outlive it).
std::unique_ptr<raw::FileSystem> make_stopping_file_system(raw::FileSystem& real, const BlockingWorks& works);

// Temporaries are kept out of the co_await expressions on purpose (the
// compiler mishandles their lifetime across the suspension).
template <typename T>
rt::Task<T> run_blocking(std::function<T()> work) {
  auto executor = co_await asio::this_coro::executor;
  auto initiation = [work = std::move(work), executor](auto handler) mutable {
    BlockingWorks& works = blocking_works();
    works.begin();
    try {
      std::thread([work = std::move(work), handler = std::move(handler), executor, &works]() mutable {
        auto result = std::make_shared<T>(work());
        asio::post(executor, [handler = std::move(handler), result, &works]() mutable {
          // The handler resumes the task at once, on this thread: it has
          // taken the result (kept a staged file under a token, answered)
          // when the handler returns.
          struct Ended {
            BlockingWorks& works;
            ~Ended() { works.end(); }
          } ended{works};
          std::move(handler)(result);
        });
      }).detach();
    } catch (...) {
      works.end();
      throw;
    }
  };
  std::shared_ptr<T> result =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::shared_ptr<T>)>(std::move(initiation),
                                                                                             asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace velmora::app
