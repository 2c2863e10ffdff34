/*
 * Scans for, connects to, streams from and resets a Bluetooth motion sensor, as coroutines over
 * the ble interfaces. The tasks share s.link->value under its mutex, which is not held across
 * Bluetooth operations. scan_lock and connect_lock serialise whole scans and connects; a connect
 * may scan while holding its own lock, so the order is connect_lock, then scan_lock. A connect
 * publishes an ImuConnection in the slot and starts a pose stream and a battery request on copies
 * of it. Disconnect, reset and a later connect empty the slot and set the stop flag those copies
 * share. HeldDevices records which site holds which device.
 */
#include "imu/Link.h"

#include <algorithm>

#include "runtime/Combinators.h"

namespace velmora::imu {
namespace {

std::string join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

// A null env->runtime stands for the default runtime, which is how LinkEnv::standard() sets it.
rt::Runtime& runtime_of(const LinkHandles& s) {
  return s.env->runtime ? *s.env->runtime : rt::default_runtime();
}

// Runs a Bluetooth operation under a time limit: nothing when the limit
// expired first. An exception that escapes the operation becomes its failure,
// so that every wait ends in a result and no task ends unseen.
template <typename T>
Task<std::optional<Result<T>>> limited(rt::Runtime& rt, Task<Result<T>> op, Millis limit) {
  try {
    auto r = co_await rt::with_timeout(rt, std::move(op), limit);
    // The outer optional tells whether the operation ended in time, the inner Result whether it
    // succeeded; callers have to test them in that order.
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  } catch (const std::exception& e) {
    co_return Result<T>(make_error(e.what()));
  }
}

// The same, with expiry as the operation's failure under the stack's
// time-out text.
template <typename T>
Task<Result<T>> bounded(rt::Runtime& rt, Task<Result<T>> op, Millis limit) {
  // Folds expiry and failure into one Result. Callers that need a time-out text of their own, such
  // as the start of a scan, use limited instead.
  auto r = co_await limited(rt, std::move(op), limit);
  if (!r) co_return make_error(ble::timeout_text(limit));
  co_return std::move(*r);
}

struct Uuids {
  ble::Uuid service, command, notify;
};

const Uuids& uuids() {
  // Parsed once, on first use. The dereferences rely on all three constants being valid UUID text.
  static const Uuids u{*ble::Uuid::parse(kImuServiceUuid), *ble::Uuid::parse(kCommandCharUuid),
                       *ble::Uuid::parse(kNotifyCharUuid)};
  return u;
}

std::vector<uint8_t> bytes_of(const Command& c) { return std::vector<uint8_t>(c.begin(), c.end()); }

// Ends a link that came up during a connect that then failed.
Task<void> drop_link(rt::Runtime& rt, std::shared_ptr<ble::Peripheral> peripheral, Millis limit) {
  (void)co_await bounded(rt, peripheral->disconnect(), limit);
}

// Takes the connection out of the slot when it is still `c` itself.
Task<bool> remove_if_current(LinkHandles s, std::string site, std::shared_ptr<std::atomic<bool>> identity) {
  auto guard = co_await s.link->mutex.lock();
  auto& slot = s.link->value.connection;
  // Compares the address of the stop flag, not the device id: each connect makes a new flag, so
  // the stream of an earlier connection cannot take out a later one to the same device. True tells
  // the caller that it emptied the slot and that the announcement is now its job.
  if (!slot || slot->stop != identity) co_return false;
  s.env->held->release(slot->device_id, site);
  slot.reset();
  co_return true;
}

// Takes whatever connection is stored out of the slot.
Task<std::optional<ImuConnection>> take_connection(LinkHandles s, std::string site) {
  auto guard = co_await s.link->mutex.lock();
  std::optional<ImuConnection> taken = std::move(s.link->value.connection);
  // Moving from an optional leaves it engaged with a moved-from value, so it is this reset that
  // empties the slot.
  s.link->value.connection.reset();
  if (taken) s.env->held->release(taken->device_id, site);
  co_return taken;
}

// Without a message this is the plain idle answer; a message carries the reason, such as a lost
// link or a finished reset.
ImuStatus idle_status(std::optional<std::string> message = std::nullopt) {
  return ImuStatus{false, std::nullopt, std::nullopt, std::nullopt, std::move(message)};
}

// ---------------------------------------------------------------------------
// scan

Task<Result<std::shared_ptr<ble::Adapter>>> ensure_imu_adapter(LinkHandles s) {
  {
    // Only a success is cached, so a call after a failure lists the adapters again. The lock ends
    // with this block so that a slow listing does not hold up tasks that need the link state.
    auto guard = co_await s.link->mutex.lock();
    if (s.link->value.adapter) co_return s.link->value.adapter;
  }
  auto central = s.env->central ? s.env->central() : nullptr;
  if (!central) co_return make_error(std::string(text::kNoAdapter));
  auto& rt = runtime_of(s);
  auto list = co_await bounded(rt, central->adapters(), s.env->params.adapter_list_limit);
  if (!list) co_return make_error(join(text::kAdapterListFailed, list.error()));
  if (list->empty()) co_return make_error(std::string(text::kNoAdapter));
  // The first adapter listed is taken and kept for later scans; further ones are not looked at.
  std::shared_ptr<ble::Adapter> adapter = list->front();
  {
    auto guard = co_await s.link->mutex.lock();
    s.link->value.adapter = adapter;
  }
  co_return adapter;
}

// Expiry and failure both become nothing, so that one unresponsive peripheral drops out of a pass
// instead of failing it.
Task<std::optional<ble::PeripheralProperties>> read_properties(rt::Runtime& rt,
                                                               std::shared_ptr<ble::Peripheral> peripheral,
                                                               Millis limit) {
  auto r = co_await limited(rt, peripheral->properties(), limit);
  if (!r || !r->ok()) co_return std::nullopt;
  co_return std::move(r->value());
}

Task<Result<std::vector<ImuCandidate>>> collect_imu_candidates(LinkHandles s, std::shared_ptr<ble::Adapter> adapter,
                                                               std::optional<std::string> connected_id) {
  auto& rt = runtime_of(s);
  const auto& p = s.env->params;
  auto listed = co_await limited(rt, adapter->peripherals(), p.peripheral_list_limit);
  if (!listed) co_return make_error(std::string(text::kPeripheralListTimeout));
  if (!listed->ok()) co_return make_error(join(text::kPeripheralListFailed, listed->error()));
  std::vector<std::shared_ptr<ble::Peripheral>> peripherals = std::move(listed->value());

  std::vector<Task<std::optional<ble::PeripheralProperties>>> reads;
  reads.reserve(peripherals.size());
  for (const auto& peripheral : peripherals) reads.push_back(read_properties(rt, peripheral, p.property_read_limit));
  // The loop below pairs properties[i] with peripherals[i], so the reads must be queued in the
  // order of the peripherals and each must yield an entry, even an empty one.
  auto properties = co_await rt::when_all(rt, std::move(reads));

  std::vector<ImuCandidate> candidates;
  for (std::size_t i = 0; i < peripherals.size(); ++i) {
    const auto& props = properties[i];
    if (!props) continue;
    const bool service = std::find(props->services.begin(), props->services.end(), uuids().service) != props->services.end();
    if (!is_imu_candidate(props->local_name, service)) continue;
    ImuDeviceInfo info;
    info.id = format_address(props->address);
    info.name = display_name(props->local_name);
    info.short_id = short_id_of(info.id);
    info.rssi = props->rssi;
    // connected_id was read from the slot before this pass; without a connection it is empty and
    // no candidate is marked.
    info.connected = connected_id && *connected_id == info.id;
    // The peripheral handle travels with the info so that connect_device can use a cached
    // candidate without scanning again.
    candidates.push_back(ImuCandidate{peripherals[i], std::move(info)});
  }
  co_return candidates;
}

// ---------------------------------------------------------------------------
// the connection's tasks

Task<void> run_pose_stream(Emitter app, LinkHandles s, const SiteTexts* t, ImuConnection conn) {
  // conn is a copy that shares the stop flag and the peripheral with the slot, but not the battery
  // level, which has to be read from the slot. t is used for the whole life of the stream, so the
  // SiteTexts given to connect_device must outlive it.
  auto& rt = runtime_of(s);
  const auto& p = s.env->params;
  auto obtained = co_await bounded(rt, conn.peripheral->notifications(), p.notifications_limit);
  if (!obtained) {
    // A set flag means that another call retired the connection and does the teardown and
    // announcement. The removal on the next line covers a retirement that happens just after this
    // check.
    if (conn.stop->load()) co_return;
    if (!co_await remove_if_current(s, t->site, conn.stop)) co_return;
    (void)co_await bounded(rt, conn.peripheral->unsubscribe(conn.notify_characteristic), p.unsubscribe_limit);
    (void)co_await bounded(rt, conn.peripheral->disconnect(), p.disconnect_limit);
    app(t->status_event, to_json(idle_status(t->cannot_receive)));
    co_return;
  }
  std::unique_ptr<ble::NotificationStream> stream = std::move(obtained.value());

  PoseDecoder decoder(p.decoder);
  std::vector<StreamItem> items;
  std::string json;
  json.reserve(400);
  int failed_waits = 0;
  for (;;) {
    // Looked at once per pass, so a retired stream that gets no data notices it only when the
    // current wait ends.
    if (conn.stop->load()) co_return;
    using Next = std::variant<std::optional<ble::Notification>, rt::Done>;
    // Holds one of four outcomes: a notification, an empty optional when the stream has ended,
    // Done when stream_idle passed first, or no value at all when the wait threw.
    std::optional<Next> next;
    try {
      next.emplace(co_await rt::first_of(rt, stream->next(), rt.sleep(p.stream_idle)));
      // Only failures in a row count: fail, fail, success, fail gives 1, 2, 0, 1 and the loop goes
      // on while the link is up; a third failure without a success between ends it.
      failed_waits = 0;
    } catch (const std::exception&) {
      // A wait that failed took no notification: a quiet pass, unless the
      // stream keeps failing, which ends it.
      if (++failed_waits >= 3) break;
    }
    if (!next || next->index() == 1) {
      // Silence alone is not a lost link, since a sensor may simply send nothing for a while, so
      // the stack is asked. An error or a time-out of that question counts as lost.
      auto connected = co_await bounded(rt, conn.peripheral->is_connected(), p.is_connected_limit);
      if (connected && *connected) continue;
      break;
    }
    std::optional<ble::Notification>& notification = std::get<0>(*next);
    if (!notification) break;
    if (notification->uuid != conn.notify_characteristic.uuid) continue;

    // A wall clock before the epoch is clamped to 0; cast directly, -5 would wrap to a huge
    // unsigned time.
    const auto now = static_cast<uint64_t>(std::max<int64_t>(rt.wall_ms(), 0));
    // The vector is reused between notifications, so it is emptied first to keep earlier items
    // from being emitted again. One notification can yield several items or none.
    items.clear();
    decoder.feed(notification->value, now, items);
    for (StreamItem& item : items) {
      // A retired connection emits nothing more.
      if (conn.stop->load()) co_return;
      if (item.kind == StreamItem::Kind::Pose) {
        {
          // Battery levels arrive as items of their own, so each pose is given the latest level
          // stored in the slot, provided that the slot still holds this connection.
          auto guard = co_await s.link->mutex.lock();
          const auto& slot = s.link->value.connection;
          if (slot && slot->same_as(conn)) item.pose.battery_percent = slot->battery_percent;
        }
        write_json(json, item.pose);
        app(t->pose_event, json);
      } else {
        // Carries the outcome out of the locked block, so that the event is sent without holding
        // the mutex. A level that could not be stored, because the slot is empty or holds another
        // connection, is not announced.
        bool current = false;
        {
          auto guard = co_await s.link->mutex.lock();
          auto& slot = s.link->value.connection;
          if (slot && slot->same_as(conn)) {
            slot->battery_percent = item.battery_percent;
            current = true;
          }
        }
        if (current)
          app(t->status_event, to_json(ImuStatus{true, conn.device_id, conn.device_name, item.battery_percent, std::nullopt}));
      }
    }
  }

  // The link was lost on its own.
  if (conn.stop->load()) co_return;
  // Only the task that empties the slot announces the loss. If a disconnect or reset got there
  // first, the removal answers false and this stream ends without an event.
  if (co_await remove_if_current(s, t->site, conn.stop)) app(t->status_event, to_json(idle_status(t->link_lost)));
}

// Asks for the battery level once and drops the result of the write: a failure here does not end
// the connection. A level becomes known only through a battery item in run_pose_stream. The stop
// flag is read after the delay because the connection may be retired during it.
Task<void> request_battery_level(LinkHandles s, ImuConnection conn) {
  auto& rt = runtime_of(s);
  const auto& p = s.env->params;
  co_await rt.sleep(p.battery_delay);
  if (conn.stop->load()) co_return;
  (void)co_await bounded(rt, conn.peripheral->write(conn.command_characteristic, bytes_of(BATTERY_READ_COMMAND), conn.write_mode),
                         p.write_limit);
}

}  // namespace

// ---------------------------------------------------------------------------

std::shared_ptr<HeldDevices> HeldDevices::process() {
  // One registry for the process, so that sites with separate link state can see each other's
  // devices.
  static const std::shared_ptr<HeldDevices> held = std::make_shared<HeldDevices>();
  return held;
}

// Answers nothing both for a free device and for one held by the asking site itself; otherwise it
// names the holder, which connect_device puts into its in-use error.
std::optional<std::string> HeldDevices::held_elsewhere(std::string_view id, std::string_view site) const {
  std::lock_guard lock(mu_);
  auto it = held_.find(std::string(id));
  if (it == held_.end() || it->second == site) return std::nullopt;
  return it->second;
}

bool HeldDevices::claim(std::string_view id, std::string_view site) {
  std::lock_guard lock(mu_);
  // try_emplace leaves an existing entry alone. After site "x" claims a device, a second claim by
  // "x" is true, while one by "y" is false and "x" stays the holder.
  auto [it, inserted] = held_.try_emplace(std::string(id), std::string(site));
  return inserted || it->second == site;
}

// Erases the entry only if this site holds it, so a late release cannot take a device away from
// another site.
void HeldDevices::release(std::string_view id, std::string_view site) {
  std::lock_guard lock(mu_);
  auto it = held_.find(std::string(id));
  if (it != held_.end() && it->second == site) held_.erase(it);
}

std::shared_ptr<const LinkEnv> LinkEnv::standard() {
  static const std::shared_ptr<const LinkEnv> env = [] {
    auto e = std::make_shared<LinkEnv>();
    e->runtime = nullptr;  // the default runtime, created on first use
    // Looked up on each call instead of stored, so a central installed after this environment was
    // created is still found. Once ensure_imu_adapter has cached an adapter, this is no longer
    // asked for that link.
    e->central = [] { return ble::default_central(); };
    e->held = HeldDevices::process();
    return std::shared_ptr<const LinkEnv>(std::move(e));
  }();
  return env;
}

// Each call makes its own link state and its own scan and connect locks, so links made separately
// do not wait for each other here; what they can share is env, with its HeldDevices.
LinkHandles make_link_handles(std::shared_ptr<const LinkEnv> env) {
  return LinkHandles{std::make_shared<Guarded<ImuLinkState>>(), std::make_shared<rt::AsyncMutex>(),
                     std::make_shared<rt::AsyncMutex>(), std::move(env)};
}

Task<Result<std::vector<ImuCandidate>>> scan_imu_devices(LinkHandles s, const SiteTexts& texts,
                                                         std::optional<std::string> wanted) {
  // Held until the return, so that the stop_scan of one scan cannot end another that has just
  // begun.
  auto scan_guard = co_await s.scan_lock->lock();
  auto& rt = runtime_of(s);
  const auto& p = s.env->params;

  auto adapter = co_await ensure_imu_adapter(s);
  if (!adapter) co_return make_error(adapter.error());

  // Uses limited because expiry has its own text for the site, apart from the text for a failed
  // start.
  auto started = co_await limited(rt, (*adapter)->start_scan(ble::ScanFilter{}), p.start_scan_limit);
  if (!started) co_return make_error(texts.scan_start_timeout);
  if (!started->ok()) co_return make_error(join(texts.scan_failed, started->error()));

  const rt::SteadyTime start = rt.steady_now();
  std::optional<rt::SteadyTime> first_candidate;
  std::optional<std::vector<ImuCandidate>> found;
  std::string failure;
  for (;;) {
    // The pause comes first so that the stack has time to find something before the first listing.
    co_await rt.sleep(p.scan_pass_pause);
    std::optional<std::string> connected_id;
    {
      auto guard = co_await s.link->mutex.lock();
      if (s.link->value.connection) connected_id = s.link->value.connection->device_id;
    }
    auto pass = co_await collect_imu_candidates(s, *adapter, std::move(connected_id));
    if (!pass) {
      // Leaves the loop instead of returning, so that stop_scan still runs after a failed pass.
      failure = pass.error();
      break;
    }
    std::vector<ImuCandidate> list = std::move(pass.value());
    if (list.size() >= 2) sort_candidates(list);
    const rt::SteadyTime now = rt.steady_now();
    // Set once, by the first pass that finds something; later finds do not restart the settling
    // time. With a settle time of 1000 ms and a first find at 400 ms, an open scan ends with the
    // first non-empty pass at 1400 ms or later. A scan for a wanted id ends as soon as that id is
    // listed.
    if (!list.empty() && !first_candidate) first_candidate = now;

    bool stop;
    if (wanted)
      stop = std::any_of(list.begin(), list.end(), [&](const ImuCandidate& c) { return c.info.id == *wanted; });
    else
      stop = !list.empty() && now - *first_candidate >= p.scan_settle;
    // Reaching the limit is not a failure: the list of the last pass becomes the result, even if
    // it is empty. The limit is tested between passes, so a slow pass can run beyond it.
    if (!stop && now - start >= p.scan_limit) stop = true;
    if (stop) {
      found = std::move(list);
      break;
    }
  }

  (void)co_await bounded(rt, (*adapter)->stop_scan(), p.stop_scan_limit);

  // found has no value only when a pass failed, and then failure holds the text. An empty list
  // still counts as found.
  if (!found) co_return make_error(std::move(failure));
  {
    auto guard = co_await s.link->mutex.lock();
    // Merged into the cache, not replacing it: devices from earlier scans stay available to
    // connect_device, and a device seen again gets its newest handle.
    for (const ImuCandidate& c : *found) s.link->value.devices.insert_or_assign(c.info.id, c);
  }
  co_return std::move(*found);
}

Task<Result<std::vector<ImuDeviceInfo>>> scan_devices(LinkHandles s, const SiteTexts& texts) {
  auto scanned = co_await scan_imu_devices(s, texts, std::nullopt);
  if (!scanned) co_return make_error(scanned.error());
  std::vector<ImuDeviceInfo> list;
  list.reserve(scanned->size());
  // Passes on only the info; the peripheral handles stay behind in the cache filled by the scan.
  for (ImuCandidate& c : *scanned) list.push_back(std::move(c.info));
  co_return list;
}

Task<Result<ImuStatus>> connect_device(Emitter app, LinkHandles s, const SiteTexts& texts, std::string device_id) {
  auto& rt = runtime_of(s);
  const auto& p = s.env->params;
  const auto& held = s.env->held;
  const auto& ids = uuids();

  // Asked twice: here to refuse at once instead of queueing behind a running connect, and again
  // under the lock because another site may have claimed the device during the wait.
  if (auto holder = held->held_elsewhere(device_id, texts.site)) co_return make_error(in_use_text(*holder));
  auto connect_guard = co_await s.connect_lock->lock();
  if (auto holder = held->held_elsewhere(device_id, texts.site)) co_return make_error(in_use_text(*holder));

  // 1. the device cache
  std::optional<ImuCandidate> candidate;
  {
    auto guard = co_await s.link->mutex.lock();
    const auto& devices = s.link->value.devices;
    // Copied out so that the mutex is free during the long Bluetooth steps that follow.
    if (auto it = devices.find(device_id); it != devices.end()) candidate = it->second;
  }
  // 2. a targeted scan
  if (!candidate) {
    auto scanned = co_await scan_imu_devices(s, texts, device_id);
    if (!scanned) co_return make_error(scanned.error());
    // The scan also succeeds when it reaches its time limit without the wanted device, so its list
    // still has to be searched.
    candidate = find_scanned_device(std::move(scanned.value()), device_id);
    if (!candidate) co_return make_error(texts.not_found);
  }

  // 3. retire the previous connection
  if (auto old = co_await take_connection(s, texts.site)) {
    // Set before the disconnect, so that the old stream sees itself as retired when its link drops
    // and does not report a lost link.
    old->stop->store(true);
    (void)co_await bounded(rt, old->peripheral->disconnect(), p.disconnect_limit);
  }

  // 4. connect unless the stack already holds the link
  const std::shared_ptr<ble::Peripheral> peripheral = candidate->peripheral;
  const std::string& name = candidate->info.name;
  // A failed or expired query counts as not connected, and a connect is tried.
  auto already = co_await bounded(rt, peripheral->is_connected(), p.is_connected_limit);
  if (!already || !*already) {
    auto connected = co_await bounded(rt, peripheral->connect(), p.connect_limit);
    if (!connected) co_return make_error(join(join(join(text::kConnectFailed, name), text::kColon), connected.error()));
  }

  // From here the link is up: every failure ends it again.
  // 5. services
  auto discovered = co_await bounded(rt, peripheral->discover_services(), p.discovery_limit);
  if (!discovered) {
    co_await drop_link(rt, peripheral, p.disconnect_limit);
    co_return make_error(join(join(join(text::kServicesFailed, name), text::kServicesFailedTail), discovered.error()));
  }
  // 6. characteristics
  const std::vector<ble::Characteristic> characteristics = peripheral->characteristics();
  // This iterator and the one for notify point into the local vector, which has to stay unchanged
  // until conn has copied both characteristics.
  auto command = std::find_if(characteristics.begin(), characteristics.end(),
                              [&](const ble::Characteristic& c) { return c.uuid == ids.command; });
  if (command == characteristics.end()) {
    co_await drop_link(rt, peripheral, p.disconnect_limit);
    co_return make_error(std::string(text::kMissingCommandChar));
  }
  auto notify = std::find_if(characteristics.begin(), characteristics.end(), [&](const ble::Characteristic& c) {
    // The UUID alone is not enough: the characteristic must also offer notifications, since poses
    // arrive only that way.
    return c.uuid == ids.notify && (c.properties & ble::prop::kNotify) != 0;
  });
  if (notify == characteristics.end()) {
    co_await drop_link(rt, peripheral, p.disconnect_limit);
    co_return make_error(std::string(text::kMissingNotifyChar));
  }
  // 7. subscribe
  auto subscribed = co_await bounded(rt, peripheral->subscribe(*notify), p.subscribe_limit);
  if (!subscribed) {
    co_await drop_link(rt, peripheral, p.disconnect_limit);
    co_return make_error(join(texts.subscribe_failed, subscribed.error()));
  }
  // 8. write mode
  const ble::WriteType mode = (command->properties & ble::prop::kWriteWithoutResponse) != 0
                                  ? ble::WriteType::WithoutResponse
                                  : ble::WriteType::WithResponse;
  // 9. tracking mode
  for (const Command& c : TRACKING_MODE_COMMANDS) {
    auto written = co_await bounded(rt, peripheral->write(*command, bytes_of(c), mode), p.write_limit);
    if (!written) {
      co_await drop_link(rt, peripheral, p.disconnect_limit);
      co_return make_error(join(texts.tracking_failed, written.error()));
    }
    // Follows each command, the last included, so the writes are spaced out and the connection is
    // published only after the final pause.
    co_await rt.sleep(p.write_pause);
  }

  // 10. the connection
  ImuConnection conn{peripheral, candidate->info.id, name, *command, *notify,
                     std::make_shared<std::atomic<bool>>(false), std::nullopt, mode};

  // 11. publish
  std::optional<ImuConnection> displaced;
  std::optional<std::string> holder;
  {
    auto guard = co_await s.link->mutex.lock();
    // No claim is made before the Bluetooth steps, so another site may have taken the device since
    // the last check. In that case the slot stays as it is and nothing is claimed.
    holder = held->held_elsewhere(conn.device_id, texts.site);
    if (!holder) {
      auto& slot = s.link->value.connection;
      if (slot) {
        displaced = std::move(slot);
        // Released before the new claim because both may be the same device: in the other order
        // the claim would find its own entry, and the release would then erase it.
        held->release(displaced->device_id, texts.site);
      }
      slot = conn;
      held->claim(conn.device_id, texts.site);
    }
  }
  // The other module took the device meanwhile: the link is its link now.
  if (holder) co_return make_error(in_use_text(*holder));
  if (displaced) displaced->stop->store(true);  // cannot happen while connects are serialised

  // 12. the connection's tasks
  rt::spawn_detached(rt, run_pose_stream(app, s, &texts, conn));
  // A task of its own, so that the battery delay does not hold up the answer to the connect. The
  // status below therefore has no level yet; it follows in a later status event.
  rt::spawn_detached(rt, request_battery_level(s, conn));

  // 13. announce
  ImuStatus status{true, conn.device_id, conn.device_name, std::nullopt, std::nullopt};
  app(texts.status_event, to_json(status));
  co_return status;
}

Task<ImuStatus> disconnect_device(Emitter app, LinkHandles s, const SiteTexts& texts) {
  auto& rt = runtime_of(s);
  const auto& p = s.env->params;
  if (auto taken = co_await take_connection(s, texts.site)) {
    // The flag is set before the stream is cut off, so that run_pose_stream ends quietly and the
    // idle status below is the only announcement.
    taken->stop->store(true);
    (void)co_await bounded(rt, taken->peripheral->unsubscribe(taken->notify_characteristic), p.unsubscribe_limit);
    (void)co_await bounded(rt, taken->peripheral->disconnect(), p.disconnect_limit);
  }
  // Sent even when nothing was connected, so a repeated disconnect gives the same answer. Failures
  // of the two Bluetooth steps are ignored, as the slot is already empty by then.
  ImuStatus status = idle_status();
  app(texts.status_event, to_json(status));
  co_return status;
}

Task<Result<ImuStatus>> reset_device(Emitter app, LinkHandles s, const SiteTexts& texts) {
  auto& rt = runtime_of(s);
  const auto& p = s.env->params;
  // The connection leaves the slot before the reset is written, so a reset ends it whether or not
  // the write succeeds.
  auto taken = co_await take_connection(s, texts.site);
  if (!taken) co_return make_error(texts.not_connected);
  taken->stop->store(true);

  // The write needs a live link, so it comes before the unsubscribe and the disconnect.
  auto written = co_await bounded(
      rt, taken->peripheral->write(taken->command_characteristic, bytes_of(FACTORY_RESET_COMMAND), taken->write_mode),
      p.write_limit);
  // Only a command that was accepted is given time to act before the link is closed; after a
  // failed write the teardown follows at once.
  if (written) co_await rt.sleep(p.reset_pause);
  (void)co_await bounded(rt, taken->peripheral->unsubscribe(taken->notify_characteristic), p.unsubscribe_limit);
  (void)co_await bounded(rt, taken->peripheral->disconnect(), p.disconnect_limit);

  // Judged only after the teardown, so that both outcomes leave the link closed. The same failure
  // text goes into the status event and the returned error.
  if (!written) {
    std::string failure = join(texts.reset_failed, written.error());
    app(texts.status_event, to_json(idle_status(failure)));
    co_return make_error(std::move(failure));
  }
  ImuStatus status = idle_status(std::string(text::kResetDone));
  app(texts.status_event, to_json(status));
  co_return status;
}

std::optional<ImuStatus> link_status_at_once(LinkHandles s) {
  // Does not wait: nothing means that the quick answer is not available, either because the mutex
  // is taken or because a connection is stored, whose state only link_status can ask for.
  auto guard = s.link->mutex.try_lock();
  if (!guard.owns_lock() || s.link->value.connection) return std::nullopt;
  return idle_status();
}

Task<ImuStatus> link_status(LinkHandles s, const SiteTexts& texts) {
  std::optional<ImuConnection> copy;
  {
    auto guard = co_await s.link->mutex.lock();
    // Works on a copy so that the mutex is not held while the stack is asked.
    copy = s.link->value.connection;
  }
  if (!copy) co_return idle_status();
  auto connected = co_await bounded(runtime_of(s), copy->peripheral->is_connected(), s.env->params.is_connected_limit);
  const bool up = connected && *connected;
  // Only reports: when the link is down, the device fields stay filled in beside the not-connected
  // text, and the slot is left alone. Removing a lost connection is the work of run_pose_stream.
  co_return ImuStatus{up, copy->device_id, copy->device_name, copy->battery_percent,
                      up ? std::nullopt : std::optional<std::string>(texts.not_connected)};
}

}  // namespace velmora::imu
