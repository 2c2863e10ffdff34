// The simulated Bluetooth LE stack: SimCentral -> adapters -> SimDevice,
// each device backed by a DeviceModel. Used by the tests (under
// rt::VirtualRuntime, fully deterministic) and as the demo sensor of the
// headless driver and the test build (under the thread-pool runtime, in real
// time; see SimScript.h for the JSON script format).
//
//   auto central = SimCentral::create(rt);
//   central->add_adapter();
//   auto dev = central->add_device(*parse_address("AA:BB:CC:DD:EE:01"), "WT901BLE67");
//   dev->connect_fault = Fault::hanging();          // shape any operation
//   ... run the code under test against *central ...
//   dev->writes();                                  // what reached the sensor
//
// A Fault shapes one operation: a delay before it answers, then a failure
// text or success; or a hang that only cancellation ends. Knobs are plain
// fields: set them between steps of a test (under the thread-pool runtime,
// hold central->lock() while changing them).
//
// Behaviour of the device:
// - Listed by an adapter once a scan has run for `appear_after` while it is
//   in range and powered; then it stays listed (unless `forget_after`).
// - Notifies only while connected and subscribed to FFE4: motion frames at
//   100 Hz (packaged as `packaging` says) and the replies to register reads
//   `reply_latency` after the read command was written.
// - Ways to lose the link: power_off (notifications stop, is_connected
//   false, streams end at once or stay open), stall (nothing arrives, still
//   connected), end_streams (streams close, still connected),
//   is_connected_error, and a reboot `reboot_after_reset` after a factory
//   reset.
// Every call and every write is logged with the stack's time in ms.
#pragma once

#include "ble/Central.h"
#include "ble/sim/DeviceModel.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ble::sim {

struct Fault {
  rt::Millis delay{0};
  std::optional<std::string> fail;  // display text of the failure
  bool hang = false;                // never answers unless cancelled

  static Fault ok(rt::Millis d = rt::Millis{0}) { return Fault{d, std::nullopt, false}; }
  static Fault failing(std::string text, rt::Millis d = rt::Millis{0}) { return Fault{d, std::move(text), false}; }
  static Fault hanging() { return Fault{rt::Millis{0}, std::nullopt, true}; }
};

/// One entry of the call log.
struct CallRecord {
  int64_t t_ms;        // ms since the central was made
  std::string op;      // "adapters", "start_scan", "stop_scan", "peripherals", "properties",
                       // "is_connected", "connect", "disconnect", "discover_services",
                       // "subscribe", "unsubscribe", "write", "notifications"
  std::string target;  // device address, or the adapter name
  std::string detail;  // scan filter, characteristic UUID, ...
};

/// One write that reached the device (failed ones included).
struct WriteRecord {
  int64_t t_ms;
  Uuid uuid;
  std::vector<uint8_t> bytes;
  WriteType type;
  bool failed = false;
};

/// How the device packs its frames into notifications.
struct Packaging {
  int frames_per_notification = 1;   // batches of n frames every n x 10 ms
  int split_at = 0;                  // > 0: each notification cut in two at this byte
  std::vector<uint8_t> junk_prefix;  // bytes put before every notification
  bool stray_start_byte = false;     // a lone 0x55 before every notification
  int unknown_type_every = 0;        // every k-th frame has type 0x50 instead of a motion frame
  int other_uuid_every = 0;          // every k-th notification comes from another characteristic
  int quaternion_every = 0;          // a 0x51 reply after every k-th motion frame
  int magnetic_every = 0;            // a 0x3A reply after every k-th motion frame
  rt::Millis jitter{0};              // each notification late by 0..jitter
};

class SimCentral;

class SimDevice {
 public:
  // ---- advertisement ----
  Address address{};
  std::optional<std::string> local_name;
  std::vector<Uuid> services{kImuService};
  std::optional<int16_t> rssi{-60};
  rt::Millis appear_after{0};              // listed this long after a scan starts
  std::optional<rt::Millis> forget_after;  // no longer listed this long after discovery
  bool in_range = true;
  bool no_properties = false;              // properties() answers "none"
  Fault properties_fault;

  // ---- connection and GATT ----
  std::vector<GattService> gatt = default_gatt();
  Fault connect_fault = Fault::ok(rt::Millis{40});
  std::optional<std::string> is_connected_error;
  Fault discover_fault;
  Fault subscribe_fault;
  Fault unsubscribe_fault;
  Fault disconnect_fault;
  std::optional<std::string> notifications_error;

  // ---- writes ----
  Fault write_fault;                      // applied to every write
  std::map<int, std::string> fail_write;  // n-th write of the connection (from 1) -> failure text
  bool hang_next_write = false;
  std::optional<std::string> fail_battery_read;
  rt::Millis reply_latency{30};                  // register read -> its reply
  std::optional<rt::Millis> reboot_after_reset;  // the link drops this long after a factory reset

  // ---- frames ----
  Packaging packaging;
  DeviceModel model;
  /// Battery word over time: (ms since the connect, word), applied as time passes.
  std::vector<std::pair<int64_t, int16_t>> battery_schedule;
  /// Extra notifications at set times: (ms since subscribing, raw bytes).
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> scripted_notifications;

  // ---- control ----
  bool connected() const;
  bool subscribed() const;
  /// Switches the device off: the link ends and nothing is notified; open
  /// streams end at once when `end_streams`, else they stay open and silent.
  void power_off(bool end_streams = true);
  void power_on();
  bool powered() const;
  /// Stops notifying for `d` (until resume() when d is 0), still connected.
  void stall(rt::Millis d = rt::Millis{0});
  void resume();
  /// Ends every open notification stream; the link stays up.
  void end_streams();
  /// Marks the link as up at the stack level without a connect().
  void set_connected(bool c);
  void set_head_pose(HeadPose p);
  /// Sends one raw notification on `uuid` now (when connected).
  void notify(std::vector<uint8_t> bytes, std::optional<Uuid> uuid = std::nullopt);

  // ---- logs ----
  std::vector<WriteRecord> writes() const;
  std::vector<CallRecord> calls() const;
  /// Motion frames notified since the last connect.
  uint64_t frames_sent() const;
  /// Open notification streams.
  std::size_t open_streams() const;

  std::string id() const { return format_address(address); }

  explicit SimDevice(std::weak_ptr<SimCentral> central);
  ~SimDevice();

  struct State;  // the stack's side of the device; opaque

 private:
  friend class SimCentral;
  friend class SimPeripheral;
  friend class SimAdapter;
  std::unique_ptr<State> st_;
  std::weak_ptr<SimCentral> central_;
};

struct SimAdapterConfig {
  std::string name = "hci0";
  Fault start_scan_fault;
  Fault stop_scan_fault;
  Fault peripherals_fault;
  std::map<int, Fault> peripherals_fault_in_pass;  // n-th peripherals() call of a scan (from 1) -> fault
};

class SimCentral : public Central, public std::enable_shared_from_this<SimCentral> {
 public:
  static std::shared_ptr<SimCentral> create(rt::Runtime& rt);
  ~SimCentral() override;

  Task<Result<std::vector<std::shared_ptr<Adapter>>>> adapters() override;

  /// Adds an adapter; with none the listing is empty.
  SimAdapterConfig& add_adapter(SimAdapterConfig cfg = {});
  SimAdapterConfig& adapter_config(std::size_t index = 0);
  /// Whether the adapter scans right now (the filters are in the call log).
  bool scanning(std::size_t index = 0) const;

  /// Delay or failure of the adapter listing.
  Fault adapters_fault;

  /// Adds a device in range of every adapter (an empty optional: no name).
  std::shared_ptr<SimDevice> add_device(Address address, std::optional<std::string> name);
  std::vector<std::shared_ptr<SimDevice>> devices() const;

  /// Called at the start of every operation with its name; tests use it to
  /// check that no lock of theirs is held across a Bluetooth call.
  std::function<void(const std::string& op)> on_operation;

  /// Every call on the stack, in order.
  std::vector<CallRecord> calls() const;

#if defined(VELMORA_FLAVOR_TEST)
  /// Test builds: told of every notification of motion frames a device hands
  /// to its open streams on its data characteristic, with the streams it has
  /// opened so far, the motion frames in it (a link's n-th pose from the
  /// newest stream is its n-th frame) and when it was sent, in ms since the
  /// Unix epoch on the system clock. Set it before anything connects; it is
  /// called with the simulation's lock held.
  std::function<void(const SimDevice& device, uint64_t streams_opened, int motion_frames, double sent_at_ms)>
      on_motion_frames;
#endif

  rt::Runtime& runtime() { return rt_; }
  int64_t now_ms() const;

  /// The simulation's lock, for changing knobs from another thread.
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mu_); }

 private:
  explicit SimCentral(rt::Runtime& rt);
  friend class SimAdapter;
  friend class SimPeripheral;
  friend class SimDevice;
  struct AdapterSlot;
  void log(std::string op, std::string target, std::string detail = {});
  Task<Result<void>> apply(Fault f);

  rt::Runtime& rt_;
  rt::SteadyTime t0_;
  mutable std::recursive_mutex mu_;
  std::vector<std::shared_ptr<AdapterSlot>> adapters_;
  std::vector<std::shared_ptr<SimDevice>> devices_;
  std::vector<CallRecord> calls_;
};

}  // namespace velmora::ble::sim
