// The simulated sensor: the device model's protocol and physics, the
// simulated stack's knobs and ways of losing the link, and the scripted
// acceptance run, all on virtual time.
#include "Scenario.h"
#include "ble/sim/SimCentral.h"
#include "ble/sim/SimScript.h"
#include "runtime/VirtualRuntime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>

using namespace velmora;
using namespace velmora::ble;
using namespace velmora::ble::sim;
using namespace std::chrono_literals;

namespace {

const Address kAddr{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// ---------------------------------------------------------------------------
// Device model

TEST(DeviceModel, CommandsChangeTheRegisterFile) {
  DeviceModel m;
  struct Case {
    std::vector<uint8_t> cmd;
    bool recognised;
  };
  // One model takes the rows in order, and the checks after the loop read what they left behind.
  // The last two rows must be refused: one has 0xAB where the others have 0xAA, the other is a
  // byte short.
  const Case tracking[] = {
      {bytes({0xFF, 0xAA, 0x69, 0x88, 0xB5}), true}, {bytes({0xFF, 0xAA, 0x23, 0x01, 0x00}), true},
      {bytes({0xFF, 0xAA, 0x24, 0x00, 0x00}), true}, {bytes({0xFF, 0xAA, 0x1F, 0x02, 0x00}), true},
      {bytes({0xFF, 0xAA, 0x03, 0x0A, 0x00}), true}, {bytes({0xFF, 0xAA, 0x00, 0x00, 0x00}), true},
      {bytes({0xFF, 0xAB, 0x03, 0x0A, 0x00}), false}, {bytes({0xFF, 0xAA, 0x03, 0x0A}), false},
  };
  for (const auto& c : tracking) EXPECT_EQ(m.handle_command(c.cmd).recognised, c.recognised);
  EXPECT_TRUE(m.unlocked);
  EXPECT_EQ(m.registers[0x23], 1);
  EXPECT_EQ(m.registers[0x24], 0);
  EXPECT_EQ(m.registers[0x1F], 2);
  // The value follows the register number low byte first: 0x0A, 0x00 is 10, where the other order
  // would give 2560.
  EXPECT_EQ(m.registers[0x03], 10);
  EXPECT_EQ(m.saved[0x03], 10) << "the save command keeps the configuration";

  auto read = m.handle_command(bytes({0xFF, 0xAA, 0x27, 0x64, 0x00}));
  ASSERT_TRUE(read.read_register);
  EXPECT_EQ(*read.read_register, 0x64);

  // Register 0x00 again, but with value 1 where the save above had 0: the value decides between
  // saving and a factory reset.
  auto reset = m.handle_command(bytes({0xFF, 0xAA, 0x00, 0x01, 0x00}));
  EXPECT_TRUE(reset.factory_reset);
  EXPECT_EQ(m.factory_resets, 1);
  EXPECT_EQ(m.registers[0x03], DeviceModel::factory_registers()[0x03]);
  EXPECT_FALSE(m.unlocked);
}

TEST(DeviceModel, RegisterReplyCarriesEightWords) {
  DeviceModel m;
  m.set_battery_word(-5);
  auto r = m.register_reply(0x64);
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(r[0], 0x55);
  EXPECT_EQ(r[1], 0x71);
  EXPECT_EQ(r[2], 0x64);
  EXPECT_EQ(r[3], 0x00);
  // -5 is 0xFFFB, sent as 0xFB, 0xFF. Putting the bytes together gives 65531, and the cast to
  // int16_t turns that back into -5.
  EXPECT_EQ(static_cast<int16_t>(r[4] | (r[5] << 8)), -5);
  // Eight words from 0xFC would end at 0x103, so the reply runs past register 0xFF and must still
  // have its full length.
  EXPECT_EQ(m.register_reply(0xFC).size(), 20u) << "words past the last register read as zero";
}

// These scale a signed 16-bit word to its full range: 16384 is 90 degrees, 8 g or 1000 deg/s. One
// count is about 0.0055 degrees, 0.0005 g or 0.06 deg/s, and the tolerances in the tests allow for
// this rounding.
double angle(const std::vector<uint8_t>& f, int k) { return frame_word(f, k) / 32768.0 * 180.0; }
double accel(const std::vector<uint8_t>& f, int k) { return frame_word(f, k) / 32768.0 * 16.0; }
double rate(const std::vector<uint8_t>& f, int k) { return frame_word(f, k) / 32768.0 * 2000.0; }

TEST(DeviceModel, MotionFramePhysicsWithTheDefaultMount) {
  // Worn at the back of the head: sensor y up, z backwards, x to the right.
  struct Case {
    const char* name;
    HeadPose head;
    double roll, pitch, yaw;  // the sensor's own angles
  };
  // Each head axis moves one sensor angle. A turn to the right is a positive head yaw but lowers
  // the sensor's yaw, so 30 gives -90 - 30 = -120; nose up adds to roll, 90 + 20 = 110; a tilt to
  // the right shows up as pitch.
  const Case cases[] = {
      {"neutral", {0, 0, 0}, 90, 0, -90},
      {"turn right 30", {30, 0, 0}, 90, 0, -120},
      {"nose up 20", {0, 20, 0}, 110, 0, -90},
      {"right ear down 15", {0, 0, 15}, 90, 15, -90},  // sensor x (right) tips down
  };
  for (const auto& c : cases) {
    DeviceModel m;
    m.set_head_pose(c.head);
    auto f = m.motion_frame(0);
    ASSERT_EQ(f.size(), 20u);
    EXPECT_EQ(f[1], 0x61);
    EXPECT_NEAR(angle(f, 6), c.roll, 0.02) << c.name;
    EXPECT_NEAR(angle(f, 7), c.pitch, 0.02) << c.name;
    EXPECT_NEAR(angle(f, 8), c.yaw, 0.02) << c.name;
  }
  DeviceModel m;
  auto f = m.motion_frame(0);
  EXPECT_NEAR(accel(f, 0), 0, 1e-3);
  EXPECT_NEAR(accel(f, 1), 1, 1e-3) << "gravity's reaction along sensor y (up)";
  EXPECT_NEAR(accel(f, 2), 0, 1e-3);
  // Word 0 of a reply holds the register number, so the four quaternion parts are words 1 to 4.
  // Scaled by 32768 they must form a unit quaternion, whatever the orientation.
  auto q = m.register_reply(0x51);
  EXPECT_NEAR(std::sqrt(double(frame_word(q, 1)) * frame_word(q, 1) + double(frame_word(q, 2)) * frame_word(q, 2) +
                        double(frame_word(q, 3)) * frame_word(q, 3) + double(frame_word(q, 4)) * frame_word(q, 4)) / 32768.0, 1.0, 1e-3);
}

TEST(DeviceModel, GyroSeesTheHeadTurnPlusBias) {
  DeviceModel m;
  // Yaw 0 -> 90 deg at 90 deg/s for a second: a steady turn to the right.
  m.params.motion.yaw = Sinusoid{0, 90, 4000, 0};  // peak rate 90 * 2pi/4 deg/s at t = 0
  m.params.gyro_bias = {1.5, 0, 0};
  auto f = m.motion_frame(0);
  // The slope of 90 sin(2 pi t / 4 s) is greatest at t = 0: 90 * 2 pi / 4, about 141.4 deg/s.
  const double expected = 90 * 2 * 3.14159265358979 / 4;  // deg/s
  // Turning right is a negative rotation about world up, which is sensor +y.
  EXPECT_NEAR(rate(f, 4), -expected, 0.2);
  // The turn is about sensor y, so x shows the bias alone and z shows nothing.
  EXPECT_NEAR(rate(f, 3), 1.5, 0.1);
  EXPECT_NEAR(rate(f, 5), 0, 0.1);
}

TEST(HeadPath, TrueAnglesAtGivenTimes) {
  // Out to 60 deg left in 1 s (minimum jerk), hold 2 s, back linearly to
  // 3 deg left in 0.5 s, with a nod on pitch on the way back.
  HeadPath p;
  p.start = {0, 0, 0};
  // Targets are absolute poses, and each move starts from the pose before it. The segments start
  // at 0, 1000 and 3000 ms, and the path ends at 3500.
  p.segments = {{1000, {-60, 0, 0}, Ease::Smooth}, {2000, {}, Ease::Hold}, {500, {-3, 10, 0}, Ease::Linear}};
  struct Case {
    double t;
    HeadPose want;
  };
  // The smooth ease is 10s^3 - 15s^4 + 6s^5: at s = 1/4 it gives 0.1035, or -6.21 degrees, and at
  // 3/4 its mirror image 0.8965. At 3250 ms the way back is half done: yaw from -60 to -3 is at
  // -31.5, pitch from 0 to 10 at 5.
  const Case cases[] = {
      {-50, {0, 0, 0}},           // before the path: at the start
      {0, {0, 0, 0}},
      {250, {-60 * 0.103515625, 0, 0}},  // s = 1/4: 10/64 - 15/256 + 6/1024
      {500, {-30, 0, 0}},         // minimum jerk passes halfway at half time
      {750, {-60 * 0.896484375, 0, 0}},
      {1000, {-60, 0, 0}},
      {2200, {-60, 0, 0}},        // the hold keeps the pose
      {3000, {-60, 0, 0}},
      {3250, {-31.5, 5, 0}},      // linear: halfway in both axes
      {3500, {-3, 10, 0}},
      {9000, {-3, 10, 0}},        // after the end: the last pose
  };
  for (const auto& c : cases) {
    const HeadPose got = p.at(c.t);
    EXPECT_NEAR(got.yaw, c.want.yaw, 1e-9) << c.t;
    EXPECT_NEAR(got.pitch, c.want.pitch, 1e-9) << c.t;
    EXPECT_NEAR(got.roll, c.want.roll, 1e-9) << c.t;
  }
  EXPECT_DOUBLE_EQ(p.duration_ms(), 3500);
  EXPECT_DOUBLE_EQ(HeadPath{}.at(100).yaw, 0) << "an empty path rests at neutral";

  // The path and the sinusoids add up.
  HeadMotion m;
  m.path = p;
  // With amplitude 0 the sinusoid is a constant 1.5, so roll shows the sinusoid's part and yaw the
  // path's -30 at half time.
  m.roll = Sinusoid{1.5, 0, 1000, 0};
  const HeadPose sum = m.at(500);
  EXPECT_NEAR(sum.yaw, -30, 1e-9);
  EXPECT_NEAR(sum.roll, 1.5, 1e-9);
}

TEST(HeadPath, GyroFollowsTheScriptedTurn) {
  // Linear turn to the right at 40 deg/s: the frames' rate is the path's.
  DeviceModel m;
  m.params.motion.path.segments = {{1000, {40, 0, 0}, Ease::Linear}};
  auto f = m.motion_frame(500);
  EXPECT_NEAR(rate(f, 4), -40, 0.1) << "turning right is negative about sensor +y (world up)";
  // Halfway through, the head has turned 20 of its 40 degrees, which takes the sensor's yaw from
  // -90 to -110.
  EXPECT_NEAR(angle(f, 8), -90 - 20, 0.02);
  // 1500 ms is past the path's end, where the last pose holds and the rate must fall to zero. The
  // tolerance is little more than one count of the gyro scale.
  auto still = m.motion_frame(1500);
  EXPECT_NEAR(rate(still, 4), 0, 0.07);
}

TEST(DeviceModel, LeverArmAddsTheSensorsOwnAcceleration) {
  // A steady turn at 90 deg/s with the sensor 10 cm behind the axis: the
  // centripetal acceleration w^2 r points forward, towards the axis.
  DeviceModel m;
  m.params.lever_arm = {-0.1, 0, 0};
  m.params.motion.path.segments = {{4000, {360, 0, 0}, Ease::Linear}};
  // 360 degrees in 4 s is 90 deg/s, so w is 1.571 rad/s and w^2 * 0.1 m is 0.247 m/s^2, or 0.0252
  // g after dividing by 9.80665.
  const double w = 90 * 3.14159265358979 / 180;
  const Vec3 at_start_of_turn = m.specific_force_world(2000);  // head at yaw 180: forward is world -x
  EXPECT_NEAR(at_start_of_turn[0], -w * w * 0.1 / 9.80665, 1e-4);
  EXPECT_NEAR(at_start_of_turn[1], 0, 1e-4);
  EXPECT_NEAR(at_start_of_turn[2], 1, 1e-6);
  // At rest the lever arm changes nothing.
  EXPECT_NEAR(m.specific_force_world(5000)[0], 0, 1e-9);
  DeviceModel still;
  still.params.lever_arm = {-0.1, 0, 0.1};
  auto f = still.motion_frame(0);
  EXPECT_NEAR(accel(f, 1), 1, 1e-3);
}

TEST(DeviceModel, NoiseIsRepeatableForASeed) {
  DeviceModel a, b;
  a.params.gyro_noise = b.params.gyro_noise = 0.5;
  a.params.seed = b.params.seed = 42;
  a.reseed();
  b.reseed();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.motion_frame(i * 10), b.motion_frame(i * 10));
}

// ---------------------------------------------------------------------------
// Simulated stack

struct Fixture {
  // Declared first, so the runtime exists before the central that is built on it and is destroyed
  // after it.
  rt::VirtualRuntime rt;
  std::shared_ptr<SimCentral> central = SimCentral::create(rt);
  std::shared_ptr<SimDevice> dev;
  Fixture() {
    central->add_adapter();
    dev = central->add_device(kAddr, "WT901BLE67");
  }
  std::shared_ptr<Adapter> adapter() { return rt.run(central->adapters())->front(); }
  // Scans for 200 ms of virtual time and expects exactly one listed device, so it does not fit
  // tests with a second one in range. The scan is left running.
  std::shared_ptr<Peripheral> find() {
    auto a = adapter();
    EXPECT_TRUE(rt.run(a->start_scan({})));
    rt.advance(200ms);
    auto list = rt.run(a->peripherals());
    EXPECT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    return list->at(0);
  }
  // Connected, discovered and subscribed; returns the stream.
  std::unique_ptr<NotificationStream> open(std::shared_ptr<Peripheral> p) {
    EXPECT_TRUE(rt.run(p->connect()));
    EXPECT_TRUE(rt.run(p->discover_services()));
    // The stream is opened before subscribing, so the first frame already has somewhere to go.
    // Characteristic 1 is the notifying one; 0 takes commands.
    auto s = rt.run(p->notifications());
    EXPECT_TRUE(s);
    EXPECT_TRUE(rt.run(p->subscribe(p->characteristics().at(1))));
    return std::move(*s);
  }
};

TEST(SimStack, AdapterListAndItsFaults) {
  rt::VirtualRuntime rt;
  auto central = SimCentral::create(rt);
  auto none = rt.run(central->adapters());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  central->add_adapter();
  central->adapters_fault = Fault::failing("Permission denied");
  auto failed = rt.run(central->adapters());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Permission denied");
}

TEST(SimStack, DiscoveryFollowsTheScanAndStaysListed) {
  Fixture fx;
  auto late = fx.central->add_device({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02}, std::nullopt);
  // 200 ms into the scan just the fixture's own device is listed; another 500 ms bring the scan to
  // this device's 700 ms, and it joins.
  late->appear_after = 700ms;
  auto gone = fx.central->add_device({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x03}, "Mi Band");
  gone->in_range = false;
  auto a = fx.adapter();
  EXPECT_TRUE(fx.rt.run(a->peripherals())->empty()) << "nothing is listed before a scan";
  ASSERT_TRUE(fx.rt.run(a->start_scan({})));
  fx.rt.advance(200ms);
  EXPECT_EQ(fx.rt.run(a->peripherals())->size(), 1u);
  fx.rt.advance(500ms);
  auto both = fx.rt.run(a->peripherals());
  ASSERT_EQ(both->size(), 2u);
  auto props = fx.rt.run(both->at(1)->properties());
  ASSERT_TRUE(props && *props);
  EXPECT_EQ((*props)->local_name, std::nullopt);
  EXPECT_EQ((*props)->services, std::vector<Uuid>{Uuid::from16(0xFFE5)});
  ASSERT_TRUE(fx.rt.run(a->stop_scan()));
  EXPECT_EQ(fx.rt.run(a->peripherals())->size(), 2u) << "discovered devices stay listed";
  EXPECT_EQ(fx.rt.run(a->peripherals())->at(0), both->at(0)) << "the same handle every time";

  auto calls = fx.central->calls();
  auto start = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.op == "start_scan"; });
  ASSERT_NE(start, calls.end());
  EXPECT_EQ(start->detail, "") << "an empty filter";
}

TEST(SimStack, AdapterFaultsAgainstTheScanLimits) {
  // Each knob against the limit the scan puts on its call.
  struct Case {
    const char* name;
    std::function<void(SimAdapterConfig&, SimDevice&)> knob;
    std::function<rt::Task<Result<void>>(Adapter&, Peripheral*)> op;
    rt::Millis limit;
    const char* outcome;  // "ok", "expired" or the failure text
  };
  auto start = [](Adapter& a, Peripheral*) { return a.start_scan({}); };
  auto stop = [](Adapter& a, Peripheral*) { return a.stop_scan(); };
  // The list is read up to three times, so a fault set for pass 3 is met within the loop, and the
  // first error ends it.
  auto third_list = [](Adapter& a, Peripheral*) -> rt::Task<Result<void>> {
    for (int pass = 1; pass <= 3; ++pass) {
      auto r = co_await a.peripherals();
      if (!r) co_return make_error(r.error());
    }
    co_return Result<void>();
  };
  auto props = [](Adapter&, Peripheral* p) -> rt::Task<Result<void>> {
    auto r = co_await p->properties();
    if (!r) co_return make_error(r.error());
    if (!*r) co_return make_error("no properties");
    co_return Result<void>();
  };
  // A fault's delay is held against the limit: 2500 ms loses to 2000 and 600 to 500, but an answer
  // due at exactly 500 ms still counts as in time.
  const Case cases[] = {
      {"start hangs", [](SimAdapterConfig& a, SimDevice&) { a.start_scan_fault = Fault::hanging(); }, start, 3000ms,
       "expired"},
      {"start fails", [](SimAdapterConfig& a, SimDevice&) { a.start_scan_fault = Fault::failing("Not Ready"); }, start,
       3000ms, "Not Ready"},
      {"stop slow", [](SimAdapterConfig& a, SimDevice&) { a.stop_scan_fault = Fault::ok(2500ms); }, stop, 2000ms,
       "expired"},
      {"list hangs in pass 3",
       [](SimAdapterConfig& a, SimDevice&) { a.peripherals_fault_in_pass[3] = Fault::hanging(); }, third_list, 3000ms,
       "expired"},
      {"list fails", [](SimAdapterConfig& a, SimDevice&) { a.peripherals_fault = Fault::failing("D-Bus gone"); },
       third_list, 3000ms, "D-Bus gone"},
      {"properties slow", [](SimAdapterConfig&, SimDevice& d) { d.properties_fault = Fault::ok(600ms); }, props, 500ms,
       "expired"},
      {"properties in time", [](SimAdapterConfig&, SimDevice& d) { d.properties_fault = Fault::ok(500ms); }, props,
       500ms, "ok"},
      {"no properties", [](SimAdapterConfig&, SimDevice& d) { d.no_properties = true; }, props, 500ms,
       "no properties"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    // The device is found before the knob is turned, so the fault meets the operation under test
    // and not the lookup.
    auto p = fx.find();
    c.knob(fx.central->adapter_config(), *fx.dev);
    auto a = fx.adapter();
    auto r = fx.rt.run(rt::with_timeout(fx.rt, c.op(*a, p.get()), c.limit));
    // Two layers are unpacked: an empty outer value means that the limit ran out, and the inner
    // Result tells success from the operation's own failure.
    std::string got = !r ? "expired" : (*r ? "ok" : r->error());
    EXPECT_EQ(got, c.outcome) << c.name;
  }
}

TEST(SimStack, FaultsShapeEachOperation) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> knob;
    std::function<Result<void>(Fixture&, Peripheral&)> op;
    std::optional<std::string> error;  // nullopt: the op hangs past 10 s
    int64_t elapsed_ms;
  };
  auto connect = [](Fixture& fx, Peripheral& p) { return fx.rt.run(p.connect(), 10s); };
  // The connect is part of the measured time, because the clock is read before c.op runs: the
  // expected 40 ms cover connect and discovery together.
  auto discover = [](Fixture& fx, Peripheral& p) {
    (void)fx.rt.run(p.connect());
    return fx.rt.run(p.discover_services(), 10s);
  };
  // An empty error text stands for success, which is why r.ok() is compared with empty() below.
  // The last number is the virtual time the operation must take; for a connect fault with a delay
  // it is that delay, 900 or 100 ms.
  const Case cases[] = {
      {"connect slow", [](Fixture& fx) { fx.dev->connect_fault = Fault::ok(900ms); }, connect, "", 900},
      {"connect fails", [](Fixture& fx) { fx.dev->connect_fault = Fault::failing("Page Timeout", 100ms); }, connect,
       "Page Timeout", 100},
      {"device switched off", [](Fixture& fx) { fx.dev->power_off(); }, connect, std::nullopt, 0},
      {"discovery fails", [](Fixture& fx) { fx.dev->discover_fault = Fault::failing("GATT error"); }, discover,
       "GATT error", 40},
  };
  for (const auto& c : cases) {
    Fixture fx;
    auto p = fx.find();
    auto t0 = fx.rt.elapsed_ms();
    c.knob(fx);
    if (!c.error) {
      // run() gives up after its 10 s by throwing, which is how a hang shows here. The elapsed
      // time is then skipped, as there is no finish to measure.
      EXPECT_THROW(c.op(fx, *p), std::runtime_error) << c.name;
      continue;
    }
    auto r = c.op(fx, *p);
    EXPECT_EQ(r.ok(), c.error->empty()) << c.name;
    if (!r) {
      EXPECT_EQ(r.error(), *c.error) << c.name;
    }
    EXPECT_EQ(fx.rt.elapsed_ms() - t0, c.elapsed_ms) << c.name;
  }
}

TEST(SimStack, HangingConnectIsAbandonedByATimeLimit) {
  Fixture fx;
  auto p = fx.find();
  fx.dev->connect_fault = Fault::hanging();
  auto r = fx.rt.run(rt::with_timeout(fx.rt, p->connect(), 8000ms));
  EXPECT_FALSE(r.has_value());
  // A minute on the virtual clock costs no real waiting and gives a leftover attempt every chance
  // to complete behind the caller's back.
  fx.rt.advance(60s);
  EXPECT_FALSE(fx.dev->connected()) << "an abandoned attempt never completes later";
  fx.dev->connect_fault = Fault::ok();
  EXPECT_TRUE(fx.rt.run(p->connect()));
  EXPECT_TRUE(*fx.rt.run(p->is_connected()));
}

TEST(SimStack, FramesAt100HzOnlyWhileSubscribed) {
  Fixture fx;
  auto p = fx.find();
  ASSERT_TRUE(fx.rt.run(p->connect()));
  ASSERT_TRUE(fx.rt.run(p->discover_services()));
  auto chars = p->characteristics();
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].uuid, kCommandChar);
  EXPECT_EQ(chars[0].properties, prop::kWrite | prop::kWriteWithoutResponse);
  EXPECT_EQ(chars[1].service_uuid, kImuService);
  auto s = fx.rt.run(p->notifications());
  ASSERT_TRUE(s);
  fx.rt.advance(500ms);
  EXPECT_EQ(fx.dev->frames_sent(), 0u) << "no notifications before subscribing";
  ASSERT_TRUE(fx.rt.run(p->subscribe(chars[1])));
  fx.rt.advance(1000ms);
  // One frame each 10 ms, the last at exactly 1000 ms, makes 100. They wait in the stream until
  // the loop below reads them.
  EXPECT_EQ(fx.dev->frames_sent(), 100u);
  int got = 0;
  for (int i = 0; i < 100; ++i) {
    auto n = fx.rt.run((*s)->next());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->uuid, kNotifyChar);
    EXPECT_EQ(n->value.size(), 20u);
    ++got;
  }
  EXPECT_EQ(got, 100);
  ASSERT_TRUE(fx.rt.run(p->unsubscribe(chars[1])));
  fx.rt.advance(500ms);
  EXPECT_EQ(fx.dev->frames_sent(), 100u);
}

TEST(SimStack, PackagingVariants) {
  struct Case {
    const char* name;
    Packaging pk;
    int notifications_per_100ms;
    std::size_t first_size;
  };
  Packaging batch;
  batch.frames_per_notification = 3;
  Packaging split;
  split.split_at = 11;
  Packaging junk;
  junk.junk_prefix = {0x01, 0x02};
  Packaging stray;
  stray.stray_start_byte = true;
  Packaging quat;
  quat.quaternion_every = 1;
  // In 100 ms ten 20-byte frames fall due. In threes they give 3 notifications of 60 bytes and
  // leave the tenth waiting; split, each gives 11 and 9 bytes, so 20 notifications; two junk
  // bytes, one stray byte or a 20-byte quaternion reply make 22, 21 or 40 bytes.
  const Case cases[] = {
      {"batches of three", batch, 3, 60},  // 30 ms apart: at 30, 60, 90
      {"split 11 + 9", split, 20, 11},
      {"junk prefix", junk, 10, 22},
      {"stray start byte", stray, 10, 21},
      {"quaternion after each frame", quat, 10, 40},
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.dev->packaging = c.pk;
    auto p = fx.find();
    auto s = fx.open(p);
    fx.rt.advance(100ms);
    int n = 0;
    std::size_t first = 0;
    for (;;) {
      // Races the next item against a zero sleep: queued items win, and once the queue is empty
      // the sleep does. The clock does not move on, so no further frame slips into the count.
      auto r = fx.rt.run(rt::first_of<std::optional<Notification>, void>(fx.rt, s->next(), fx.rt.sleep(0ms)));
      if (r.index() == 1) break;
      if (n++ == 0) first = std::get<0>(r)->value.size();
    }
    EXPECT_EQ(n, c.notifications_per_100ms) << c.name;
    EXPECT_EQ(first, c.first_size) << c.name;
  }
}

TEST(SimStack, WritesAreLoggedAndRepliesFollow) {
  Fixture fx;
  auto p = fx.find();
  auto s = fx.open(p);
  auto cmd = p->characteristics().at(0);
  // The key is the write's number, counted from 1: the second write fails, and the third sends the
  // same bytes and gets through.
  fx.dev->fail_write[2] = "Write failed";
  EXPECT_TRUE(fx.rt.run(p->write(cmd, bytes({0xFF, 0xAA, 0x69, 0x88, 0xB5}), WriteType::WithoutResponse)));
  auto second = fx.rt.run(p->write(cmd, bytes({0xFF, 0xAA, 0x27, 0x64, 0x00}), WriteType::WithoutResponse));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Write failed");
  EXPECT_TRUE(fx.rt.run(p->write(cmd, bytes({0xFF, 0xAA, 0x27, 0x64, 0x00}), WriteType::WithResponse)));
  auto w = fx.dev->writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_FALSE(w[0].failed);
  EXPECT_TRUE(w[1].failed);
  EXPECT_EQ(w[2].type, WriteType::WithResponse);
  EXPECT_EQ(w[2].bytes, bytes({0xFF, 0xAA, 0x27, 0x64, 0x00}));

  // Motion frames keep coming every 10 ms, so the loop passes over them until it meets a 0x71
  // frame for register 0x64. The time is taken after the write has returned.
  const int64_t asked = fx.rt.elapsed_ms();
  bool reply = false;
  while (!reply) {
    auto n = fx.rt.run(s->next());
    ASSERT_TRUE(n);
    std::vector<uint8_t> buf = n->value;
    for (auto& f : test::cut_frames(buf))
      if (f[1] == 0x71 && f[2] == 0x64) {
        reply = true;
        EXPECT_EQ(frame_word(f, 1), 387);
      }
  }
  EXPECT_GE(fx.rt.elapsed_ms() - asked, 30) << "the reply comes after the reply latency";
  EXPECT_LE(fx.rt.elapsed_ms() - asked, 40);
}

TEST(SimStack, WriteModeMustMatchTheProperties) {
  Fixture fx;
  // The GATT table is changed before the device is found and its services discovered, so the
  // handle sees the narrowed properties.
  fx.dev->gatt[0].characteristics[0].properties = prop::kWrite;  // with response only
  auto p = fx.find();
  fx.open(p);
  auto cmd = p->characteristics().at(0);
  EXPECT_FALSE(fx.rt.run(p->write(cmd, bytes({0xFF, 0xAA, 0x00, 0x00, 0x00}), WriteType::WithoutResponse)));
  EXPECT_TRUE(fx.rt.run(p->write(cmd, bytes({0xFF, 0xAA, 0x00, 0x00, 0x00}), WriteType::WithResponse)));
}

TEST(SimStack, WaysToLoseTheLink) {
  struct Case {
    const char* name;
    std::function<void(SimDevice&)> lose;
    bool stream_ends;
    bool still_connected;
  };
  // End of stream and connection state vary on their own: the four rows cover each combination of
  // the two flags.
  const Case cases[] = {
      {"power off, streams end", [](SimDevice& d) { d.power_off(true); }, true, false},
      {"power off, streams stay open", [](SimDevice& d) { d.power_off(false); }, false, false},
      {"silent stall", [](SimDevice& d) { d.stall(); }, false, true},
      {"stream end while connected", [](SimDevice& d) { d.end_streams(); }, true, true},
  };
  for (const auto& c : cases) {
    Fixture fx;
    auto p = fx.find();
    auto s = fx.open(p);
    fx.rt.advance(100ms);
    c.lose(*fx.dev);
    // Drain what was already queued, then see whether the stream ends or stays silent.
    bool ended = false;
    for (;;) {
      // A second without an item is a hundred frame periods, so it counts as silence. The outer
      // value is empty on silence, the inner one at the end of the stream.
      auto r = fx.rt.run(rt::with_timeout(fx.rt, s->next(), 1000ms));
      if (!r) break;
      if (!*r) {
        ended = true;
        break;
      }
    }
    EXPECT_EQ(ended, c.stream_ends) << c.name;
    EXPECT_EQ(*fx.rt.run(p->is_connected()), c.still_connected) << c.name;
  }
  Fixture fx;
  auto p = fx.find();
  fx.open(p);
  fx.dev->is_connected_error = "D-Bus error";
  auto r = fx.rt.run(p->is_connected());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "D-Bus error");
}

TEST(SimStack, ShortStallResumesOnItsOwn) {
  Fixture fx;
  auto p = fx.find();
  auto s = fx.open(p);
  fx.rt.advance(100ms);
  fx.dev->stall(300ms);
  const auto before = fx.dev->frames_sent();
  fx.rt.advance(300ms);
  EXPECT_LE(fx.dev->frames_sent(), before + 1);
  fx.rt.advance(200ms);
  // 200 ms bring 20 frames at 100 Hz; 19 leaves room for one that falls on the edge.
  EXPECT_GE(fx.dev->frames_sent(), before + 19);
}

TEST(SimStack, RebootAfterFactoryResetDropsTheLink) {
  Fixture fx;
  fx.dev->reboot_after_reset = 100ms;
  auto p = fx.find();
  auto s = fx.open(p);
  ASSERT_TRUE(fx.rt.run(p->write(p->characteristics().at(0), test::kFactoryReset, WriteType::WithoutResponse)));
  EXPECT_EQ(fx.dev->model.factory_resets, 1);
  fx.rt.advance(100ms);
  EXPECT_FALSE(fx.dev->connected());
  auto unsub = fx.rt.run(p->unsubscribe(p->characteristics().at(1)));
  EXPECT_FALSE(unsub) << "unsubscribing a rebooted device fails";
}

#if defined(VELMORA_FLAVOR_TEST)
// The frame hook of test builds is how a measurement learns when the frame
// behind a link's n-th pose was sent: its counts must follow what each new
// stream really receives, whatever the packaging.
TEST(SimStack, MotionFrameHookCountsWhatTheNewestStreamReceives) {
  struct Case {
    const char* name;
    Packaging pk;
  };
  Packaging plain;
  Packaging batch;
  batch.frames_per_notification = 3;
  batch.unknown_type_every = 4;
  Packaging split;
  split.split_at = 11;
  split.quaternion_every = 2;
  Packaging other;
  other.other_uuid_every = 3;
  const Case cases[] = {
      {"one frame each", plain},
      {"batches of three with unknown frames", batch},
      {"split, with quaternion replies", split},
      {"every third from another characteristic", other},
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.dev->packaging = c.pk;
    std::map<uint64_t, int> reported;  // streams opened -> motion frames
    double last_sent = 0;
    bool in_order = true;
    fx.central->on_motion_frames = [&](const SimDevice& d, uint64_t streams, int frames, double sent_at_ms) {
      EXPECT_EQ(d.id(), fx.dev->id());
      // Adds up, since the hook can fire many times for one stream. The key is the number of
      // streams opened so far, so a reconnect starts a new entry.
      reported[streams] += frames;
      // 1.6e12 ms is some fifty years, so a time counted from the start of the virtual run would
      // fail; a Unix time in milliseconds passes.
      in_order = in_order && sent_at_ms >= last_sent && sent_at_ms > 1.6e12;
      last_sent = sent_at_ms;
    };
    auto p = fx.find();
    // Frames received by a stream: motion frames on the data characteristic.
    auto drain = [&](NotificationStream& s) {
      std::vector<uint8_t> data;
      for (;;) {
        auto r = fx.rt.run(rt::first_of<std::optional<Notification>, void>(fx.rt, s.next(), fx.rt.sleep(0ms)));
        if (r.index() == 1 || !std::get<0>(r)) break;
        const Notification& n = *std::get<0>(r);
        // Values are joined before they are cut, because a frame split into 11 and 9 bytes becomes
        // whole again in the joined data. Other characteristics are left out, as the hook must not
        // count their frames either.
        if (n.uuid == kNotifyChar) data.insert(data.end(), n.value.begin(), n.value.end());
      }
      int motion = 0;
      // Steps through whole 20-byte frames and adds 1 for each that starts 0x55 0x61; quaternion
      // replies and frames of unknown type fill a step but add nothing.
      for (std::size_t i = 0; i + 20 <= data.size(); i += 20) motion += data[i] == 0x55 && data[i + 1] == 0x61;
      return motion;
    };
    auto first = fx.open(p);
    fx.rt.advance(200ms);
    const int got_first = drain(*first);
    ASSERT_TRUE(fx.rt.run(p->disconnect()));
    auto second = fx.open(p);
    fx.rt.advance(150ms);
    const int got_second = drain(*second);

    EXPECT_GT(got_first, 0) << c.name;
    EXPECT_EQ(reported[1], got_first) << c.name;
    EXPECT_EQ(reported[2], got_second) << c.name << ": a reconnect counts from its new stream";
    EXPECT_EQ(reported.size(), 2u) << c.name;
    EXPECT_TRUE(in_order) << c.name << ": send times on the system clock, in order";
  }
}
#endif

TEST(SimStack, DisconnectEndsStreamsAndOperationHookSeesEveryCall) {
  Fixture fx;
  std::vector<std::string> ops;
  fx.central->on_operation = [&](const std::string& op) { ops.push_back(op); };
  auto p = fx.find();
  auto s = fx.open(p);
  ASSERT_TRUE(fx.rt.run(p->disconnect()));
  for (;;) {
    auto n = fx.rt.run(s->next());
    if (!n) break;
  }
  EXPECT_FALSE(*fx.rt.run(p->is_connected()));
  EXPECT_FALSE(fx.rt.run(p->notifications())) << "no stream without a link";
  // The first three come from find(), the next four from open(). Reading items and listing
  // characteristics are not reported, while the refused notifications call at the end is.
  const std::vector<std::string> expected{"adapters", "start_scan", "peripherals", "connect", "discover_services",
                                          "notifications", "subscribe", "disconnect", "is_connected", "notifications"};
  EXPECT_EQ(ops, expected);
}

// ---------------------------------------------------------------------------
// The scripted acceptance run.

TEST(SimAcceptance, ScanConnectStreamBatteryResetLoss) {
  rt::VirtualRuntime rt;
  auto central = SimCentral::create(rt);
  central->add_adapter();
  central->add_device({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, "Mi Band")->services = {Uuid::from16(0x180D)};
  auto dev = central->add_device(kAddr, "WT901BLE67");
  dev->appear_after = 300ms;
  dev->model.set_battery_word(387);
  auto rep = rt.run(test::run_scenario(rt, *central, "AA:BB:CC:DD:EE:01", [&] { dev->power_off(true); }));
  ASSERT_EQ(rep.failure, "");
  EXPECT_EQ(rep.steps, (std::vector<std::string>{"scan", "connect", "subscribe", "frames", "battery", "reset", "loss"}));
  EXPECT_GE(rep.motion_frames, 100);
  EXPECT_EQ(rep.battery_word, 387);
  EXPECT_TRUE(rep.stream_ended);
  EXPECT_FALSE(rep.connected_after_loss);
  auto w = dev->writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].bytes, test::kBatteryRead);
  EXPECT_EQ(w[1].bytes, test::kFactoryReset);
  EXPECT_EQ(w[0].type, WriteType::WithoutResponse);
  EXPECT_EQ(dev->model.factory_resets, 1);
}

}  // namespace

namespace {

TEST(SimScript, BuildsDevicesFromJson) {
  velmora::rt::VirtualRuntime rt;
  auto c = load_sim_script(rt, R"({"adapters": 2, "devices": [
      {"address": "AA:BB:CC:DD:EE:01", "name": "wt901-abc", "rssi": null, "battery": 319,
       "motion": {"yaw": {"offset": 30}}, "gyroBias": [1, 2, 3]},
      {"address": "AA:BB:CC:DD:EE:02", "services": []}]})");
  ASSERT_TRUE(c) << c.error();
  auto devs = (*c)->devices();
  ASSERT_EQ(devs.size(), 2u);
  EXPECT_EQ(devs[0]->local_name, "wt901-abc");
  // A null rssi and a missing name both come out as nullopt; an empty services list stays empty
  // instead of falling back to a default.
  EXPECT_EQ(devs[0]->rssi, std::nullopt);
  EXPECT_EQ(devs[0]->model.registers[0x64], 319);
  EXPECT_EQ(devs[0]->model.params.gyro_bias, (Vec3{1, 2, 3}));
  EXPECT_EQ(devs[1]->local_name, std::nullopt);
  EXPECT_TRUE(devs[1]->services.empty());
  EXPECT_EQ(rt.run((*c)->adapters())->size(), 2u);
  EXPECT_TRUE(load_sim_script(rt, demo_sim_script()));
}

TEST(SimScript, ReadsAScriptedPath) {
  velmora::rt::VirtualRuntime rt;
  auto c = load_sim_script(rt, R"({"devices": [{"address": "AA:BB:CC:DD:EE:01", "motion": {
      "pitch": {"amplitude": 0.2, "periodMs": 300},
      "path": {"start": {"yaw": 2}, "segments": [
        {"ms": 800, "to": {"pitch": 45}},
        {"ms": 3000, "ease": "hold"},
        {"ms": 400, "to": {"yaw": 0, "pitch": -1.5}, "ease": "linear"}]}}}]})");
  ASSERT_TRUE(c) << c.error();
  const HeadMotion& m = (*c)->devices()[0]->model.params.motion;
  ASSERT_EQ(m.path.segments.size(), 3u);
  EXPECT_EQ(m.path.segments[0].ease, Ease::Smooth) << "smooth by default";
  EXPECT_DOUBLE_EQ(m.path.segments[0].to.yaw, 2) << "an axis left out keeps its value";
  EXPECT_DOUBLE_EQ(m.path.segments[0].to.pitch, 45);
  EXPECT_EQ(m.path.segments[1].ease, Ease::Hold);
  // A hold has no target in the script, so the loaded segment carries the pose it keeps, here the
  // pitch of 45.
  EXPECT_DOUBLE_EQ(m.path.segments[1].to.pitch, 45);
  // 800 + 3000 + 400 = 4200 ms is the end of the path, where the last target is reached.
  EXPECT_DOUBLE_EQ(m.path.at(4200).pitch, -1.5);
  EXPECT_DOUBLE_EQ(m.pitch.amplitude, 0.2);

  // Each entry breaks one rule: a duration missing or negative, a move without a target or a hold
  // with one, an unknown ease or key, or a value of the wrong type.
  const char* bad[] = {
      R"({"segments": [{"to": {"yaw": 1}}]})",                    // no duration
      R"({"segments": [{"ms": -5, "to": {"yaw": 1}}]})",
      R"({"segments": [{"ms": 5}]})",                             // a move without "to"
      R"({"segments": [{"ms": 5, "ease": "hold", "to": {"yaw": 1}}]})",
      R"({"segments": [{"ms": 5, "to": {"yaw": 1}, "ease": "cubic"}]})",
      R"({"segments": [{"ms": 5, "to": {"yw": 1}}]})",
      R"({"start": {"yaw": "left"}})",
      R"({"segments": {"ms": 5}})",
      R"({"begin": {}})",
  };
  for (const char* path : bad) {
    // The fragment is set into an otherwise valid script, so a refusal must come from the path.
    const std::string script =
        std::string(R"({"devices": [{"address": "AA:BB:CC:DD:EE:01", "motion": {"path": )") + path + "}}]}";
    auto r = load_sim_script(rt, script);
    EXPECT_FALSE(r) << path;
  }
}

TEST(SimScript, RefusesBadScripts) {
  velmora::rt::VirtualRuntime rt;
  // From top to bottom: text that is not whole JSON, no address, an unreadable address, a misspelt
  // key, a bias with two values instead of three, and a service UUID in short form.
  const char* bad[] = {
      "{",
      R"({"devices": [{"name": "x"}]})",
      R"({"devices": [{"address": "nope"}]})",
      R"({"devices": [{"address": "AA:BB:CC:DD:EE:01", "batery": 380}]})",
      R"({"devices": [{"address": "AA:BB:CC:DD:EE:01", "gyroBias": [1, 2]}]})",
      R"({"devices": [{"address": "AA:BB:CC:DD:EE:01", "services": ["ffe5"]}]})",
  };
  for (const char* s : bad) {
    auto r = load_sim_script(rt, s);
    EXPECT_FALSE(r) << s;
    if (!r) {
      // rfind() with start 0 matches at the beginning or not at all, so this tests for a prefix:
      // errors must say where they come from.
      EXPECT_EQ(r.error().rfind("simulation script: ", 0), 0u) << r.error();
    }
  }
}

TEST(SimScript, DemoStreamsInRealTimeOnTheThreadPool) {
  // The demo path: the default runtime's threads and its real clock.
  auto& rt = velmora::rt::default_runtime();
  auto c = load_sim_script(rt, R"({"devices": [{"address": "AA:BB:CC:DD:EE:01", "name": "WT901"}]})");
  ASSERT_TRUE(c);
  // Runtime and central come in as parameters, because a coroutine keeps those in its own frame,
  // whereas captures stay in the lambda object. The shared_ptr copy holds the central for the
  // whole run.
  auto run = [](velmora::rt::Runtime& rt, std::shared_ptr<SimCentral> c) -> Task<int> {
    auto a = (co_await c->adapters())->front();
    (void)co_await a->start_scan({});
    co_await rt.sleep(std::chrono::milliseconds(20));
    auto p = (co_await a->peripherals())->front();
    (void)co_await p->connect();
    (void)co_await p->discover_services();
    auto got = co_await p->notifications();
    auto s = std::move(got.value());
    (void)co_await p->subscribe(p->characteristics().at(1));
    int n = 0;
    while (n < 10) {
      auto item = co_await s->next();
      if (!item) break;
      ++n;
    }
    (void)co_await p->disconnect();
    co_return n;
  };
  std::promise<int> done;
  auto fut = done.get_future();
  asio::co_spawn(rt.executor(), run(rt, *c), [&](std::exception_ptr e, int n) {
    // An exception becomes -1, so the waiting test fails on the count instead of running into the
    // 10 s limit.
    if (e) n = -1;
    done.set_value(n);
  });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fut.get(), 10);
}

}  // namespace

namespace {

TEST(SimAcceptance, HeadAndChestLinksAtOnceOnTheThreadPool) {
  // Two scripted runs in parallel on the real pool (and under the thread
  // sanitizer in development): one adapter, overlapping scans, two devices.
  auto& rt = velmora::rt::default_runtime();
  auto central = SimCentral::create(rt);
  central->add_adapter();
  auto head = central->add_device({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}, "WT901BLE67");
  auto chest = central->add_device({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02}, "WT901BLE68");
  std::vector<std::future<test::ScenarioReport>> runs;
  for (auto dev : {head, chest}) {
    // Shared, because the completion handler can run after this loop pass has ended and still
    // needs the promise.
    auto out = std::make_shared<std::promise<test::ScenarioReport>>();
    runs.push_back(out->get_future());
    // Both pointers are captured by value, as the callback outlives this loop pass. The central's
    // lock is taken because pool threads work on the same central at the same time; the
    // virtual-time tests do without it.
    auto off = [central, dev] {
      auto lk = central->lock();
      dev->power_off(true);
    };
    asio::co_spawn(rt.executor(), test::run_scenario(rt, *central, dev->id(), off),
                   [out](std::exception_ptr e, test::ScenarioReport r) {
                     if (e) r.failure = "exception";
                     out->set_value(std::move(r));
                   });
  }
  for (auto& f : runs) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto rep = f.get();
    EXPECT_EQ(rep.failure, "");
    EXPECT_GE(rep.motion_frames, 100);
  }
  // Each run sends its two commands to its own device; a mix-up between the links would show as an
  // uneven count.
  EXPECT_EQ(head->writes().size(), 2u);
  EXPECT_EQ(chest->writes().size(), 2u);
}

}  // namespace
