// The IMU link of one body site: its managed state, the five commands and
// the two detached tasks of every connection (pose stream, battery request).
//
// One implementation serves both modules. The operations take the module's
// handles and its SiteTexts; ZuzuImuStateT<Traits> turns them into the two
// distinct state types zuzu_imu::ZuzuImuState and thorax_imu::ZuzuImuState
// that the host keys its managed states by.
//
// Locks, per module, always taken in this order:
//  - connect_lock: one connect at a time, so two overlapping connects never
//    leave an orphaned connection streaming;
//  - scan_lock: held for a whole scan (a connect that must scan takes it);
//  - link: guards ImuLinkState, held only for work in memory, never across
//    a Bluetooth call, a sleep or an event.
// The process-wide HeldDevices set keeps one sensor from being the head and
// the chest sensor at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ble/Central.h"
#include "common/Result.h"
#include "imu/PoseDecoder.h"
#include "imu/Records.h"
#include "imu/Texts.h"
#include "runtime/AsyncMutex.h"
#include "runtime/Runtime.h"

namespace velmora::imu {

using rt::Millis;
using rt::Task;

/// Every pause and time limit of the link. The defaults are the product's.
struct ImuLinkParams {
  // scan
  Millis adapter_list_limit{3000};
  Millis start_scan_limit{3000};
  Millis scan_pass_pause{200};      // before every listing pass
  Millis peripheral_list_limit{3000};
  Millis property_read_limit{500};
  Millis scan_settle{600};          // without a wanted id: stop this long after the first candidate
  Millis scan_limit{8000};          // overall
  Millis stop_scan_limit{2000};
  // connect
  Millis is_connected_limit{2000};
  Millis connect_limit{8000};
  Millis discovery_limit{10000};
  Millis subscribe_limit{5000};
  Millis write_limit{2000};
  Millis write_pause{80};           // after every configuration write
  Millis unsubscribe_limit{2000};
  Millis disconnect_limit{2000};
  // stream
  Millis notifications_limit{3000};
  Millis stream_idle{350};          // no notification this long: ask whether still connected
  Millis battery_delay{150};
  // reset
  Millis reset_pause{450};
  PoseDecoderParams decoder;
};

/// The device ids each module holds, process-wide: one sensor cannot be the
/// head and the chest sensor at once. Its mutex is held only for work in
/// memory.
class HeldDevices {
 public:
  static std::shared_ptr<HeldDevices> process();

  /// The site word of the module holding `id` when that is not `site`.
  std::optional<std::string> held_elsewhere(std::string_view id, std::string_view site) const;
  /// Claims `id` for `site`; false (nothing changes) when another site holds it.
  bool claim(std::string_view id, std::string_view site);
  /// Releases `id` when `site` holds it.
  void release(std::string_view id, std::string_view site);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> held_;
};

/// What a module's operations run on.
struct LinkEnv {
  rt::Runtime* runtime = nullptr;
  /// The Bluetooth stack; looked up on every use (set once at start-up).
  std::function<std::shared_ptr<ble::Central>()> central;
  ImuLinkParams params;
  std::shared_ptr<HeldDevices> held;

  /// The default runtime, the application's central and the process-wide set.
  static std::shared_ptr<const LinkEnv> standard();
};

/// The connected device. Copies share the peripheral and the stop flag; the
/// stop flag also identifies the connection.
struct ImuConnection {
  std::shared_ptr<ble::Peripheral> peripheral;
  std::string device_id;
  std::string device_name;
  ble::Characteristic command_characteristic;
  ble::Characteristic notify_characteristic;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<uint8_t> battery_percent;
  ble::WriteType write_mode = ble::WriteType::WithResponse;

  bool same_as(const ImuConnection& other) const { return stop == other.stop; }
};

struct ImuCandidate {
  std::shared_ptr<ble::Peripheral> peripheral;
  ImuDeviceInfo info;
};

struct ImuLinkState {
  std::shared_ptr<ble::Adapter> adapter;
  std::optional<ImuConnection> connection;
  std::unordered_map<std::string, ImuCandidate> devices;
};

/// An asynchronous one-permit mutex that owns its data.
template <typename T>
struct Guarded {
  rt::AsyncMutex mutex;
  T value;
};

/// Emits one event (name, JSON payload) to the web view; failures are ignored.
using Emitter = std::function<void(std::string_view event, std::string payload)>;

/// The handles of one module; copies share everything behind them.
struct LinkHandles {
  std::shared_ptr<Guarded<ImuLinkState>> link;
  std::shared_ptr<rt::AsyncMutex> scan_lock;
  std::shared_ptr<rt::AsyncMutex> connect_lock;
  std::shared_ptr<const LinkEnv> env;
};

LinkHandles make_link_handles(std::shared_ptr<const LinkEnv> env);

/// The managed state of one module; each Traits gives a type of its own.
template <typename Traits>
struct ZuzuImuStateT : LinkHandles {
  using traits = Traits;
  static const SiteTexts& texts() { return site_texts<Traits>(); }

  /// A fresh state: empty link record, free locks.
  static ZuzuImuStateT create(std::shared_ptr<const LinkEnv> env = LinkEnv::standard()) {
    return ZuzuImuStateT{make_link_handles(std::move(env))};
  }
};

// ---------------------------------------------------------------------------
// Operations of a module (the texts name the site)

/// Finds the IMU modules in range; with `wanted`, stops once that id is seen.
Task<Result<std::vector<ImuCandidate>>> scan_imu_devices(LinkHandles state, const SiteTexts& texts,
                                                         std::optional<std::string> wanted);

Task<Result<std::vector<ImuDeviceInfo>>> scan_devices(LinkHandles state, const SiteTexts& texts);
Task<Result<ImuStatus>> connect_device(Emitter app, LinkHandles state, const SiteTexts& texts, std::string device_id);
Task<ImuStatus> disconnect_device(Emitter app, LinkHandles state, const SiteTexts& texts);
Task<Result<ImuStatus>> reset_device(Emitter app, LinkHandles state, const SiteTexts& texts);
Task<ImuStatus> link_status(LinkHandles state, const SiteTexts& texts);
/// The status without waiting, where it needs nothing asked of a device:
/// the idle status when no module is connected and no operation holds the
/// link. Nothing otherwise (then `link_status` answers).
std::optional<ImuStatus> link_status_at_once(LinkHandles state);

}  // namespace velmora::imu

namespace velmora::zuzu_imu {
using ZuzuImuState = imu::ZuzuImuStateT<imu::ZuzuTraits>;
}
namespace velmora::thorax_imu {
using ZuzuImuState = imu::ZuzuImuStateT<imu::ThoraxTraits>;
}
