// Connect and configure on the simulated sensor.
#include "imu/Protocol.h"
#include "link_fixture.h"

namespace velmora::imu::testing {
namespace {

using ble::sim::Fault;
using ble::sim::GattService;

// Runs connect against the simulated sensor and compares the calls and writes it received with the
// events emitted. A connect looks the device up in the cache or by a targeted scan, ends the
// previous connection, connects, discovers the services, subscribes, sends six configuration
// writes and then emits its status; the battery request follows later. The failure table breaks
// these steps one by one. Other tests cover repeated and overlapping connects, and the held
// devices that head and chest share through one LinkEnv, which keep a sensor from serving both.
std::vector<uint8_t> bytes(const Command& c) { return {c.begin(), c.end()}; }

// Builds a simulated characteristic from 16-bit UUIDs. props is the GATT property bit mask; the
// tests combine 0x02 read, 0x04 write without response, 0x08 write with response and 0x10 notify,
// so 0x0C allows both kinds of write.
ble::Characteristic characteristic(uint16_t uuid, uint16_t service, uint8_t props) {
  return ble::Characteristic{ble::Uuid::from16(uuid), ble::Uuid::from16(service), props, {}};
}

// The exact text of a status right after a connect. batteryPercent is null because the battery is
// asked for only after this status. The name is inserted without escaping, so it must not contain
// quotes or backslashes.
std::string connected_status(uint8_t last, std::string_view name = "WT901BLE67") {
  return std::string(R"({"connected":true,"deviceId":")") + id_of(last) + R"(","deviceName":")" + std::string(name) +
         R"(","batteryPercent":null,"message":null})";
}

class ImuConnectTest : public ImuLinkTest {
 protected:
  void SetUp() override { central->add_adapter(); }
};

TEST_F(ImuConnectTest, ConfiguresTheModuleAndStartsItsStream) {
  auto d = device(0x01);
  // Fills the head's cache, so the connect below needs no targeted scan.
  ASSERT_TRUE(scan(head));
  const auto scan_calls = calls_of(*d, "connect").size();
  // Scanning alone must not open a link to the device.
  EXPECT_EQ(scan_calls, 0u);

  auto answer = connect(head, id_of(0x01));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(status_response(*answer), connected_status(0x01));
  auto statuses = named("zuzu-imu-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].text, connected_status(0x01));
  EXPECT_TRUE(named("thorax-imu-status").empty());

  // Six configuration writes, 80 ms apart, without response (FFE9 has 0x04).
  const auto writes = d->writes();
  // Exactly six at this point: the battery request is sent later and becomes the seventh.
  ASSERT_EQ(writes.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(writes[i].bytes, bytes(TRACKING_MODE_COMMANDS[i])) << i;
    EXPECT_EQ(writes[i].type, ble::WriteType::WithoutResponse) << i;
    EXPECT_EQ(writes[i].uuid, ble::Uuid::from16(0xFFE9));
    if (i > 0) {
      EXPECT_GE(writes[i].t_ms - writes[i - 1].t_ms, 80) << i;
    }
  }
  // The pause also follows the last write, before the status is emitted.
  EXPECT_GE(statuses[0].t_ms - writes[5].t_ms, 80);

  // The battery request follows 150 ms later; the reply becomes a status.
  rt.advance(1000ms);
  const auto later = d->writes();
  ASSERT_EQ(later.size(), 7u);
  EXPECT_EQ(later[6].bytes, bytes(BATTERY_READ_COMMAND));
  EXPECT_EQ(later[6].type, ble::WriteType::WithoutResponse);
  EXPECT_GE(later[6].t_ms - statuses[0].t_ms, 150);
  statuses = named("zuzu-imu-status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].text, std::string(R"({"connected":true,"deviceId":")") + id_of(0x01) +
                                  R"(","deviceName":"WT901BLE67","batteryPercent":75,"message":null})");
  EXPECT_EQ(status(head).battery_percent, 75);
  const auto poses = named("zuzu-imu-pose");
  ASSERT_GT(poses.size(), 50u);
  // Numbering starts at 1 for a new connection. Poses that follow the battery reply carry its
  // value, as the last one shows.
  EXPECT_EQ(poses.front().json()["sequence"], 1);
  EXPECT_EQ(poses.back().json()["batteryPercent"], 75);
  EXPECT_TRUE(named("thorax-imu-pose").empty());
}

TEST_F(ImuConnectTest, AnUncachedDeviceIsFoundByATargetedScan) {
  auto d = device(0x01);
  d->appear_after = 1500ms;
  auto answer = connect(chest, id_of(0x01));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(status_response(*answer), connected_status(0x01));
  EXPECT_EQ(named("thorax-imu-status").size(), 1u);
  // The targeted scan also stores the device in the cache, so a later connect finds it there.
  EXPECT_EQ(chest.link->value.devices.count(id_of(0x01)), 1u);
  // The targeted scan stopped in the first pass that listed the device
  // (passes every 200 ms; listed from 1500 ms on), not 600 ms later.
  std::size_t passes = 0, stops = 0;
  for (const auto& c : central->calls()) {
    passes += c.op == "peripherals";
    stops += c.op == "stop_scan";
  }
  // The seventh pass ends at 1400 ms, before the device is listed, and the eighth at 1600 ms, so
  // the eighth is the first to see it.
  EXPECT_EQ(passes, 8u);
  EXPECT_EQ(stops, 1u);
}

TEST_F(ImuConnectTest, AnIdNoScanSawIsNotFoundAndKeepsTheConnection) {
  device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(1000ms);  // past the battery report
  events.clear();
  // An unknown address, the connected device's own id in lower case, and an empty id. Ids are
  // compared exactly, so the second is not found either, although the device is present.
  for (std::string id : {std::string("AA:BB:CC:DD:EE:99"), std::string("aa:bb:cc:dd:ee:01"), std::string()}) {
    const int64_t t0 = rt.elapsed_ms();
    auto answer = connect(head, id);
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), "没有找到这台颈部 IMU，请确认设备已开机");
    // Each miss costs the full 8 s scan.
    EXPECT_GE(rt.elapsed_ms() - t0, 8000) << id;
  }
  auto chest_answer = connect(chest, "AA:BB:CC:DD:EE:99");
  ASSERT_FALSE(chest_answer);
  EXPECT_EQ(chest_answer.error(), "没有找到这台胸口 IMU，请确认设备已开机");
  // The lookup comes before the old connection is ended, so a miss emits no status and leaves the
  // head connected.
  EXPECT_TRUE(named("zuzu-imu-status").empty());
  EXPECT_TRUE(status(head).connected);
  EXPECT_FALSE(named("zuzu-imu-pose").empty());  // the old stream kept running
}

// One row of the failure table: setup changes the target device before the connect, and text is
// the complete expected error. A first write that hangs leaves the write count at 0.
struct ConnectFailure {
  const char* what;
  std::function<void(ble::sim::SimDevice&)> setup;
  std::string text;
  bool disconnects;      // the link came up and is ended again
  std::size_t writes;    // configuration writes attempted
};

// The rows follow the order of the connect steps. Whichever step fails, no status is emitted and
// the slot stays empty.
TEST_F(ImuConnectTest, FailuresAnswerTheirTextsAndLeaveNoConnection) {
  const std::vector<ConnectFailure> cases = {
      {"connect fails", [](auto& d) { d.connect_fault = Fault::failing("Page Timeout"); },
       "无法连接 WT901BLE67：Page Timeout", false, 0},
      {"connect hangs", [](auto& d) { d.connect_fault = Fault::hanging(); },
       "无法连接 WT901BLE67：" + ble::timeout_text(8000ms), false, 0},
      {"discovery fails", [](auto& d) { d.discover_fault = Fault::failing("gone"); },
       "无法读取 WT901BLE67 的姿态服务：gone", true, 0},
      {"discovery hangs", [](auto& d) { d.discover_fault = Fault::hanging(); },
       "无法读取 WT901BLE67 的姿态服务：" + ble::timeout_text(10000ms), true, 0},
      {"no command characteristic",
       [](auto& d) { d.gatt = {GattService{ble::Uuid::from16(0xFFE5), {characteristic(0xFFE4, 0xFFE5, 0x10)}}}; },
       "设备缺少姿态指令特征 FFE9", true, 0},
      {"notification characteristic without notify",
       [](auto& d) {
         // The command characteristic is usable, but FFE4 carries only the read bit. A
         // notification characteristic that cannot notify counts as missing.
         d.gatt = {GattService{ble::Uuid::from16(0xFFE5),
                               {characteristic(0xFFE9, 0xFFE5, 0x0C), characteristic(0xFFE4, 0xFFE5, 0x02)}}};
       },
       "设备缺少姿态通知特征 FFE4", true, 0},
      {"subscribe fails", [](auto& d) { d.subscribe_fault = Fault::failing("Not permitted"); },
       "无法订阅颈部 IMU 姿态数据：Not permitted", true, 0},
      {"subscribe hangs", [](auto& d) { d.subscribe_fault = Fault::hanging(); },
       "无法订阅颈部 IMU 姿态数据：" + ble::timeout_text(5000ms), true, 0},
      {"fourth write fails", [](auto& d) { d.fail_write[4] = "Write failed"; },
       "无法设置颈部 IMU 追踪模式：Write failed", true, 4},
      {"a write hangs", [](auto& d) { d.hang_next_write = true; },
       "无法设置颈部 IMU 追踪模式：" + ble::timeout_text(2000ms), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rt::VirtualRuntime local_rt;
    auto local_central = ble::sim::SimCentral::create(local_rt);
    local_central->add_adapter();
    // Connected first in each row, to show what becomes of an existing connection when the next
    // connect fails.
    auto previous = local_central->add_device(address(0x02), "WT901 previous");
    auto target = local_central->add_device(address(0x01), "WT901BLE67");
    c.setup(*target);
    auto e = sim_env(local_rt, local_central);
    auto h = zuzu_imu::ZuzuImuState::create(e);
    std::vector<std::string> statuses;
    Emitter record = [&](std::string_view name, std::string payload) {
      if (name == "zuzu-imu-status") statuses.push_back(payload);
    };
    ASSERT_TRUE(run_on(local_rt, connect_device(record, h, zuzu_imu::ZuzuImuState::texts(), id_of(0x02))));
    // Puts the target into the cache, so the connect gets past the lookup and reaches the step
    // under test.
    ASSERT_TRUE(run_on(local_rt, scan_devices(h, zuzu_imu::ZuzuImuState::texts())));
    statuses.clear();

    auto answer = run_on(local_rt, connect_device(record, h, zuzu_imu::ZuzuImuState::texts(), id_of(0x01)));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
    // Ending the previous connection emits nothing either, so the failure is reported through the
    // answer alone.
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(h.link->value.connection.has_value());
    EXPECT_EQ(status_response(local_rt.run(link_status(h, zuzu_imu::ZuzuImuState::texts()))), kIdle);
    EXPECT_FALSE(previous->connected());  // retired before the attempt, not restored
    EXPECT_EQ(target->writes().size(), c.writes);
    EXPECT_EQ(target->connected(), false);
    std::size_t disconnects = 0;
    for (const auto& call : target->calls()) disconnects += call.op == "disconnect";
    // When the connect call itself fails there is no link to end, hence 0. From discovery on, the
    // link is up and must be closed exactly once.
    EXPECT_EQ(disconnects, c.disconnects ? 1u : 0u);
    // Well beyond the 150 ms after which a successful connect would ask for the battery.
    local_rt.advance(2000ms);
    EXPECT_TRUE(statuses.empty());  // no task was started
  }
}

TEST_F(ImuConnectTest, ASensorTheStackReportsConnectedIsNotConnectedAgain) {
  auto d = device(0x01);
  ASSERT_TRUE(scan(head));
  // The stack already reports a link before the module connects. The connect call is then skipped,
  // but the six configuration writes are still sent in full.
  d->set_connected(true);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  EXPECT_TRUE(calls_of(*d, "connect").empty());
  EXPECT_EQ(d->writes().size(), 6u);
}

TEST_F(ImuConnectTest, ACommandCharacteristicWithoutTheBitIsWrittenWithResponse) {
  auto d = device(0x01);
  // FFE5 is not the first service, and FFE4 occurs twice, first with read only and then with
  // notify. The search has to go past the first UUID match, or no pose would arrive. FFE9 has only
  // the 0x08 bit, which forces writes with response.
  d->gatt = {GattService{ble::Uuid::from16(0x1800), {characteristic(0x2A00, 0x1800, 0x02)}},
             GattService{ble::Uuid::from16(0xFFE5),
                         {characteristic(0xFFE9, 0xFFE5, 0x08), characteristic(0xFFE4, 0xFFE5, 0x02),
                          characteristic(0xFFE4, 0xFFE5, 0x10)}}};
  ASSERT_TRUE(connect(head, id_of(0x01)));
  for (const auto& w : d->writes()) EXPECT_EQ(w.type, ble::WriteType::WithResponse);
  rt.advance(500ms);
  EXPECT_FALSE(named("zuzu-imu-pose").empty());  // subscribed to the FFE4 that notifies
}

TEST_F(ImuConnectTest, ReconnectingTheCurrentDeviceRunsTheWholeCycle) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(500ms);
  // Marks where the second connect begins, so that poses of the first stream are left out below.
  const std::size_t before = events.size();
  ASSERT_TRUE(connect(head, id_of(0x01)));
  // Connecting to the device already in use is no shortcut: its link is closed once and built
  // again.
  EXPECT_EQ(calls_of(*d, "disconnect").size(), 1u);
  EXPECT_EQ(d->writes().size(), 6u + 1u + 6u);  // configuration, battery, configuration
  rt.advance(500ms);
  auto poses = named_since("zuzu-imu-pose", before);
  ASSERT_FALSE(poses.empty());
  // The first pose after the mark has number 1, so the old stream emitted nothing once the second
  // connect had begun.
  EXPECT_EQ(poses.front().json()["sequence"], 1);
  // Each number must be one more than the last. A second stream running alongside would break the
  // sequence.
  for (std::size_t i = 1; i < poses.size(); ++i)
    EXPECT_EQ(poses[i].json()["sequence"].get<int>(), poses[i - 1].json()["sequence"].get<int>() + 1);
  EXPECT_TRUE(named("zuzu-imu-status").back().json()["connected"]);
}

TEST_F(ImuConnectTest, OverlappingConnectsLeaveOneStreamingConnection) {
  auto a = device(0x01, "WT901 a");
  auto b = device(0x02, "WT901 b");
  ASSERT_TRUE(scan(head));
  // Both connects are started before either is finished, so they compete for the same module.
  auto first = start(connect_device(emit, head, zuzu_imu::ZuzuImuState::texts(), id_of(0x01)));
  auto second = start(connect_device(emit, head, zuzu_imu::ZuzuImuState::texts(), id_of(0x02)));
  rt.finish(first);
  rt.finish(second);
  auto first_answer = *first.get();
  auto second_answer = *second.get();
  ASSERT_TRUE(first_answer);
  ASSERT_TRUE(second_answer);
  // The second connect began only after the first had finished, and retired it.
  const auto a_writes = a->writes();
  ASSERT_FALSE(a_writes.empty());
  // Equal times are allowed, since virtual time need not move between the two connects.
  EXPECT_GE(b->writes().front().t_ms, a_writes[5].t_ms);
  EXPECT_FALSE(a->connected());
  EXPECT_TRUE(b->connected());
  const std::size_t before = events.size();
  const uint64_t a_frames = a->frames_sent();
  rt.advance(1000ms);
  // The sensor itself has stopped sending, so the first stream was really ended and not merely
  // ignored.
  EXPECT_EQ(a->frames_sent(), a_frames);
  auto poses = named_since("zuzu-imu-pose", before);
  ASSERT_FALSE(poses.empty());
  for (std::size_t i = 1; i < poses.size(); ++i)
    EXPECT_EQ(poses[i].json()["sequence"].get<int>(), poses[i - 1].json()["sequence"].get<int>() + 1);
  auto st = status(head);
  EXPECT_EQ(st.device_id, id_of(0x02));
  EXPECT_TRUE(st.connected);
  // Replacing the first connection must not emit a "not connected" status in between.
  for (const auto& e : named("zuzu-imu-status")) EXPECT_TRUE(e.json()["connected"]) << e.text;
}

TEST_F(ImuConnectTest, OneSensorCannotBeHeadAndChestAtOnce) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(300ms);
  // Noted so that the refusal can be shown to come before any call to the device, which leaves the
  // head's stream undisturbed.
  const auto calls_before = d->calls().size();
  const std::size_t before = events.size();

  auto refused = connect(chest, id_of(0x01));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "这台设备正作为颈部 IMU 使用");
  EXPECT_EQ(d->calls().size(), calls_before);
  EXPECT_TRUE(named_since("thorax-imu-status", before).empty());
  EXPECT_EQ(status_response(status(chest)), kIdle);
  EXPECT_TRUE(status(head).connected);

  // Released where the head slot empties; then the chest may take it.
  disconnect(head);
  auto taken = connect(chest, id_of(0x01));
  ASSERT_TRUE(taken) << taken.error();
  // The refusal works in both directions, because the two modules share one record of held
  // devices.
  auto refused_head = connect(head, id_of(0x01));
  ASSERT_FALSE(refused_head);
  EXPECT_EQ(refused_head.error(), "这台设备正作为胸口 IMU 使用");
  EXPECT_TRUE(status(chest).connected);
}

TEST_F(ImuConnectTest, AHeldDeviceIsReleasedWhenItsLinkIsLost) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(200ms);
  d->power_off(true);
  // Gives the stream time to notice the loss. It then empties the head slot and gives up its hold
  // on the device without a disconnect command.
  rt.advance(500ms);
  EXPECT_FALSE(head.link->value.connection.has_value());
  // The device has to be reachable again, or the chest's connect would fail for another reason.
  d->power_on();
  auto taken = connect(chest, id_of(0x01));
  EXPECT_TRUE(taken) << taken.error();
}

TEST_F(ImuConnectTest, StatusAndDisconnectAreNotHeldUpByAConnect) {
  auto d = device(0x01);
  ASSERT_TRUE(scan(head));
  // Slow but successful: 5000 ms stays below the 8000 ms limit for the connect call.
  d->connect_fault = Fault::ok(5000ms);
  auto pending = start(connect_device(emit, head, zuzu_imu::ZuzuImuState::texts(), id_of(0x01)));
  // Moves into the middle of the slow connect.
  rt.advance(100ms);
  auto st = rt.start(link_status(head, zuzu_imu::ZuzuImuState::texts()));
  auto dc = rt.start(disconnect_device(emit, head, zuzu_imu::ZuzuImuState::texts()));
  // Checked without advancing the clock, so neither command waited for the pending connect. The
  // status is idle because no connection is stored yet.
  EXPECT_TRUE(st.done());
  EXPECT_TRUE(dc.done());
  EXPECT_EQ(status_response(st.get()), kIdle);
  rt.finish(pending);
  // The disconnect found nothing to end and does not cancel the connect that is under way.
  EXPECT_TRUE(*pending.get());
}

}  // namespace
}  // namespace velmora::imu::testing
