/*
 * Simulates a Bluetooth stack with adapters, devices and links, whose faults and delays can be set
 * per operation. An operation copies its fault under the central's lock, logs the call, waits in
 * apply() without the lock, then locks again and checks the state anew, since the link may have
 * changed meanwhile. subscribe() starts a detached producer that sends motion frames into the open
 * notification queues. Detached tasks carry the link_gen they were started for and give up once it
 * differs, so nothing from an old link reaches a new one.
 */
#include "ble/sim/SimCentral.h"

#include "runtime/Wakeup.h"

#include <algorithm>
#include <chrono>

namespace velmora::ble::sim {
namespace {

using rt::Millis;
// Stands for no answer at all: a hanging operation sleeps this long, and the caller's own time
// limit is expected to end it first.
constexpr auto kForever = std::chrono::hours(24 * 365);
const char* kNotConnected = "设备未连接";
const char* kStackGone = "模拟：蓝牙栈已关闭";

std::string join_uuids(const std::vector<Uuid>& v) {
  std::string s;
  for (const auto& u : v) {
    if (!s.empty()) s += ',';
    s += u.str();
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Device state behind the knobs.

struct SimDevice::State {
  bool powered = true;
  bool connected = false;
  bool subscribed = false;
  bool discovered = false;
  uint64_t link_gen = 0;   // bumps whenever the link goes down or comes up
  // Zero point for the times in battery_schedule.
  int64_t connected_at = 0;
  // Zero point for the times in scripted_notifications.
  int64_t subscribed_at = 0;
  // Counts failed writes as well; fail_write is keyed by this number, and the first write of a
  // link is 1.
  int writes_in_link = 0;
  uint64_t frames_sent = 0;
  // Unlike frames_sent, runs on across reconnects, so the "every n-th frame" rules do not start
  // over with a new link.
  uint64_t frame_index = 0;  // counts produced frames (for packaging rules)
  uint64_t notify_index = 0;
  bool stalled = false;
  int64_t stall_until = -1;  // -1: until resume()
  std::size_t battery_next = 0;
  std::size_t scripted_next = 0;
  // Weak, so the device does not keep a queue alive that its reader has dropped.
  std::vector<std::weak_ptr<rt::AsyncQueue<Notification>>> streams;
  std::vector<WriteRecord> writes;
  // Fixed seed, so each run draws the same jitter sequence.
  std::minstd_rand jitter_rng{7};
#if defined(VELMORA_FLAVOR_TEST)
  uint64_t streams_opened = 0;
#endif
};

SimDevice::SimDevice(std::weak_ptr<SimCentral> central) : st_(std::make_unique<State>()), central_(std::move(central)) {}
// Defined here because unique_ptr needs the complete State to destroy it.
SimDevice::~SimDevice() = default;

namespace {

// The caller holds the central's lock. Forgetting the queues after closing them means later
// notifications reach only streams opened afterwards.
void close_streams(SimDevice::State& st) {
  for (auto& w : st.streams)
    if (auto q = w.lock()) q->close();
  st.streams.clear();
}

// Gives the notification to each stream still held by a reader and forgets the expired ones. The
// caller holds the central's lock.
void push_all(SimDevice::State& st, const Notification& n) {
  std::erase_if(st.streams, [](const auto& w) { return w.expired(); });
  for (auto& w : st.streams)
    if (auto q = w.lock()) q->push(n);
}

}  // namespace

bool SimDevice::connected() const {
  // The central owns its devices, so the device refers back weakly to avoid a cycle. The accessors
  // need the central to be alive.
  auto c = central_.lock();
  auto lk = c->lock();
  return st_->connected;
}
bool SimDevice::subscribed() const {
  auto c = central_.lock();
  auto lk = c->lock();
  return st_->subscribed;
}
bool SimDevice::powered() const {
  auto c = central_.lock();
  auto lk = c->lock();
  return st_->powered;
}

void SimDevice::power_off(bool end) {
  auto c = central_.lock();
  auto lk = c->lock();
  st_->powered = false;
  st_->connected = false;
  st_->subscribed = false;
  // Makes the producer and any pending reply or reboot of this link stop when they next wake.
  ++st_->link_gen;
  // Without `end` the streams stay open but silent, as when a device vanishes unnoticed; the next
  // connect() that makes a link closes them.
  if (end) close_streams(*st_);
}

void SimDevice::power_on() {
  auto c = central_.lock();
  auto lk = c->lock();
  // Only makes the device reachable again; the link and the subscription have to be set up anew.
  st_->powered = true;
}

void SimDevice::stall(Millis d) {
  auto c = central_.lock();
  auto lk = c->lock();
  st_->stalled = true;
  // A duration of 0 or less stalls until resume(). A timed stall is lifted by the producer, on its
  // first wake-up at or after this time.
  st_->stall_until = d.count() > 0 ? c->now_ms() + d.count() : -1;
}

void SimDevice::resume() {
  auto c = central_.lock();
  auto lk = c->lock();
  st_->stalled = false;
}

void SimDevice::end_streams() {
  auto c = central_.lock();
  auto lk = c->lock();
  // The link and the subscription stay up, so a stream opened afterwards receives frames without
  // another subscribe().
  close_streams(*st_);
}

void SimDevice::set_connected(bool v) {
  auto c = central_.lock();
  auto lk = c->lock();
  // Setting the present state again must not bump link_gen, or the running producer would stop.
  if (st_->connected == v) return;
  st_->connected = v;
  ++st_->link_gen;
  if (!v) {
    st_->subscribed = false;
    close_streams(*st_);
  } else {
    // Unlike connect(), this keeps the discovered flag, the write count, the battery schedule
    // position and the noise sequence.
    st_->connected_at = c->now_ms();
  }
}

void SimDevice::set_head_pose(HeadPose p) {
  auto c = central_.lock();
  auto lk = c->lock();
  model.set_head_pose(p);
}

void SimDevice::notify(std::vector<uint8_t> bytes, std::optional<Uuid> uuid) {
  auto c = central_.lock();
  auto lk = c->lock();
  // Needs a link but no subscription, so unrequested notifications can be sent too.
  if (!st_->connected) return;
  push_all(*st_, Notification{uuid.value_or(kNotifyChar), std::move(bytes)});
}

std::vector<WriteRecord> SimDevice::writes() const {
  auto c = central_.lock();
  auto lk = c->lock();
  return st_->writes;
}

std::vector<CallRecord> SimDevice::calls() const {
  auto c = central_.lock();
  // SimCentral::calls() takes the lock itself and returns a copy, which is filtered here without
  // holding it.
  auto all = c->calls();
  std::erase_if(all, [&](const CallRecord& r) { return r.target != id(); });
  return all;
}

uint64_t SimDevice::frames_sent() const {
  auto c = central_.lock();
  auto lk = c->lock();
  return st_->frames_sent;
}

std::size_t SimDevice::open_streams() const {
  auto c = central_.lock();
  auto lk = c->lock();
  std::size_t n = 0;
  for (auto& w : st_->streams)
    if (auto q = w.lock(); q && !q->closed()) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Central helpers.

std::shared_ptr<SimCentral> SimCentral::create(rt::Runtime& rt) {
  // Must be owned by a shared_ptr from the start, because add_device() and add_adapter() hand out
  // weak_from_this().
  return std::shared_ptr<SimCentral>(new SimCentral(rt));
}

SimCentral::SimCentral(rt::Runtime& rt) : rt_(rt), t0_(rt.steady_now()) {}
SimCentral::~SimCentral() = default;

int64_t SimCentral::now_ms() const {
  return std::chrono::duration_cast<Millis>(rt_.steady_now() - t0_).count();
}

void SimCentral::log(std::string op, std::string target, std::string detail) {
  std::function<void(const std::string&)> hook;
  {
    auto lk = lock();
    calls_.push_back(CallRecord{now_ms(), op, std::move(target), std::move(detail)});
    // Copied under the lock but called after its release, so the hook may use methods that take
    // the lock.
    hook = on_operation;
  }
  if (hook) hook(op);
}

std::vector<CallRecord> SimCentral::calls() const {
  auto lk = lock();
  return calls_;
}

// Plays out a fault: a hang outweighs the rest, and a delay passes before the failure is returned.
// The fault comes by value, so changing a knob during the wait does not affect the call under way.
Task<Result<void>> SimCentral::apply(Fault f) {
  if (f.hang) {
    co_await rt_.sleep(kForever);
    co_return make_error("模拟：操作没有回应");
  }
  if (f.delay.count() > 0) co_await rt_.sleep(f.delay);
  if (f.fail) co_return make_error(*f.fail);
  co_return Result<void>();
}

std::shared_ptr<SimDevice> SimCentral::add_device(Address address, std::optional<std::string> name) {
  auto lk = lock();
  auto d = std::make_shared<SimDevice>(weak_from_this());
  d->address = address;
  d->local_name = std::move(name);
  devices_.push_back(d);
  return d;
}

std::vector<std::shared_ptr<SimDevice>> SimCentral::devices() const {
  auto lk = lock();
  return devices_;
}

// ---------------------------------------------------------------------------
// Peripheral.

class SimPeripheral final : public Peripheral {
 public:
  SimPeripheral(std::shared_ptr<SimCentral> c, std::shared_ptr<SimDevice> d) : c_(std::move(c)), d_(std::move(d)) {}

  Address address() const override { return d_->address; }

  // The fault a test set for one operation, read under the stack's lock.
  Fault fault(Fault SimDevice::*which) const {
    auto lk = c_->lock();
    return (*d_).*which;
  }

  Task<Result<std::optional<PeripheralProperties>>> properties() override {
    Fault f = fault(&SimDevice::properties_fault);
    c_->log("properties", d_->id());
    auto r = co_await c_->apply(f);
    if (!r) co_return make_error(r.error());
    auto lk = c_->lock();
    // Success with an empty optional, which callers must tell apart from an error.
    if (d_->no_properties) co_return std::optional<PeripheralProperties>();
    PeripheralProperties p{d_->address, d_->local_name, d_->services, d_->rssi};
    co_return std::optional<PeripheralProperties>(std::move(p));
  }

  Task<Result<bool>> is_connected() override {
    c_->log("is_connected", d_->id());
    auto lk = c_->lock();
    if (d_->is_connected_error) co_return make_error(*d_->is_connected_error);
    co_return d_->st_->connected;
  }

  Task<Result<void>> connect() override {
    Fault f;
    bool reachable;
    {
      auto lk = c_->lock();
      f = d_->connect_fault;
      reachable = d_->st_->powered && d_->in_range;
    }
    c_->log("connect", d_->id());
    // A device that is off or out of range never answers; the caller's time
    // limit ends the attempt.
    if (!reachable) f = Fault::hanging();
    // Being unreachable replaces whatever connect fault was set, even one that would have failed
    // at once.
    auto r = co_await c_->apply(f);
    if (!r) co_return r;
    auto lk = c_->lock();
    auto& st = *d_->st_;
    // Checked again because the device may have been switched off or moved away during the delay.
    if (!st.powered || !d_->in_range) co_return make_error("模拟：设备没有回应");
    // Connecting an already connected device succeeds and leaves the link untouched. A new link
    // closes streams left over from a silent power-off, requires discovery again, replays the
    // battery schedule and restarts the noise, so each link made here begins alike.
    if (!st.connected) {
      close_streams(st);
      st.connected = true;
      st.subscribed = false;
      st.discovered = false;
      ++st.link_gen;
      st.connected_at = c_->now_ms();
      st.writes_in_link = 0;
      st.frames_sent = 0;
      st.battery_next = 0;
      d_->model.reseed();
    }
    co_return Result<void>();
  }

  Task<Result<void>> disconnect() override {
    Fault f = fault(&SimDevice::disconnect_fault);
    c_->log("disconnect", d_->id());
    auto r = co_await c_->apply(f);
    if (!r) co_return r;
    auto lk = c_->lock();
    auto& st = *d_->st_;
    // Only a link that was up gets a new generation; disconnecting twice succeeds as well.
    if (st.connected) ++st.link_gen;
    st.connected = false;
    st.subscribed = false;
    close_streams(st);
    co_return Result<void>();
  }

  Task<Result<void>> discover_services() override {
    Fault f = fault(&SimDevice::discover_fault);
    c_->log("discover_services", d_->id());
    auto r = co_await c_->apply(f);
    if (!r) co_return r;
    auto lk = c_->lock();
    if (!d_->st_->connected) co_return make_error(kNotConnected);
    d_->st_->discovered = true;
    co_return Result<void>();
  }

  std::vector<Characteristic> characteristics() const override {
    auto lk = c_->lock();
    std::vector<Characteristic> out;
    // Empty until discover_services() has succeeded. The flag is cleared by the next new
    // connect(), not by a disconnect, so the table stays readable in between.
    if (!d_->st_->discovered) return out;
    for (const auto& s : d_->gatt)
      for (auto ch : s.characteristics) {
        // The owning table entry decides, whatever service UUID the characteristic was given.
        ch.service_uuid = s.uuid;
        out.push_back(std::move(ch));
      }
    return out;
  }

  Task<Result<void>> subscribe(const Characteristic& ch) override {
    // Copied before the first wait, since the referenced characteristic may be gone when the
    // coroutine resumes.
    Uuid uuid = ch.uuid;
    Fault f = fault(&SimDevice::subscribe_fault);
    c_->log("subscribe", d_->id(), uuid.str());
    auto r = co_await c_->apply(f);
    if (!r) co_return r;
    uint64_t gen;
    {
      auto lk = c_->lock();
      auto& st = *d_->st_;
      if (!st.connected) co_return make_error(kNotConnected);
      if (!notifiable(uuid)) co_return make_error("模拟：特征不支持通知");
      // Other characteristics accept the subscription but produce nothing. A repeated call must
      // not start a second producer, which would send each frame twice.
      if (uuid != kNotifyChar || st.subscribed) co_return Result<void>();
      st.subscribed = true;
      st.subscribed_at = c_->now_ms();
      st.scripted_next = 0;
      gen = st.link_gen;
    }
    // Started after the lock is released, because produce() begins by taking that lock.
    rt::spawn_detached(c_->runtime(), produce(c_, d_, gen));
    co_return Result<void>();
  }

  Task<Result<void>> unsubscribe(const Characteristic& ch) override {
    Uuid uuid = ch.uuid;
    Fault f = fault(&SimDevice::unsubscribe_fault);
    c_->log("unsubscribe", d_->id(), uuid.str());
    auto r = co_await c_->apply(f);
    if (!r) co_return r;
    auto lk = c_->lock();
    if (!d_->st_->connected) co_return make_error(kNotConnected);
    // Only clears the flag: produce() ends when it wakes and finds it cleared. Open streams are
    // not closed.
    if (uuid == kNotifyChar) d_->st_->subscribed = false;
    co_return Result<void>();
  }

  Task<Result<void>> write(const Characteristic& ch, std::vector<uint8_t> value, WriteType type) override {
    Uuid uuid = ch.uuid;
    Fault f;
    int n;
    {
      auto lk = c_->lock();
      auto& st = *d_->st_;
      // Counted when the write is issued, before any fault, so overlapping writes are numbered in
      // call order.
      n = ++st.writes_in_link;
      f = d_->write_fault;
      // The one-time hang comes first, then a failure for this write number, then the battery read
      // failure. The last two replace only the error text, so a delay in write_fault still
      // applies.
      if (d_->hang_next_write) {
        d_->hang_next_write = false;
        f = Fault::hanging();
      } else if (auto it = d_->fail_write.find(n); it != d_->fail_write.end()) {
        f.fail = it->second;
      } else if (d_->fail_battery_read && value == std::vector<uint8_t>{0xFF, 0xAA, 0x27, 0x64, 0x00}) {
        f.fail = d_->fail_battery_read;
      }
    }
    c_->log("write", d_->id(), uuid.str());
    auto r = co_await c_->apply(f);
    auto lk = c_->lock();
    auto& st = *d_->st_;
    WriteRecord rec{c_->now_ms(), uuid, value, type, false};
    if (r && !st.connected) r = make_error(kNotConnected);
    if (r) {
      auto allowed = writable(uuid);
      // Each write type needs its own property bit. A UUID absent from the table has no bits, so
      // writing to it fails.
      bool ok = type == WriteType::WithoutResponse ? (allowed & prop::kWriteWithoutResponse) : (allowed & prop::kWrite);
      if (!ok) r = make_error("模拟：特征不支持这种写入");
    }
    if (!r) {
      // Failed writes are recorded too, marked as such, with the time at which they ended.
      rec.failed = true;
      st.writes.push_back(std::move(rec));
      co_return r;
    }
    st.writes.push_back(std::move(rec));
    // Writes to other characteristics succeed without any effect on the model.
    if (uuid != kCommandChar) co_return Result<void>();
    auto effect = d_->model.handle_command(value);
    if (effect.read_register) {
      // The generation ties the reply to this link: if the device reconnects within the latency,
      // the reply is dropped.
      rt::spawn_detached(c_->runtime(), reply_later(c_, d_, st.link_gen, *effect.read_register, d_->reply_latency));
    }
    if (effect.factory_reset && d_->reboot_after_reset) {
      rt::spawn_detached(c_->runtime(), reboot_later(c_, d_, st.link_gen, *d_->reboot_after_reset));
    }
    co_return Result<void>();
  }

  Task<Result<std::unique_ptr<NotificationStream>>> notifications() override {
    c_->log("notifications", d_->id());
    auto lk = c_->lock();
    if (d_->notifications_error) co_return make_error(*d_->notifications_error);
    if (!d_->st_->connected) co_return make_error(kNotConnected);
    auto q = std::make_shared<rt::AsyncQueue<Notification>>();
    // The queue is held weakly here; once it is gone, push_all() drops the entry. Each call opens
    // a separate stream, and all open streams get the same notifications.
    d_->st_->streams.push_back(q);
#if defined(VELMORA_FLAVOR_TEST)
    ++d_->st_->streams_opened;
#endif
    co_return std::unique_ptr<NotificationStream>(new QueueStream(q));
  }

 private:
  // All property bits of the characteristics with this UUID, over all services; 0 if there is
  // none. notifiable() uses it as well.
  uint8_t writable(const Uuid& u) const {
    uint8_t p = 0;
    for (const auto& s : d_->gatt)
      for (const auto& ch : s.characteristics)
        if (ch.uuid == u) p |= ch.properties;
    return p;
  }
  bool notifiable(const Uuid& u) const { return writable(u) & (prop::kNotify | prop::kIndicate); }

  static Task<void> reply_later(std::shared_ptr<SimCentral> c, std::shared_ptr<SimDevice> d, uint64_t gen, uint8_t reg,
                                Millis latency) {
    co_await c->runtime().sleep(latency);
    auto lk = c->lock();
    auto& st = *d->st_;
    if (st.link_gen != gen || !st.connected || !st.subscribed) co_return;
    // The registers are read now and not when the command came, so changes during the latency show
    // in the reply.
    push_all(st, Notification{kNotifyChar, d->model.register_reply(reg)});
  }

  static Task<void> reboot_later(std::shared_ptr<SimCentral> c, std::shared_ptr<SimDevice> d, uint64_t gen, Millis after) {
    co_await c->runtime().sleep(after);
    auto lk = c->lock();
    auto& st = *d->st_;
    if (st.link_gen != gen || !st.connected) co_return;
    // The device stays powered, so it can be connected again at once.
    st.connected = false;
    st.subscribed = false;
    ++st.link_gen;
    close_streams(st);
  }

  // The notifying side of the device: frames at 100 Hz while the link `gen`
  // is up and subscribed.
  static Task<void> produce(std::shared_ptr<SimCentral> c, std::shared_ptr<SimDevice> d, uint64_t gen) {
    auto& rt = c->runtime();
    int64_t start, next;
    {
      auto lk = c->lock();
      start = c->now_ms();
      next = start;
    }
    for (;;) {
      int n;
      Millis jitter{0};
      {
        auto lk = c->lock();
        n = std::max(1, d->packaging.frames_per_notification);
        // The schedule is absolute, so late wake-ups do not add up: with 5 frames per notification
        // they are due at 50, 100 and 150 ms. Jitter delays one notification without moving the
        // later ones.
        next += 10 * n;
        // Drawn evenly enough from 0 up to and including the configured limit.
        if (d->packaging.jitter.count() > 0)
          jitter = Millis(d->st_->jitter_rng() % (d->packaging.jitter.count() + 1));
      }
      int64_t wait = next - c->now_ms() + jitter.count();
      // A producer that is behind does not wait at all until it has caught up.
      co_await rt.sleep(Millis(std::max<int64_t>(wait, 0)));

      auto lk = c->lock();
      auto& st = *d->st_;
      // The link may have dropped or been replaced during the sleep, so this is checked before
      // anything is sent.
      if (st.link_gen != gen || !st.connected) co_return;
      if (!st.subscribed) co_return;
      const int64_t now = c->now_ms();
      // Applies all entries that have come due, so after a long gap the latest one wins. Entries
      // must be in ascending time, as the loop stops at the first that is not due.
      while (st.battery_next < d->battery_schedule.size() &&
             d->battery_schedule[st.battery_next].first <= now - st.connected_at) {
        d->model.set_battery_word(d->battery_schedule[st.battery_next].second);
        ++st.battery_next;
      }
      // Scripted notifications go out ahead of this round's frames, and also during a stall.
      while (st.scripted_next < d->scripted_notifications.size() &&
             d->scripted_notifications[st.scripted_next].first <= now - st.subscribed_at) {
        push_all(st, Notification{kNotifyChar, d->scripted_notifications[st.scripted_next].second});
        ++st.scripted_next;
      }
      if (st.stalled && st.stall_until >= 0 && now >= st.stall_until) st.stalled = false;
      // Frames of a stalled round are lost, not queued: `next` has already moved on, so the motion
      // resumes at the current time.
      if (st.stalled) continue;

      const auto& pk = d->packaging;
      std::vector<uint8_t> bytes = pk.junk_prefix;
      // A lone start byte before the first real frame, which makes a reader find the frame
      // boundary again.
      if (pk.stray_start_byte) bytes.push_back(0x55);
      int motion = 0;
      // With n = 5 and the first notification due at 50 ms, the frames get the times 10, 20, 30,
      // 40 and 50 ms.
      for (int i = 0; i < n; ++i) {
        // The frame's time on the device: evenly spaced from the start.
        double t = static_cast<double>(next - start - 10 * (n - 1 - i));
        ++st.frame_index;
        // Built even if its type is changed next, so the registers and the noise sequence advance
        // the same way.
        auto frame = d->model.motion_frame(t);
        if (pk.unknown_type_every > 0 && st.frame_index % pk.unknown_type_every == 0) {
          frame[1] = 0x50;
        } else {
          ++st.frames_sent;
          ++motion;
        }
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        // Follows motion_frame(), so the reply holds the quaternion of the frame just appended, in
        // the same notification.
        if (pk.quaternion_every > 0 && st.frame_index % pk.quaternion_every == 0) {
          auto q = d->model.register_reply(0x51);
          bytes.insert(bytes.end(), q.begin(), q.end());
        }
        if (pk.magnetic_every > 0 && st.frame_index % pk.magnetic_every == 0) {
          auto m = d->model.register_reply(0x3A);
          bytes.insert(bytes.end(), m.begin(), m.end());
        }
      }
      ++st.notify_index;
      Uuid from = kNotifyChar;
      // The whole notification is sent under a different UUID; its frames still count in
      // frames_sent.
      if (pk.other_uuid_every > 0 && st.notify_index % pk.other_uuid_every == 0) from = Uuid::from16(0xFFE3);
#if defined(VELMORA_FLAVOR_TEST)
      const double sent_at_ms =
          std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
#endif
      // Cuts the bytes in two, possibly within a frame: 20 bytes with split_at 7 arrive as 7 and
      // 13. A split at or past the end leaves them whole.
      if (pk.split_at > 0 && static_cast<std::size_t>(pk.split_at) < bytes.size()) {
        push_all(st, Notification{from, std::vector<uint8_t>(bytes.begin(), bytes.begin() + pk.split_at)});
        push_all(st, Notification{from, std::vector<uint8_t>(bytes.begin() + pk.split_at, bytes.end())});
      } else {
        push_all(st, Notification{from, std::move(bytes)});
      }
#if defined(VELMORA_FLAVOR_TEST)
      // Runs with the lock held, unlike on_operation. Frames with a changed type or sent under the
      // other UUID are not reported.
      if (c->on_motion_frames && from == kNotifyChar && motion > 0)
        c->on_motion_frames(*d, st.streams_opened, motion, sent_at_ms);
#endif
    }
  }

  std::shared_ptr<SimCentral> c_;
  std::shared_ptr<SimDevice> d_;
};

// ---------------------------------------------------------------------------
// Adapter.

struct SimCentral::AdapterSlot {
  SimAdapterConfig cfg;
  bool scanning = false;
  int64_t scan_started = 0;
  // Number of peripherals() calls since the last start_scan(), which selects the fault for a given
  // pass.
  int pass = 0;
  std::map<SimDevice*, int64_t> discovered_at;
  // Handles hold the central, so the slot only remembers them: one device
  // keeps one handle while anybody holds it.
  std::map<SimDevice*, std::weak_ptr<Peripheral>> handles;
  std::shared_ptr<Adapter> adapter;
};

class SimAdapter final : public Adapter {
 public:
  // The central owns the slot and the slot owns this adapter, so strong references back would form
  // a cycle. Each method locks `c_` first, which keeps the slot alive while it runs.
  SimAdapter(std::weak_ptr<SimCentral> c, SimCentral::AdapterSlot* slot) : c_(std::move(c)), slot_(slot) {}

  Task<Result<void>> start_scan(ScanFilter filter) override {
    auto c = c_.lock();
    if (!c) co_return make_error(kStackGone);
    Fault f;
    {
      auto lk = c->lock();
      f = slot_->cfg.start_scan_fault;
    }
    // The filter is only logged; it does not narrow what peripherals() lists.
    c->log("start_scan", slot_->cfg.name, join_uuids(filter.services));
    auto r = co_await c->apply(f);
    if (!r) co_return r;
    auto lk = c->lock();
    slot_->scanning = true;
    // appear_after counts from the latest start. Devices already discovered stay listed after a
    // restart or a stop.
    slot_->scan_started = c->now_ms();
    slot_->pass = 0;
    co_return Result<void>();
  }

  Task<Result<void>> stop_scan() override {
    auto c = c_.lock();
    if (!c) co_return make_error(kStackGone);
    Fault f;
    {
      auto lk = c->lock();
      f = slot_->cfg.stop_scan_fault;
    }
    c->log("stop_scan", slot_->cfg.name);
    auto r = co_await c->apply(f);
    if (!r) co_return r;
    auto lk = c->lock();
    slot_->scanning = false;
    co_return Result<void>();
  }

  Task<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
    auto c = c_.lock();
    if (!c) co_return make_error(kStackGone);
    Fault f;
    {
      auto lk = c->lock();
      int pass = ++slot_->pass;
      auto it = slot_->cfg.peripherals_fault_in_pass.find(pass);
      // A fault set for this pass replaces the general one entirely.
      f = it != slot_->cfg.peripherals_fault_in_pass.end() ? it->second : slot_->cfg.peripherals_fault;
    }
    c->log("peripherals", slot_->cfg.name);
    auto r = co_await c->apply(f);
    if (!r) co_return make_error(r.error());
    auto lk = c->lock();
    const int64_t now = c->now_ms();
    std::vector<std::shared_ptr<Peripheral>> out;
    for (auto& d : c->devices_) {
      auto it = slot_->discovered_at.find(d.get());
      if (it == slot_->discovered_at.end()) {
        // These conditions apply only to the first sighting; a known device stays listed even when
        // it is off or out of range.
        if (!(slot_->scanning && d->in_range && d->st_->powered &&
              now - slot_->scan_started >= d->appear_after.count()))
          continue;
        it = slot_->discovered_at.emplace(d.get(), now).first;
      }
      // Measured from the call that first listed the device. The entry is kept, so a new scan does
      // not bring a forgotten device back.
      if (d->forget_after && now - it->second >= d->forget_after->count()) continue;
      auto h = slot_->handles[d.get()].lock();
      if (!h) {
        h = std::make_shared<SimPeripheral>(c, d);
        slot_->handles[d.get()] = h;
      }
      out.push_back(std::move(h));
    }
    co_return out;
  }

 private:
  std::weak_ptr<SimCentral> c_;
  SimCentral::AdapterSlot* slot_;
};

SimAdapterConfig& SimCentral::add_adapter(SimAdapterConfig cfg) {
  auto lk = lock();
  auto slot = std::make_shared<AdapterSlot>();
  slot->cfg = std::move(cfg);
  slot->adapter = std::make_shared<SimAdapter>(weak_from_this(), slot.get());
  adapters_.push_back(slot);
  // The slot has its own allocation, so this reference stays valid when more adapters are added.
  return slot->cfg;
}

SimAdapterConfig& SimCentral::adapter_config(std::size_t i) {
  auto lk = lock();
  // An index past the end throws std::out_of_range.
  return adapters_.at(i)->cfg;
}

bool SimCentral::scanning(std::size_t i) const {
  auto lk = lock();
  return adapters_.at(i)->scanning;
}

Task<Result<std::vector<std::shared_ptr<Adapter>>>> SimCentral::adapters() {
  Fault f;
  {
    auto lk = lock();
    f = adapters_fault;
  }
  log("adapters", "");
  auto r = co_await apply(f);
  if (!r) co_return make_error(r.error());
  auto lk = lock();
  std::vector<std::shared_ptr<Adapter>> out;
  // Repeated calls return the same adapter objects; without adapters the result is an empty list
  // and not an error.
  for (auto& s : adapters_) out.push_back(s->adapter);
  co_return out;
}

}  // namespace velmora::ble::sim
