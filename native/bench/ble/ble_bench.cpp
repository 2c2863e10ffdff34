// Measures the Bluetooth LE layer and the runtime helpers and prints:
// - virtual time: ten minutes of a 100 Hz sensor stream through the
//   simulated stack, consumed the way the pose stream does (each item raced
//   against a 350 ms wait);
// - the cost of one time limit, one first-of and one lock on the runtimes;
// - BlueZ over a private bus against the fake org.bluez: scan-to-stream
//   time and the delivered notification rate over a few seconds
//   (`--long`: thirty seconds).
#include "ble/bluez/BluezCentral.h"
#include "ble/sim/SimCentral.h"
#include "fake_bluez/FakeBluez.h"
#include "runtime/AsyncMutex.h"
#include "runtime/Combinators.h"
#include "runtime/VirtualRuntime.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>

using namespace velmora;
using namespace velmora::ble;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

rt::Task<uint64_t> consume(rt::Runtime& rt, Central& central, int64_t frames) {
  // Takes the first adapter; at(0) throws if the list is empty.
  auto a = (co_await central.adapters()).value().at(0);
  (void)co_await a->start_scan({});
  co_await rt.sleep(200ms);
  auto p = (co_await a->peripherals()).value().at(0);
  (void)co_await a->stop_scan();
  (void)co_await p->connect();
  (void)co_await p->discover_services();
  // The stream is taken before subscribing, so it already exists when the first notification can
  // be sent.
  auto got = co_await p->notifications();
  auto s = std::move(got.value());
  (void)co_await p->subscribe(p->characteristics().at(1));
  uint64_t n = 0;
  while (static_cast<int64_t>(n) < frames) {
    // Index 0 means an item or the end of the stream came first, index 1 that the 350 ms wait did.
    // A lost race is not counted and the loop simply tries again, while an empty optional ends it
    // early.
    auto race = rt::first_of<std::optional<Notification>, void>(rt, s->next(), rt.sleep(350ms));
    auto r = co_await std::move(race);
    if (r.index() == 0) {
      if (!std::get<0>(r)) break;
      ++n;
    }
  }
  co_return n;
}

void virtual_stream() {
  rt::VirtualRuntime rt;
  auto c = sim::SimCentral::create(rt);
  c->add_adapter();
  c->add_device({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}, "WT901BLE67");
  const int64_t frames = 60000;  // ten minutes at 100 Hz
  auto t0 = Clock::now();
  auto n = rt.run(consume(rt, *c, frames), std::chrono::hours(1));
  double s = since(t0);
  // Two clocks meet here: elapsed_ms() is simulated time, while s is real time and gives the frame
  // rate.
  std::printf("sim stream, virtual time: %llu frames (%.0f s simulated) in %.3f s wall, %.0f frames/s\n",
              static_cast<unsigned long long>(n), rt.elapsed_ms() / 1000.0, s, n / s);
}

// Has nothing to wait for, so timing with_timeout around it shows the helper's own cost.
rt::Task<int> instant(int v) { co_return v; }

void helper_costs() {
  rt::VirtualRuntime rt;
  const int n = 100000;
  // The lambda captures nothing and takes its inputs as parameters, because a coroutine's
  // parameters live in its frame while captures stay in the closure object.
  auto limits = [](rt::Runtime& rt, int n) -> rt::Task<int> {
    int ok = 0;
    for (int i = 0; i < n; ++i) {
      auto op = rt::with_timeout(rt, instant(i), 500ms);
      auto r = co_await std::move(op);
      ok += r.has_value();
    }
    co_return ok;
  };
  auto t0 = Clock::now();
  int ok = rt.run(limits(rt, n));
  std::printf("with_timeout on the virtual runtime: %.0f ns per call (%d of %d finished)\n", since(t0) * 1e9 / n, ok, n);

  auto& pool = rt::default_runtime();
  rt::AsyncMutex m;
  auto lockers = [](rt::AsyncMutex& m, int n, int* counter) -> rt::Task<void> {
    for (int i = 0; i < n; ++i) {
      // The guard lives for one iteration, so the lock is released and taken again each round and
      // the eight tasks really compete for it.
      auto g = co_await m.lock();
      // A plain int changed from several pool threads, with the mutex as its only protection. If
      // exclusion holds, it ends at 8 * 50,000 = 400,000.
      ++*counter;
    }
  };
  int counter = 0;
  const int tasks = 8, per = 50000;
  std::vector<std::future<void>> done;
  t0 = Clock::now();
  for (int i = 0; i < tasks; ++i) {
    // Shared ownership keeps the promise alive until the completion handler runs. The handler
    // ignores the exception, so a failed task still ends the wait and shows up as a low count.
    auto pr = std::make_shared<std::promise<void>>();
    done.push_back(pr->get_future());
    asio::co_spawn(pool.executor(), lockers(m, per, &counter), [pr](std::exception_ptr) { pr->set_value(); });
  }
  // The coroutines hold references to m and counter, so all of them must finish before this
  // function returns.
  for (auto& f : done) f.wait();
  std::printf("AsyncMutex, %d tasks contending on the thread pool: %.0f ns per lock (count %d of %d)\n", tasks,
              since(t0) * 1e9 / (tasks * per), counter, tasks * per);
}

void bluez_stream(double seconds) {
  test::PrivateBus bus;
  test::FakeBluez fake(bus.address());
  fake.add_device("AA:BB:CC:DD:EE:01", "WT901BLE67");
  bluez::BluezOptions opt;
  // Sends the central to the private bus where the fake service lives.
  opt.bus_address = bus.address();
  auto& rt = rt::default_runtime();
  auto central = bluez::make_bluez_central(rt, opt);
  auto run = [](rt::Runtime& rt, Central& c, double seconds) -> rt::Task<std::pair<double, uint64_t>> {
    auto t0 = Clock::now();
    auto a = (co_await c.adapters()).value().at(0);
    (void)co_await a->start_scan({});
    std::shared_ptr<Peripheral> p;
    // Polls every 5 ms until a device shows up. A failed or empty listing is just retried, and the
    // sleep step limits how finely the ready time is resolved.
    while (!p) {
      auto list = co_await a->peripherals();
      if (list && !list->empty()) p = list->front();
      else co_await rt.sleep(5ms);
    }
    (void)co_await a->stop_scan();
    (void)co_await p->connect();
    (void)co_await p->discover_services();
    auto got = co_await p->notifications();
    auto s = std::move(got.value());
    (void)co_await p->subscribe(p->characteristics().at(1));
    // This first wait has no time limit. The ready time therefore spans listing adapters,
    // scanning, connecting, discovery and subscribing.
    auto first = co_await s->next();
    double ready = since(t0);
    uint64_t n = first ? 1 : 0;
    // A duration in double seconds does not convert implicitly to the clock's integer ticks, hence
    // the cast.
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
      // There are two layers of result: an empty r is a timeout and the loop goes on, while an r
      // holding an empty optional means the stream has ended.
      auto r = co_await rt::with_timeout(rt, s->next(), 350ms);
      if (r && *r) ++n;
      if (r && !*r) break;
    }
    (void)co_await p->disconnect();
    co_return std::make_pair(ready, n);
  };
  std::promise<std::pair<double, uint64_t>> pr;
  auto fut = pr.get_future();
  // Capturing pr by reference is sound because fut.get() below blocks this function until the
  // handler has set the value.
  asio::co_spawn(rt.executor(), run(rt, *central, seconds), [&](std::exception_ptr e, std::pair<double, uint64_t> v) {
    // An exception becomes {-1, 0}, so a failed run prints -1000 ms and a rate of 0 instead of
    // leaving the future unset.
    if (e) v = {-1, 0};
    pr.set_value(v);
  });
  auto [ready, n] = fut.get();
  std::printf("BlueZ over a private bus: first notification %.1f ms after the scan began; %.1f notifications/s over %.0f s "
              "(the sensor sends 100/s)\n",
              ready * 1000, n / seconds, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  bool long_run = argc > 1 && std::strcmp(argv[1], "--long") == 0;
  virtual_stream();
  helper_costs();
  bluez_stream(long_run ? 30.0 : 3.0);
  return 0;
}
