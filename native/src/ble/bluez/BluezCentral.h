// The central library on BlueZ, over D-Bus (GDBus). For Linux machines with
// bluetoothd; the user must be allowed by its D-Bus policy (on some
// distributions by membership of the group "bluetooth"), else the adapter
// listing fails with the bus's AccessDenied text.
//
// - The object tree of org.bluez is read with GetManagedObjects and kept
//   current from InterfacesAdded, InterfacesRemoved and PropertiesChanged.
//   Signals count only when their sender is the current owner of org.bluez
//   (tracked through the bus's NameOwnerChanged); anything else on the bus
//   is ignored, so no other client can inject notifications or state.
// - Scanning is shared: head and chest scans may overlap on one adapter, so
//   discovery is reference counted per adapter (StartDiscovery on the first
//   start, StopDiscovery on the last stop).
// - Notification streams end when the device disconnects, its object is
//   removed, or org.bluez loses or changes its owner (bluetoothd restarted).
// - Every D-Bus call carries an explicit time limit (the D-Bus default is
//   25 s); error texts are the D-Bus message with the error name, e.g.
//   "Resource Not Ready (org.bluez.Error.NotReady)".
//
// All bus traffic runs on one private GLib thread; results come back to the
// awaiting task through the runtime's executor.
#pragma once

#include "ble/Central.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora::ble::bluez {

struct BluezOptions {
  /// D-Bus address to use instead of the system bus (tests use a private bus).
  std::optional<std::string> bus_address;
  rt::Millis call_timeout{5000};        // every call without a limit of its own
  rt::Millis list_timeout{3000};        // GetManagedObjects, GetNameOwner
  rt::Millis connect_timeout{15000};    // Device1.Connect: above the caller's 8 s limit
  rt::Millis resolve_timeout{20000};    // waiting for ServicesResolved
};

/// Connects to the bus and starts watching org.bluez. Never fails: a bus
/// that cannot be reached makes every operation fail with its text.
std::shared_ptr<Central> make_bluez_central(rt::Runtime& rt, BluezOptions options = {});

}  // namespace velmora::ble::bluez
