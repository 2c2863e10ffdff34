#include "runtime/Runtime.h"

#include <algorithm>
#include <thread>

namespace velmora::rt {
namespace {

class ThreadPoolRuntime final : public Runtime {
 public:
  explicit ThreadPoolRuntime(std::size_t threads) : pool_(threads) {}
  ~ThreadPoolRuntime() override {
    pool_.stop();
    pool_.join();
  }

  Executor executor() override { return pool_.get_executor(); }

  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }

  int64_t wall_ms() const override {
    auto ms = std::chrono::duration_cast<Millis>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::max<int64_t>(ms, 0);
  }

  Task<void> sleep(Millis d) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }

 private:
  asio::thread_pool pool_;
};

}  // namespace

Runtime& default_runtime() {
  // Leaked on purpose: detached tasks may still hold the executor while the
  // process exits, and joining them at static destruction could hang.
  static Runtime* runtime = new ThreadPoolRuntime(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return *runtime;
}

void spawn_detached(Runtime& runtime, Task<void> task) {
  asio::co_spawn(runtime.executor(), std::move(task), [](std::exception_ptr) {});
}

}  // namespace velmora::rt
