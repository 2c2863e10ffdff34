// imu_bench: what the sensor link costs.
//  1. Frames decoded per second on one core: the motion-frame decoder alone,
//     then the whole receive path (cut frames, decode, time, build the pose)
//     and the pose JSON writer.
//  2. Latency from a notification arriving at the link to its pose event
//     leaving the host's outbound queue, on the thread-pool runtime with the
//     host core and a main loop of its own (p50, p99, max).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "host/Core.h"
#include "imu/Link.h"
#include "imu/PoseDecoder.h"
#include "imu/Protocol.h"
#include "runtime/Wakeup.h"
#include "MotionFrame.h"

using namespace velmora;
using bench::motion_frame;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Every measured loop adds something to sink, which the last line tests, so the results count as
// used and the work cannot be optimised away.
void bench_decoding() {
  constexpr std::size_t kFrames = 4096;
  // Frames are built before the clock starts, so generating them is not part of any figure. Each
  // is 2 header bytes plus 9 words of 2 bytes, 20 in all.
  std::vector<imu::Frame> frames(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    auto f = motion_frame(static_cast<uint32_t>(i));
    std::copy(f.begin(), f.end(), frames[i].begin());
  }

  // The decoder alone.
  double sink = 0;
  // 5000 rounds over 4096 frames decode 20,480,000 frames, enough to make the two clock reads
  // negligible.
  const std::size_t rounds = 5000;
  auto t0 = Clock::now();
  for (std::size_t r = 0; r < rounds; ++r)
    for (const auto& f : frames) {
      auto s = imu::parse_motion_frame(f);
      sink += s->angles.yaw;
    }
  double secs = seconds_since(t0);
  std::printf("parse_motion_frame: %.1f million frames/s (one core)\n", rounds * kFrames / secs / 1e6);

  // The receive path: notifications of one and of ten frames.
  for (std::size_t per : {std::size_t(1), std::size_t(10)}) {
    std::vector<std::vector<uint8_t>> notes;
    for (std::size_t i = 0; i < kFrames; i += per) {
      std::vector<uint8_t> n;
      for (std::size_t k = 0; k < per; ++k) n.insert(n.end(), frames[i + k].begin(), frames[i + k].end());
      notes.push_back(std::move(n));
    }
    // A fresh decoder for each packaging keeps state from the first run out of the second.
    imu::PoseDecoder decoder;
    std::vector<imu::StreamItem> items;
    uint64_t now = 1'700'000'000'000;
    const std::size_t path_rounds = 500;
    t0 = Clock::now();
    for (std::size_t r = 0; r < path_rounds; ++r)
      for (const auto& n : notes) {
        // clear() keeps the vector's capacity, so later rounds need not allocate it again.
        items.clear();
        // The clock moves 10 ms per frame, as at 100 Hz: a notification of one frame advances it
        // by 10 ms, one of ten frames by 100 ms.
        decoder.feed(n, now += 10 * per, items);
        sink += static_cast<double>(items.size());
      }
    secs = seconds_since(t0);
    std::printf("receive path, %zu frame(s) per notification: %.1f million frames/s\n", per,
                path_rounds * kFrames / secs / 1e6);
  }

  // The event payload.
  imu::ImuPose pose;
  pose.sequence = 1;
  pose.timestamp_ms = 1'700'000'000'000;
  pose.angles = {-12.3456, 7.25, 0.125};
  pose.angular_velocity = {3.90625, -15.625, 15.625};
  pose.acceleration = {-0.01, 0.5, 0.98};
  pose.battery_percent = 75;
  std::string json;
  const std::size_t writes = 2'000'000;
  t0 = Clock::now();
  for (std::size_t i = 0; i < writes; ++i) {
    // Changing the sequence makes each payload differ and lets the number grow from one digit to
    // seven.
    pose.sequence = i;
    imu::write_json(json, pose);
    sink += static_cast<double>(json.size());
  }
  secs = seconds_since(t0);
  std::printf("pose JSON: %.2f million payloads/s\n", writes / secs / 1e6);
  // Practically never true; the comparison exists so that sink is read.
  if (sink == 0.123) std::puts("");
}

// ---------------------------------------------------------------------------
// latency

class Stream final : public ble::NotificationStream {
 public:
  // Shares ownership of the queue, so a stream still held by a reader keeps it alive after the
  // sensor is gone.
  explicit Stream(std::shared_ptr<rt::AsyncQueue<ble::Notification>> q) : q_(std::move(q)) {}
  rt::Task<std::optional<ble::Notification>> next() override { return q_->pop(); }

 private:
  std::shared_ptr<rt::AsyncQueue<ble::Notification>> q_;
};

// A peripheral that answers every request at once with success, leaving the link's own work to be
// measured. Its notifications are whatever the benchmark pushes into queue.
class Sensor final : public ble::Peripheral {
 public:
  std::shared_ptr<rt::AsyncQueue<ble::Notification>> queue = std::make_shared<rt::AsyncQueue<ble::Notification>>();
  ble::Address address() const override { return {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}; }
  rt::Task<Result<std::optional<ble::PeripheralProperties>>> properties() override {
    co_return std::optional<ble::PeripheralProperties>{};
  }
  rt::Task<Result<bool>> is_connected() override { co_return true; }
  rt::Task<Result<void>> connect() override { co_return Result<void>{}; }
  rt::Task<Result<void>> disconnect() override {
    // Closing the queue is how a disconnect reaches a reader that is waiting in next().
    queue->close();
    co_return Result<void>{};
  }
  rt::Task<Result<void>> discover_services() override { co_return Result<void>{}; }
  std::vector<ble::Characteristic> characteristics() const override {
    // The UUIDs come from the link's own constants, so the characteristics offered here match the
    // ones it knows.
    const auto service = *ble::Uuid::parse(imu::kImuServiceUuid);
    return {ble::Characteristic{*ble::Uuid::parse(imu::kCommandCharUuid), service, 0x0C, {}},
            ble::Characteristic{*ble::Uuid::parse(imu::kNotifyCharUuid), service, 0x10, {}}};
  }
  // Subscribing starts nothing; data flows only when bench_latency pushes it.
  rt::Task<Result<void>> subscribe(const ble::Characteristic&) override { co_return Result<void>{}; }
  rt::Task<Result<void>> unsubscribe(const ble::Characteristic&) override { co_return Result<void>{}; }
  rt::Task<Result<void>> write(const ble::Characteristic&, std::vector<uint8_t>, ble::WriteType) override {
    co_return Result<void>{};
  }
  // Each call makes a new stream over the same queue, so two streams would share out the
  // notifications rather than both see all of them.
  rt::Task<Result<std::unique_ptr<ble::NotificationStream>>> notifications() override {
    co_return std::unique_ptr<ble::NotificationStream>(std::make_unique<Stream>(queue));
  }
};

// A main loop of its own, like the window's: posted work runs on one thread.
class LoopBackend final : public host::Backend {
 public:
  // One slot more than expected, because sequence numbers index the vector directly and count from
  // 1. The thread starts in the constructor body, when every member it uses has been initialised.
  explicit LoopBackend(std::size_t expected) : delivered_at(expected + 1) {
    loop_ = std::thread([this] { run_loop(); });
  }
  // Sets the flag under the mutex so the loop cannot miss it between its check and its wait, then
  // joins before the queue and mutex are destroyed.
  ~LoopBackend() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    loop_.join();
  }
  // Gives the core its main thread, which here is the loop and not the thread running main().
  std::thread::id loop_id() const { return loop_.get_id(); }

  // Has nothing to do, because bench_latency wires the core to this backend by hand.
  Result<int> run(host::AppHandle, std::function<Result<void>()>) override { return 0; }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(fn));
    }
    // Notifies after the mutex is released, so the woken loop does not at once block on it.
    cv_.notify_one();
  }
  void deliver(host::Outbound&& m) override {
    const auto* e = std::get_if<host::out::Event>(&m);
    if (!e || e->name != "zuzu-imu-pose") return;
    const auto at = e->payload.find("\"sequence\":");
    // The key with its quotes and colon is 11 characters long, so parsing starts at the first
    // digit: "sequence":42 yields 42.
    const uint64_t seq = std::strtoull(e->payload.c_str() + at + 11, nullptr, 10);
    // A number beyond the vector is not recorded, yet it still counts as delivered.
    if (seq < delivered_at.size()) delivered_at[seq] = Clock::now();
    // The atomic increment comes after the timestamp is stored, so a thread that sees the new
    // count may also read that slot.
    delivered.fetch_add(1);
  }
  std::shared_ptr<host::Window> window(std::string_view) override { return nullptr; }
  host::DialogProvider& dialogs() override { std::abort(); }
  void request_exit(int) override {}
  void restart() override {}

  std::vector<Clock::time_point> delivered_at;
  std::atomic<std::size_t> delivered{0};

 private:
  void run_loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        // A stop request does not discard work: the loop returns only when the queue is empty as
        // well.
        cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Called without the mutex, so the function can post more work.
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread loop_;
};

// Stamps each frame at three points: when pushed into the sensor, when the link emits its pose,
// and when the backend receives the event. The sequence number ties the three together.
void bench_latency(std::size_t count, std::chrono::microseconds spacing) {
  LoopBackend backend(count);
  auto core = std::make_shared<host::Core>(host::Context{});
  core->backend = &backend;
  // Must name the loop's thread, since that is where posted work runs.
  core->main_thread = backend.loop_id();
  host::AppHandle app(core);

  auto env = std::make_shared<imu::LinkEnv>();
  env->runtime = &rt::default_runtime();
  env->held = std::make_shared<imu::HeldDevices>();
  auto head = zuzu_imu::ZuzuImuState::create(env);
  auto sensor = std::make_shared<Sensor>();
  const std::string id = "AA:BB:CC:DD:EE:01";
  // Registers the sensor as if a scan had found it, so connecting by id needs no scan.
  head.link->value.devices.emplace(id, imu::ImuCandidate{sensor, imu::ImuDeviceInfo{id, "WT901BLE67", ":EE:01", -60, false}});

  // Also notes when each pose leaves the link, to tell the link's share from the host's.
  auto emitted_at = std::make_shared<std::vector<Clock::time_point>>(count + 1);
  // Wraps the app's emitter to take a timestamp first. The payload has to be parsed before it is
  // moved into app.emit().
  imu::Emitter emit = [app, emitted_at](std::string_view name, std::string payload) {
    if (name == "zuzu-imu-pose") {
      const uint64_t seq = std::strtoull(payload.c_str() + payload.find("\"sequence\":") + 11, nullptr, 10);
      if (seq < emitted_at->size()) (*emitted_at)[seq] = Clock::now();
    }
    (void)app.emit(name, std::move(payload));
  };
  std::promise<bool> connected;
  // The coroutine takes its inputs as parameters, which its frame keeps after the temporary lambda
  // is gone. The raw promise pointer stays valid because this function blocks on the future just
  // below.
  rt::spawn_detached(rt::default_runtime(), [](imu::Emitter e, imu::LinkHandles s, std::string device,
                                               std::promise<bool>* done) -> rt::Task<void> {
    auto r = co_await imu::connect_device(e, s, zuzu_imu::ZuzuImuState::texts(), device);
    done->set_value(r.ok());
  }(emit, head, id, &connected));
  if (!connected.get_future().get()) {
    std::puts("latency: connect failed");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the battery request

  const auto notify_uuid = *ble::Uuid::parse(imu::kNotifyCharUuid);
  // Slot i is later compared with the pose whose sequence is i, which requires the link to number
  // poses from 1 in the order they are pushed.
  std::vector<Clock::time_point> pushed(count + 1);
  auto next = Clock::now();
  for (std::size_t i = 1; i <= count; ++i) {
    // Adds to an absolute schedule instead of sleeping for a fixed span, so late wake-ups do not
    // add up. A late push is followed by shorter waits until the schedule is met again.
    next += spacing;
    std::this_thread::sleep_until(next);
    // Taken just before the push, so the cost of queueing is part of the latency.
    pushed[i] = Clock::now();
    sensor->queue->push(ble::Notification{notify_uuid, motion_frame(static_cast<uint32_t>(i))});
  }
  // Limits the wait for stragglers to 5 seconds, so a lost pose cannot hang the run.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (backend.delivered.load() < count && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<double> us, link_us;
  // A slot still holding the default time point never arrived. It is left out of both lists, which
  // therefore stay equal in length.
  for (std::size_t i = 1; i <= count; ++i)
    if (backend.delivered_at[i] != Clock::time_point{}) {
      us.push_back(std::chrono::duration<double, std::micro>(backend.delivered_at[i] - pushed[i]).count());
      link_us.push_back(std::chrono::duration<double, std::micro>((*emitted_at)[i] - pushed[i]).count());
    }
  // The lists are sorted separately, so the same percentile in each may belong to different poses,
  // and subtracting them does not give the host's share for one pose.
  std::sort(us.begin(), us.end());
  std::sort(link_us.begin(), link_us.end());
  if (us.empty()) {
    std::puts("latency: no pose arrived");
  } else {
    // Picks an existing sample by truncating the index: with 1000 samples, p99 is 0.99 * 999 =
    // 989.01, so element 989. It needs a non-empty list, which the branch above ensures.
    auto pct = [&](double p) { return us[std::min(us.size() - 1, static_cast<std::size_t>(p * (us.size() - 1)))]; };
    std::printf("notification -> pose event out of the host queue (%zu of %zu poses, one every %lld us): "
                "p50 %.1f us, p99 %.1f us, max %.1f us\n",
                us.size(), count, static_cast<long long>(spacing.count()), pct(0.50), pct(0.99), us.back());
    auto lpct = [&](double p) { return link_us[std::min(link_us.size() - 1, static_cast<std::size_t>(p * (link_us.size() - 1)))]; };
    std::printf("  of which notification -> event handed to the host: p50 %.1f us, p99 %.1f us\n", lpct(0.50), lpct(0.99));
  }
  // Disconnects through the link and waits for it to finish, while the sensor, the backend and the
  // promise still exist.
  std::promise<void> gone;
  rt::spawn_detached(rt::default_runtime(), [](imu::Emitter e, imu::LinkHandles s, std::promise<void>* done) -> rt::Task<void> {
    (void)co_await imu::disconnect_device(e, s, zuzu_imu::ZuzuImuState::texts());
    done->set_value();
  }(emit, head, &gone));
  gone.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Other holders of the core may outlive this function, so it must not keep a pointer to the
  // local backend.
  core->backend = nullptr;
}

}  // namespace

int main() {
  bench_decoding();
  bench_latency(1000, std::chrono::microseconds(10000));  // the sensor's own 100 Hz
  bench_latency(5000, std::chrono::microseconds(500));    // a burst, 2 kHz
  return 0;
}
