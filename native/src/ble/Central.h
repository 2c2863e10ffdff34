// The Bluetooth LE central library that the sensor link programs against:
// adapters, scanning, peripherals with their advertised properties,
// connection, GATT services and characteristics, notifications and writes.
//
// Two backends implement it: sim/ (a simulated sensor, for tests and the
// demo) and bluez/ (BlueZ over D-Bus on Linux). Nothing above this folder
// sees how a backend talks to its stack.
//
// Conventions shared by every operation:
// - Every wait is an rt::Task (asio::awaitable) and ends in a Result whose
//   error is the display text of the failure (no exceptions for failures).
// - Every operation honours asio cancellation: when the waiting task is
//   cancelled (for example the losing branch of rt::with_timeout), the
//   operation is abandoned and must not touch freed state afterwards. It
//   either ends early by throwing asio::error::operation_aborted, or, when
//   the stack cannot abandon it, completes later harmlessly.
// - Handles are shared: the device cache, a connection and its tasks all
//   hold the same Peripheral.
#pragma once

#include "common/Result.h"
#include "runtime/Runtime.h"
#include "runtime/Wakeup.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ble {

template <typename T>
using Task = rt::Task<T>;

/// A Bluetooth device address, most significant byte first.
using Address = std::array<uint8_t, 6>;

/// "AA:BB:CC:DD:EE:FF": upper-case hexadecimal, most significant first.
std::string format_address(const Address& a);
/// Parses "AA:BB:CC:DD:EE:FF" (either case); nullopt for anything else.
std::optional<Address> parse_address(std::string_view text);

/// A 128-bit UUID, bytes in the order of the text form.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  /// The 16-bit UUID `short_id` on the Bluetooth base UUID
  /// (0000xxxx-0000-1000-8000-00805f9a34fb).
  static Uuid from16(uint16_t short_id);
  /// Parses the 36-character text form (either case); nullopt otherwise.
  static std::optional<Uuid> parse(std::string_view text);
  /// Lower-case text form, "0000ffe5-0000-1000-8000-00805f9a34fb".
  std::string str() const;

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;
};

/// What an advertisement told about a peripheral. Other advertised data
/// (transmit power, manufacturer and service data, address type) is not kept.
struct PeripheralProperties {
  Address address{};
  std::optional<std::string> local_name;  // as received; may be empty or not UTF-8
  std::vector<Uuid> services;
  std::optional<int16_t> rssi;            // dBm
};

/// Characteristic property bits, as in the GATT characteristic declaration.
namespace prop {
inline constexpr uint8_t kBroadcast = 0x01;
inline constexpr uint8_t kRead = 0x02;
inline constexpr uint8_t kWriteWithoutResponse = 0x04;
inline constexpr uint8_t kWrite = 0x08;
inline constexpr uint8_t kNotify = 0x10;
inline constexpr uint8_t kIndicate = 0x20;
inline constexpr uint8_t kAuthenticatedSignedWrites = 0x40;
inline constexpr uint8_t kExtendedProperties = 0x80;
}  // namespace prop

enum class WriteType { WithResponse, WithoutResponse };

struct Descriptor {
  Uuid uuid;
  bool operator==(const Descriptor&) const = default;
};

struct Characteristic {
  Uuid uuid;
  Uuid service_uuid;
  uint8_t properties = 0;
  std::vector<Descriptor> descriptors;
  bool operator==(const Characteristic&) const = default;
};

/// One notified value and the characteristic it came from.
struct Notification {
  Uuid uuid;
  std::vector<uint8_t> value;
};

/// The notifications of one peripheral, in the order they arrived.
class NotificationStream {
 public:
  virtual ~NotificationStream() = default;
  /// The next notification, or nullopt once the stream has ended: the link
  /// ended (the device disconnected, disconnect() was called, the adapter or
  /// the Bluetooth service went away). Items received before the end are
  /// still delivered first. Cancellation-safe: a cancelled next() consumes
  /// nothing, so the item stays for the following call.
  virtual Task<std::optional<Notification>> next() = 0;
};

/// The stream both backends hand out: it reads a queue that the backend's
/// link pushes notifications into and closes when the link ends.
class QueueStream final : public NotificationStream {
 public:
  explicit QueueStream(std::shared_ptr<rt::AsyncQueue<Notification>> queue) : queue_(std::move(queue)) {}
  Task<std::optional<Notification>> next() override { return queue_->pop(); }

 private:
  std::shared_ptr<rt::AsyncQueue<Notification>> queue_;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  /// The device address; available without waiting.
  virtual Address address() const = 0;

  /// The latest advertised properties; nullopt when the stack has none.
  virtual Task<Result<std::optional<PeripheralProperties>>> properties() = 0;

  /// Whether the stack holds a link to the device.
  virtual Task<Result<bool>> is_connected() = 0;

  /// Opens the link. Has no time limit of its own: the caller bounds it with
  /// rt::with_timeout, and cancellation abandons the attempt.
  virtual Task<Result<void>> connect() = 0;

  /// Closes the link; open notification streams end.
  virtual Task<Result<void>> disconnect() = 0;

  /// Discovers the GATT services; afterwards characteristics() lists them.
  virtual Task<Result<void>> discover_services() = 0;

  /// Characteristics over all discovered services, in the stack's order
  /// (service by service). Empty before discovery.
  virtual std::vector<Characteristic> characteristics() const = 0;

  virtual Task<Result<void>> subscribe(const Characteristic& c) = 0;
  virtual Task<Result<void>> unsubscribe(const Characteristic& c) = 0;

  /// Writes `value`. Completes when the write is accepted: queued for
  /// WithoutResponse, acknowledged by the device for WithResponse.
  virtual Task<Result<void>> write(const Characteristic& c, std::vector<uint8_t> value, WriteType type) = 0;

  /// A new, independent stream of this peripheral's notifications. Each call
  /// gets every notification that arrives from then on (a stream taken
  /// before subscribe() also receives what follows the subscription). Fails
  /// when the peripheral is not connected.
  virtual Task<Result<std::unique_ptr<NotificationStream>>> notifications() = 0;
};

struct ScanFilter {
  std::vector<Uuid> services;  // empty: every advertisement
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  /// Starts scanning in the background until stop_scan().
  virtual Task<Result<void>> start_scan(ScanFilter filter) = 0;
  virtual Task<Result<void>> stop_scan() = 0;
  /// Every peripheral the adapter has discovered so far (the stack may keep
  /// ones it saw earlier).
  virtual Task<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() = 0;
};

class Central {
 public:
  virtual ~Central() = default;
  /// The computer's Bluetooth adapters; the first listed is the default.
  virtual Task<Result<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;
};

/// The display text of an expired time limit, naming the limit:
/// "操作超时（8 秒）", "操作超时（500 毫秒）".
std::string timeout_text(rt::Millis limit);

/// The central the application uses (BlueZ, or the simulated sensor in the
/// test build and the headless driver). Set once at start-up, before any
/// command runs; null until then.
std::shared_ptr<Central> default_central();
void set_default_central(std::shared_ptr<Central> central);

}  // namespace velmora::ble
