// A module pair on the virtual-time runtime with the simulated sensor: the
// head and chest states, a recorder for every emitted event, and checks that
// no link lock is held when a Bluetooth call starts or an event goes out.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ble/sim/SimCentral.h"
#include "imu/Link.h"
#include "runtime/VirtualRuntime.h"

namespace velmora::imu::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Gives the link tests a virtual clock, a simulated central and a head and a chest state built on
// one LinkEnv, so both modules see the same held devices. The helpers hand a link task to the
// runtime and return its answer. While it runs, the central reports its operations to on_operation
// and the links send their events through emit; both hooks check that neither link's mutex is
// locked, and emit records the event with its virtual time. The central starts without an adapter,
// so a test adds one itself.
struct Emitted {
  int64_t t_ms;
  std::string name;
  std::string text;
  Json json() const { return Json::parse(text); }
};

// co_spawn needs a default-constructible value; Result has none.
template <typename T>
rt::Task<std::optional<T>> boxed(rt::Task<T> task) {
  co_return co_await std::move(task);
}

// Runs a task to its end and moves the value out of the optional that boxed() wraps around it.
// Meant for tasks that return a Result; those that return a plain ImuStatus go to rt.run directly.
template <typename T>
T run_on(rt::VirtualRuntime& rt, rt::Task<T> task) {
  return std::move(*rt.run(boxed(std::move(task))));
}

// Test addresses differ only in the last byte: 0x01 gives the id AA:BB:CC:DD:EE:01.
inline ble::Address address(uint8_t last) { return {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, last}; }
inline std::string id_of(uint8_t last) { return format_address(address(last)); }

// The links' environment over a simulated central, with no device held yet.
inline std::shared_ptr<const LinkEnv> sim_env(rt::VirtualRuntime& runtime, std::shared_ptr<ble::sim::SimCentral> central) {
  auto e = std::make_shared<LinkEnv>();
  e->runtime = &runtime;
  // The lambda owns a reference to the central, which therefore lives at least as long as the
  // environment.
  e->central = [c = std::move(central)] { return std::static_pointer_cast<ble::Central>(c); };
  // One record per environment: states created from the same environment refuse each other's
  // device, states from different ones do not.
  e->held = std::make_shared<HeldDevices>();
  return e;
}

class ImuLinkTest : public ::testing::Test {
 protected:
  ImuLinkTest() {
    central = ble::sim::SimCentral::create(rt);
    env = sim_env(rt, central);
    head = zuzu_imu::ZuzuImuState::create(env);
    chest = thorax_imu::ZuzuImuState::create(env);
    // Set after both states exist, because the handler reads their links.
    central->on_operation = [this](const std::string& op) {
      EXPECT_FALSE(head.link->mutex.is_locked()) << "head link held across " << op;
      EXPECT_FALSE(chest.link->mutex.is_locked()) << "chest link held across " << op;
    };
    emit = [this](std::string_view name, std::string payload) {
      // EXPECT rather than ASSERT, so the event is still recorded after a failed lock check.
      EXPECT_FALSE(head.link->mutex.is_locked()) << "head link held while emitting " << name;
      EXPECT_FALSE(chest.link->mutex.is_locked()) << "chest link held while emitting " << name;
      events.push_back(Emitted{rt.elapsed_ms(), std::string(name), std::move(payload)});
    };
  }

  ~ImuLinkTest() override {
    // The handler captures this fixture, so it is removed before the members it reads are
    // destroyed.
    central->on_operation = nullptr;
  }

  // Returns the simulated device so that a test can change its properties or plant faults
  // afterwards. A name of nullopt makes it nameless.
  std::shared_ptr<ble::sim::SimDevice> device(uint8_t last, std::optional<std::string> name = "WT901BLE67") {
    return central->add_device(address(last), std::move(name));
  }

  template <typename State>
  static const SiteTexts& texts_of(const State&) {
    return State::texts();
  }

  template <typename State>
  Result<std::vector<ImuDeviceInfo>> scan(const State& s) {
    return run_on(rt, scan_devices(s, State::texts()));
  }
  template <typename State>
  Result<ImuStatus> connect(const State& s, std::string id) {
    return run_on(rt, connect_device(emit, s, State::texts(), std::move(id)));
  }
  template <typename State>
  ImuStatus disconnect(const State& s) {
    return rt.run(disconnect_device(emit, s, State::texts()));
  }
  template <typename State>
  Result<ImuStatus> reset(const State& s) {
    return run_on(rt, reset_device(emit, s, State::texts()));
  }
  template <typename State>
  ImuStatus status(const State& s) {
    return rt.run(link_status(s, State::texts()));
  }

  std::vector<Emitted> named(std::string_view name) const {
    std::vector<Emitted> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // from is a size of events taken earlier; it no longer fits once events has been cleared.
  std::vector<Emitted> named_since(std::string_view name, std::size_t from) const {
    std::vector<Emitted> out;
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].name == name) out.push_back(events[i]);
    return out;
  }

  std::vector<ble::sim::CallRecord> calls_of(const ble::sim::SimDevice& d, std::string_view op) const {
    std::vector<ble::sim::CallRecord> out;
    for (const auto& c : d.calls())
      if (c.op == op) out.push_back(c);
    return out;
  }

  // Starts a task without waiting for it, so that several can overlap. The result stays boxed, so
  // callers write *handle.get() to reach the Result.
  template <typename T>
  rt::VirtualRuntime::Handle<std::optional<T>> start(rt::Task<T> task) {
    return rt.start(boxed(std::move(task)));
  }

  // Declared first and so destroyed last: the central and the environment are built on this
  // runtime.
  rt::VirtualRuntime rt;
  std::shared_ptr<ble::sim::SimCentral> central;
  std::shared_ptr<const LinkEnv> env;
  zuzu_imu::ZuzuImuState head;
  thorax_imu::ZuzuImuState chest;
  std::vector<Emitted> events;
  Emitter emit;
};

// Compared as text, so the order of the keys matters as well as the values.
inline const char* kIdle = R"({"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":null})";

}  // namespace velmora::imu::testing
