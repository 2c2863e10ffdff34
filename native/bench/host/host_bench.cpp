// Measures the command path and the outbound queue: calls through the access
// list and the dispatcher on the main loop, and events emitted from worker
// threads until they reach the backend in order.
#include "app/App.h"
#include "config/AppConfig.h"
#include "host/Host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

// A backend without a window: run() executes the benchmark body on the calling thread, and
// pump_until() plays the main loop there.
class CountingBackend final : public host::Backend {
 public:
  std::function<void(CountingBackend&)> body;
  host::AppHandle app;
  std::size_t answers = 0, events = 0;
  bool in_order = true;
  std::uint64_t last_payload = 0;

  Result<int> run(host::AppHandle a, std::function<Result<void>()> ready) override {
    app = a;
    // The body runs only after ready() succeeds; on failure its error becomes the result of run().
    if (auto r = ready(); !r) return make_error(r.error());
    body(*this);
    return 0;
  }
  // Can be called from any thread, since the queue is touched only under the mutex.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(fn));
    cv_.notify_one();
  }
  // Tests done() only between tasks and waits without a time limit, so some posted task has to
  // make the condition true.
  void pump_until(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the mutex released, so a task may call post() itself without deadlocking.
      task();
    }
  }
  // The counters have no lock, so this must run on the thread that pumps and reads them.
  void deliver(host::Outbound&& m) override {
    if (std::holds_alternative<host::out::Answer>(m)) ++answers;
    if (auto* e = std::get_if<host::out::Event>(&m)) {
      auto n = std::stoull(e->payload);
      // last_payload starts at 0, so the sequence must start at 1 and rise by one: 1, 2, 4 clears
      // in_order at the 4, and nothing sets it again.
      if (n != last_payload + 1 && e->name == "seq") in_order = false;
      last_payload = n;
      ++events;
    }
  }
  std::shared_ptr<host::Window> window(std::string_view) override { return nullptr; }
  // Must return a reference but has no provider to give, so a request for dialogs ends the
  // process.
  host::DialogProvider& dialogs() override { std::abort(); }
  void request_exit(int) override {}
  void restart() override {}

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

int main() {
  host::Builder builder;
  app::assemble(builder, app::RunOptions{});
  CountingBackend backend;
  backend.body = [](CountingBackend& b) {
    constexpr std::size_t kCalls = 200000;
    auto start = Clock::now();
    // The loop does not wait for answers, so the time covers what each invoke takes to return.
    for (std::size_t i = 0; i < kCalls; ++i)
      host::invoke(b.app, {i + 1, "airpods_head_calibrate", host::Json::object(), "main", host::Origin::Local});
    auto secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("own sync command (airpods_head_calibrate): %zu calls in %.3f s, %.2f us/call\n", kCalls, secs,
                secs * 1e6 / kCalls);

    start = Clock::now();
    for (std::size_t i = 0; i < kCalls; ++i)
      host::invoke(b.app, {i + 1, "plugin:dialog|message", host::Json::object(), "main", host::Origin::Local});
    secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("refused host command: %zu calls in %.3f s, %.2f us/call\n", kCalls, secs, secs * 1e6 / kCalls);

    constexpr std::uint64_t kEvents = 500000;
    start = Clock::now();
    // The handle is copied into the thread. Numbering from 1 matches the order check in deliver().
    std::thread worker([app = b.app] {
      for (std::uint64_t i = 1; i <= kEvents; ++i) (void)app.emit("seq", std::to_string(i));
    });
    // Pumps while the worker is still emitting, so production and delivery overlap. The end
    // depends on the number of events, not on their order.
    b.pump_until([&] { return b.events >= kEvents; });
    worker.join();
    secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("events from a worker thread to the page: %llu in %.3f s, %.0f events/s, in order: %s\n",
                static_cast<unsigned long long>(kEvents), secs, kEvents / secs, b.in_order ? "yes" : "NO");
  };
  auto ctx = config::make_context(nullptr, "");
  // Without a context the benchmark cannot start, and the exit code is 1.
  if (!ctx) return 1;
  auto result = builder.run(std::move(*ctx), backend);
  return result.ok() ? 0 : 1;
}
