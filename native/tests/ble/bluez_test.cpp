// The BlueZ backend for real, over a private dbus-daemon against our fake
// org.bluez: the scripted acceptance run, shared discovery, error texts,
// streams that end, and signals from a sender that does not own org.bluez.
#include "Scenario.h"
#include "ble/bluez/BluezCentral.h"
#include "fake_bluez/FakeBluez.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace velmora;
using namespace velmora::ble;
using namespace std::chrono_literals;

namespace {

// Upper case matters: the tests compare it as text with the output of format_address.
const std::string kAddr = "AA:BB:CC:DD:EE:01";

// Runs a task on the thread-pool runtime and waits for it (real time).
template <typename T>
T run_real(rt::Task<T> task, std::chrono::seconds limit = 20s) {
  auto& rt = rt::default_runtime();
  // Shared, because the detached coroutine can outlive this call when the wait below gives up.
  auto out = std::make_shared<std::promise<T>>();
  auto fut = out->get_future();
  // The task and the promise come in as parameters, which the coroutine frame keeps. Captures
  // would live in the lambda object, which is gone before the coroutine finishes.
  auto body = [](rt::Task<T> t, std::shared_ptr<std::promise<T>> out) -> rt::Task<void> {
    try {
      out->set_value(co_await std::move(t));
    } catch (...) {
      // Carries a failure over to the waiting thread, where get() throws it again.
      out->set_exception(std::current_exception());
    }
  };
  asio::co_spawn(rt.executor(), body(std::move(task), out), asio::detached);
  if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  try {
    return fut.get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run_real: %s\n", e.what());
    throw;
  }
}

// Member order matters: the daemon must be up before the fake connects to its address, and
// destruction runs backwards, so the central goes first and the daemon last.
struct Bus {
  test::PrivateBus bus;
  test::FakeBluez fake{bus.address()};
  std::shared_ptr<Central> central;
  Bus() {
    fake.add_device(kAddr, "WT901BLE67");
    bluez::BluezOptions opt;
    opt.bus_address = bus.address();
    central = bluez::make_bluez_central(rt::default_runtime(), opt);
  }
};

// Scan until the device is listed, then connect, discover and open a stream.
struct Link {
  std::shared_ptr<Adapter> adapter;
  std::shared_ptr<Peripheral> dev;
  std::unique_ptr<NotificationStream> stream;
  // Filled by open_link from the characteristics 0xFFE9 (cmd) and 0xFFE4 (notify).
  Characteristic cmd, notify;
};

// A step that fails throws, which run_real prints and passes on, so a test never goes on with half
// a link. With subscribe false the stream is open but no notifications have been requested yet.
rt::Task<Link> open_link(Central& central, bool subscribe) {
  auto& rt = rt::default_runtime();
  Link l;
  l.adapter = (co_await central.adapters()).value().at(0);
  (void)co_await l.adapter->start_scan({});
  // At most 50 polls with 20 ms between them, so about a second of waiting before "not listed".
  for (int i = 0; i < 50 && !l.dev; ++i) {
    auto list = co_await l.adapter->peripherals();
    // Taking the front is enough, as the fake has a single device at this point.
    if (list && !list->empty()) l.dev = list->front();
    else co_await rt.sleep(20ms);
  }
  (void)co_await l.adapter->stop_scan();
  if (!l.dev) throw std::runtime_error("not listed");
  if (!co_await l.dev->connect()) throw std::runtime_error("connect");
  if (!co_await l.dev->discover_services()) throw std::runtime_error("discover");
  for (auto& c : l.dev->characteristics()) {
    if (c.uuid == Uuid::from16(0xFFE9)) l.cmd = c;
    if (c.uuid == Uuid::from16(0xFFE4)) l.notify = c;
  }
  // Taken before subscribing, so that the first notification cannot slip by.
  auto s = co_await l.dev->notifications();
  l.stream = std::move(s.value());
  if (subscribe && !co_await l.dev->subscribe(l.notify)) throw std::runtime_error("subscribe");
  co_return l;
}

// Next item within `limit`: 1 = a notification, 0 = the stream ended, -1 = nothing came.
rt::Task<int> next_within(NotificationStream& s, rt::Millis limit, Notification* out = nullptr) {
  // The result has two layers: the outer one is empty on timeout, the inner one when the stream
  // has ended.
  auto r = co_await rt::with_timeout(rt::default_runtime(), s.next(), limit);
  if (!r) co_return -1;
  if (!*r) co_return 0;
  if (out) *out = **r;
  co_return 1;
}

TEST(BluezAcceptance, ScanConnectStreamBatteryResetLoss) {
  Bus b;
  auto rep = run_real(test::run_scenario(rt::default_runtime(), *b.central, kAddr, [&] { b.fake.power_off(kAddr); }));
  ASSERT_EQ(rep.failure, "");
  EXPECT_EQ(rep.steps, (std::vector<std::string>{"scan", "connect", "subscribe", "frames", "battery", "reset", "loss"}));
  // May exceed 100, because the scenario keeps counting frames until the battery reply arrives.
  EXPECT_GE(rep.motion_frames, 100);
  // The reply holds the low byte first: 0x83 + 0x01 * 256 = 387.
  EXPECT_EQ(rep.battery_word, 387);
  EXPECT_TRUE(rep.stream_ended);
  EXPECT_FALSE(rep.connected_after_loss);
  auto w = b.fake.writes(kAddr);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].bytes, test::kBatteryRead);
  // The command characteristic offers both kinds of write, and the scenario prefers the one
  // without response.
  EXPECT_EQ(w[0].type, "command") << "write without response";
  EXPECT_EQ(w[1].bytes, test::kFactoryReset);
  EXPECT_EQ(b.fake.factory_resets(kAddr), 1);
}

TEST(BluezBackend, PropertiesAndGattTable) {
  Bus b;
  // No subscription, since only properties and the characteristic table are read here.
  auto l = run_real(open_link(*b.central, false));
  auto props = run_real(l.dev->properties());
  ASSERT_TRUE(props && *props);
  EXPECT_EQ(format_address((*props)->address), kAddr);
  EXPECT_EQ((*props)->local_name, "WT901BLE67");
  EXPECT_EQ((*props)->rssi, -60);
  EXPECT_EQ((*props)->services, std::vector<Uuid>{Uuid::from16(0xFFE5)});
  auto chars = l.dev->characteristics();
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].uuid, Uuid::from16(0xFFE9));
  EXPECT_EQ(chars[0].service_uuid, Uuid::from16(0xFFE5));
  EXPECT_EQ(chars[0].properties, prop::kWrite | prop::kWriteWithoutResponse);
  EXPECT_EQ(chars[1].properties, prop::kNotify);
  EXPECT_EQ(chars[1].descriptors, std::vector<Descriptor>{Descriptor{Uuid::from16(0x2902)}});
  EXPECT_TRUE(*run_real(l.dev->is_connected()));

  // A device without a name: its Alias (the address) must not pass for one.
  b.fake.add_device("AA:BB:CC:DD:EE:02", std::nullopt, -75);
  // Polls because the new device reaches the central through signals some time after add_device
  // returns. After 100 passes of 10 ms it gives up with nullopt.
  auto nameless = [](Adapter& a) -> rt::Task<std::optional<PeripheralProperties>> {
    for (int i = 0; i < 100; ++i) {
      auto list = co_await a.peripherals();
      for (auto& p : list.value())
        if (format_address(p->address()) == "AA:BB:CC:DD:EE:02") co_return (co_await p->properties()).value();
      co_await rt::default_runtime().sleep(10ms);
    }
    co_return std::nullopt;
  };
  // open_link has stopped its scan, so discovery is started again for the second device.
  ASSERT_TRUE(run_real(l.adapter->start_scan({})));
  auto other = run_real(nameless(*l.adapter));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->local_name, std::nullopt);
  EXPECT_EQ(other->rssi, -75);
  ASSERT_TRUE(run_real(l.adapter->stop_scan()));

  ASSERT_TRUE(run_real(l.dev->write(l.cmd, {0xFF, 0xAA, 0x00, 0x00, 0x00}, WriteType::WithResponse)));
  // Counterpart of "command" in the acceptance run: the same characteristic, written with
  // response.
  EXPECT_EQ(b.fake.writes(kAddr).back().type, "request");
}

TEST(BluezBackend, DiscoveryIsSharedBetweenTwoScans) {
  Bus b;
  auto both = [](Central& c) -> rt::Task<std::vector<std::string>> {
    std::vector<std::string> log;
    auto head = (co_await c.adapters()).value().at(0);
    // A second call to adapters() for the same first adapter, as if two independent users were
    // scanning.
    auto chest = (co_await c.adapters()).value().at(0);
    auto r1 = co_await head->start_scan(ScanFilter{});
    log.push_back(r1 ? "head started" : "head failed: " + r1.error());
    auto r2 = co_await chest->start_scan(ScanFilter{});
    log.push_back(r2 ? "chest started" : "chest failed: " + r2.error());
    auto r3 = co_await head->stop_scan();
    log.push_back(r3 ? "head stopped" : "head stop failed: " + r3.error());
    auto r4 = co_await chest->stop_scan();
    log.push_back(r4 ? "chest stopped" : "chest stop failed: " + r4.error());
    co_return log;
  };
  auto log = run_real(both(*b.central));
  EXPECT_EQ(log, (std::vector<std::string>{"head started", "chest started", "head stopped", "chest stopped"}));
  auto calls = b.fake.calls();
  // All four calls succeed for their callers, yet the bus may see only one start and one stop.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Adapter1.StartDiscovery"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Adapter1.StopDiscovery"), 1);
  EXPECT_FALSE(b.fake.discovering());
}

TEST(BluezBackend, ErrorTextsCarryTheDbusName) {
  Bus b;
  // Has to be set before the scan starts, since it applies to the next StartDiscovery.
  b.fake.fail_next_start_discovery("org.bluez.Error.NotReady", "Resource Not Ready");
  auto start = [](Central& c) -> rt::Task<Result<void>> {
    auto a = (co_await c.adapters()).value().at(0);
    co_return co_await a->start_scan({});
  };
  auto r = run_real(start(*b.central));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Resource Not Ready (org.bluez.Error.NotReady)");

  test::PrivateBus empty;  // no org.bluez on it
  bluez::BluezOptions opt;
  opt.bus_address = empty.address();
  auto none = bluez::make_bluez_central(rt::default_runtime(), opt);
  auto listed = run_real(none->adapters());
  ASSERT_FALSE(listed);
  // Only the D-Bus name in brackets is checked, as the text before it is the daemon's own wording.
  EXPECT_NE(listed.error().find("(org.freedesktop.DBus.Error.NameHasNoOwner)"), std::string::npos) << listed.error();

  bluez::BluezOptions bad;
  bad.bus_address = "unix:path=/nonexistent/velmora-bus";
  // Creating a central on an unreachable bus still returns an object; the failure shows up as the
  // result of adapters().
  auto unreachable = bluez::make_bluez_central(rt::default_runtime(), bad);
  EXPECT_FALSE(run_real(unreachable->adapters()));
}

TEST(BluezBackend, SignalFromANonOwnerIsIgnored) {
  Bus b;
  // Without a subscription the fake sends no genuine frames, so anything that arrives would be the
  // spoofed one.
  auto l = run_real(open_link(*b.central, false));
  b.fake.spoof_notification(kAddr, std::vector<uint8_t>(20, 0x55));
  EXPECT_EQ(run_real(next_within(*l.stream, 300ms)), -1) << "a spoofed Value must not reach the stream";
  ASSERT_TRUE(run_real(l.dev->subscribe(l.notify)));
  Notification n;
  // A real notification now gets through, which proves that the silence before was filtering and
  // not a dead stream.
  ASSERT_EQ(run_real(next_within(*l.stream, 2000ms, &n)), 1);
  EXPECT_EQ(n.uuid, Uuid::from16(0xFFE4));
  EXPECT_EQ(n.value.size(), 20u);
  // Tells the frames apart: the spoofed one has 0x55 in every byte.
  EXPECT_EQ(n.value[1], 0x61);
}

TEST(BluezBackend, StreamsEndOnEveryWayTheLinkGoes) {
  struct Case {
    const char* name;
    std::function<void(Bus&, Link&)> lose;
  };
  const Case cases[] = {
      {"disconnect()", [](Bus&, Link& l) { ASSERT_TRUE(run_real(l.dev->disconnect())); }},
      {"device disconnected", [](Bus& b, Link&) { b.fake.power_off(kAddr); }},
      {"device removed", [](Bus& b, Link&) { b.fake.remove_device(kAddr); }},
      {"bluetoothd restarted", [](Bus& b, Link&) { b.fake.restart(); }},
  };
  for (const auto& c : cases) {
    // A fresh bus for each case, because a removed device or a restarted service would spoil the
    // next one.
    Bus b;
    auto l = run_real(open_link(*b.central, true));
    // Waits for data first, so that the link is known to be streaming before it is lost.
    ASSERT_EQ(run_real(next_within(*l.stream, 2000ms)), 1) << c.name;
    c.lose(b, l);
    int r;
    // Notifications queued before the loss may still come out, so they are drained. The loop stops
    // at 0 or -1, and only 0, a real end of stream, passes.
    do r = run_real(next_within(*l.stream, 2000ms));
    while (r == 1);
    EXPECT_EQ(r, 0) << c.name << ": the stream ends";
  }
}

TEST(BluezBackend, AbandonedConnectIsCancelled) {
  Bus b;
  auto go = [](Central& c) -> rt::Task<bool> {
    auto& rt = rt::default_runtime();
    auto a = (co_await c.adapters()).value().at(0);
    (void)co_await a->start_scan({});
    std::shared_ptr<Peripheral> dev;
    // Has no limit of its own; the 20 s limit of run_real bounds the wait.
    while (!dev) {
      auto list = co_await a->peripherals();
      if (list && !list->empty()) dev = list->front();
      else co_await rt.sleep(20ms);
    }
    // A limit of 0 ms abandons the call at once; the backend then disconnects.
    auto r = co_await rt::with_timeout(rt, dev->connect(), 0ms);
    co_return r.has_value();
  };
  const bool connected = run_real(go(*b.central));
  // On a busy machine the answer may beat the 0 ms limit: then the call was
  // not abandoned and the link stays up, which is not what this test is about.
  if (connected) GTEST_SKIP() << "the connect answered before its 0 ms limit";
  // The cancelling Disconnect may reach the fake late: wait for it, with a
  // limit no healthy run nears.
  auto disconnected_after_connect = [&] {
    // Looks for Disconnect only from the first Connect onwards. If Connect never reached the fake
    // there is nothing to cancel, and that counts as done.
    auto calls = b.fake.calls();
    auto connect = std::find(calls.begin(), calls.end(), "Device1.Connect");
    return connect == calls.end() || std::find(connect, calls.end(), "Device1.Disconnect") != calls.end();
  };
  const auto give_up = std::chrono::steady_clock::now() + 15s;
  while (!disconnected_after_connect() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  // Asked once more, because the loop also ends when the time is up.
  EXPECT_TRUE(disconnected_after_connect()) << "an abandoned connect is followed by Device1.Disconnect";
}

}  // namespace
