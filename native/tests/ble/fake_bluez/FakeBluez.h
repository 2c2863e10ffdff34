// A fake org.bluez for tests of the BlueZ backend, on a private bus:
//
//   PrivateBus bus;                       // dbus-daemon --session --nofork
//   FakeBluez bluez(bus.address());       // owns org.bluez on it
//   auto& dev = bluez.add_device("AA:BB:CC:DD:EE:01", "WT901BLE67");
//
// It exports what the backend reads: the ObjectManager at "/", Adapter1 at
// /org/bluez/hci0, a Device1 per device (listed once discovery starts), and
// after Connect the device's GATT tree (service FFE5 with FFE9 and FFE4 and
// its CCC descriptor) with ServicesResolved. The sensor behind it is the
// same DeviceModel as the simulated stack: WriteValue drives its command
// handling, StartNotify starts 100 Hz motion frames as PropertiesChanged
// signals of Value, and register reads are answered 30 ms later.
//
// Like bluetoothd, a second StartDiscovery from the same client fails with
// org.bluez.Error.InProgress and a StopDiscovery with none started fails.
//
// All of it runs on its own GLib thread and bus connection; the control
// calls below are thread-safe and return once the fake has acted.
#pragma once

#include "ble/Central.h"
#include "ble/sim/DeviceModel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ble::test {

/// A private dbus-daemon for one test, stopped with the object.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  int pid_ = -1;
  std::string address_;
};

struct FakeWrite {
  std::string char_uuid;
  std::vector<uint8_t> bytes;
  std::string type;  // the "type" option: "command", "request" or "" when absent
};

class FakeBluez {
 public:
  explicit FakeBluez(const std::string& bus_address);
  ~FakeBluez();

  /// Adds a device that bluetoothd will list once discovery runs.
  void add_device(const std::string& address, std::optional<std::string> name, int16_t rssi = -60);

  /// The device goes away: Connected and ServicesResolved become false and
  /// frames stop.
  void power_off(const std::string& address);
  /// The device object is removed (InterfacesRemoved).
  void remove_device(const std::string& address);
  /// bluetoothd restarts: org.bluez is released and owned again.
  void restart();
  /// A client that does not own org.bluez emits a PropertiesChanged of
  /// Value for the device's FFE4 characteristic.
  void spoof_notification(const std::string& address, std::vector<uint8_t> value);
  /// Makes the next StartDiscovery fail with this D-Bus error.
  void fail_next_start_discovery(std::string error_name, std::string message);

  std::vector<FakeWrite> writes(const std::string& address) const;
  /// Calls received, e.g. "Adapter1.StartDiscovery", "Device1.Connect".
  std::vector<std::string> calls() const;
  uint64_t frames_sent(const std::string& address) const;
  int factory_resets(const std::string& address) const;
  bool discovering() const;

  /// The device path BlueZ would use: /org/bluez/hci0/dev_AA_BB_CC_DD_EE_01.
  static std::string device_path(const std::string& address);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::ble::test
