// Status, disconnect and factory reset on the simulated sensor.
#include "imu/Protocol.h"
#include "link_fixture.h"

namespace velmora::imu::testing {
namespace {

using ble::sim::Fault;

// Drives status, disconnect and factory reset through the fixture's helpers on virtual time, then
// compares three things: the JSON answer, the recorded events and the calls that reached the
// simulated device. SetUp adds only the adapter, so a test that needs a connection adds a device
// and connects first. Connecting emits a status of its own, so tests that count events afterwards
// clear the list or note its size first. The table of reset failures builds a separate runtime and
// central for each row.
class ImuCommandsTest : public ImuLinkTest {
 protected:
  void SetUp() override { central->add_adapter(); }
};

TEST_F(ImuCommandsTest, AFreshModuleIsNotConnected) {
  EXPECT_EQ(status_response(status(head)), kIdle);
  EXPECT_EQ(status_response(status(chest)), kIdle);
  // An idle link answers from its own state: the query makes no Bluetooth call.
  EXPECT_TRUE(central->calls().empty());
}

TEST_F(ImuCommandsTest, StatusFollowsTheStoredConnection) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  // Taken after the connect, so its status event lies before this index and is left out of the
  // count at the end.
  const std::size_t emitted = events.size();
  EXPECT_EQ(status_response(status(head)),
            R"({"connected":true,"deviceId":"AA:BB:CC:DD:EE:01","deviceName":"WT901BLE67","batteryPercent":null,"message":null})");
  // The battery request goes out 150 ms after the connect status, so by now the reply is stored.
  // Before it, the answer above has batteryPercent null.
  rt.advance(500ms);
  EXPECT_EQ(status(head).battery_percent, 75);
  EXPECT_EQ(status_response(status(chest)), kIdle);  // the other module is untouched

  // Gone before the stream noticed: reported not connected, still stored.
  d->power_off(false);
  // Id, name and the last battery value come from the stored connection and outlive the lost link.
  // Only connected and message change.
  const char* gone =
      R"({"connected":false,"deviceId":"AA:BB:CC:DD:EE:01","deviceName":"WT901BLE67","batteryPercent":75,"message":"颈部 IMU 当前未连接"})";
  EXPECT_EQ(status_response(status(head)), gone);
  // Asked twice, because the first "not connected" answer must not drop the stored connection.
  EXPECT_EQ(status_response(status(head)), gone);
  EXPECT_TRUE(head.link->value.connection.has_value());
  // The status command never emits.
  std::size_t status_events = 0;
  // Adds each comparison as 0 or 1, starting behind the connect's own event.
  for (std::size_t i = emitted; i < events.size(); ++i) status_events += events[i].name == "zuzu-imu-status";
  EXPECT_EQ(status_events, 1u);  // the battery report only
}

TEST_F(ImuCommandsTest, StatusAtOnceOnlyWhenItNeedsNoWait) {
  // Idle and free: the idle status, as the waiting query answers it.
  ASSERT_TRUE(link_status_at_once(head));
  EXPECT_EQ(status_response(*link_status_at_once(head)), status_response(status(head)));
  {
    // While an operation holds the link: no answer at once.
    auto held = head.link->mutex.try_lock();
    // The guard is released at the end of this inner block. The connect below needs the mutex
    // free, or the fixture's lock checks would fail at its first Bluetooth call.
    ASSERT_TRUE(held.owns_lock());
    EXPECT_FALSE(link_status_at_once(head));
  }
  // Connected: the device is asked, so no answer at once.
  auto d = device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  EXPECT_FALSE(link_status_at_once(head));
  EXPECT_TRUE(link_status_at_once(chest));  // the other module is idle
}

TEST_F(ImuCommandsTest, AStatusQueryThatHangsCountsAsNotConnected) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(chest, id_of(0x01)));
  // A failed connection query is turned into a normal status with connected false, not into an
  // error. The id is still that of the stored connection.
  d->is_connected_error = "timeout";
  auto st = status(chest);
  EXPECT_FALSE(st.connected);
  EXPECT_EQ(st.message, "胸口 IMU 当前未连接");
  EXPECT_EQ(st.device_id, id_of(0x01));
}

TEST_F(ImuCommandsTest, DisconnectEmitsThenAnswersTheIdleStatus) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  // Lets the stream run first; the clear below then leaves only what the disconnect emits.
  rt.advance(300ms);
  events.clear();
  EXPECT_EQ(status_response(disconnect(head)), kIdle);
  // Counts events of every name, so a pose emitted during the disconnect would fail here too.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "zuzu-imu-status");
  EXPECT_EQ(events[0].text, kIdle);
  EXPECT_FALSE(d->connected());
  EXPECT_EQ(calls_of(*d, "unsubscribe").size(), 1u);
  EXPECT_EQ(status_response(status(head)), kIdle);
  // A second disconnect: no Bluetooth call, the same event and answer.
  const auto calls = central->calls().size();
  EXPECT_EQ(status_response(disconnect(head)), kIdle);
  EXPECT_EQ(central->calls().size(), calls);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].text, kIdle);
  // The device stays cached: connecting again needs no scan.
  auto scans = [this] {
    // Kept in one local so that begin and end belong to the same container.
    const auto calls = central->calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == "start_scan"; });
  };
  const auto scans_before = scans();
  ASSERT_TRUE(connect(head, id_of(0x01)));
  EXPECT_EQ(scans(), scans_before);
}

TEST_F(ImuCommandsTest, DisconnectOfAnUnresponsiveDeviceStillAnswers) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(chest, id_of(0x01)));
  d->unsubscribe_fault = Fault::hanging();
  d->disconnect_fault = Fault::hanging();
  events.clear();
  const int64_t t0 = rt.elapsed_ms();
  EXPECT_EQ(status_response(disconnect(chest)), kIdle);
  // Both hanging calls are waited out, which costs 4000 ms in total. The disconnect then still
  // gives the idle answer instead of an error.
  EXPECT_GE(rt.elapsed_ms() - t0, 4000);
  EXPECT_LT(rt.elapsed_ms() - t0, 4100);
  ASSERT_FALSE(events.empty());
  // Only the last event is checked: 4 s pass after the clear, so others may come before it.
  EXPECT_EQ(events.back().name, "thorax-imu-status");
}

TEST_F(ImuCommandsTest, ResetWritesOneCommandAndClosesTheLink) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  // Lets the battery request, a write of its own, go out before the writes are counted. The reset
  // takes at least 450 ms, longer than the 150 ms delay of that request, which could otherwise be
  // counted as a second write.
  rt.advance(500ms);
  const auto writes_before = d->writes().size();
  events.clear();
  const int64_t t0 = rt.elapsed_ms();
  auto answer = reset(head);
  ASSERT_TRUE(answer) << answer.error();
  const char* done =
      R"({"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":"设备配置已清除，请重新搜索并连接"})";
  EXPECT_EQ(status_response(*answer), done);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, done);
  const auto writes = d->writes();
  ASSERT_EQ(writes.size(), writes_before + 1);
  EXPECT_EQ(writes.back().bytes, std::vector<uint8_t>(FACTORY_RESET_COMMAND.begin(), FACTORY_RESET_COMMAND.end()));
  // The simulated write answers without a fault, so these 450 ms are a wait within the reset
  // itself.
  EXPECT_GE(rt.elapsed_ms() - t0, 450);
  EXPECT_FALSE(d->connected());
  EXPECT_EQ(d->model.factory_resets, 1);
  EXPECT_FALSE(head.link->value.connection.has_value());
  // Only the connection is dropped; the cache of scanned devices keeps its entry.
  EXPECT_EQ(head.link->value.devices.size(), 1u);
  // Another second passes without a pose or a second status, so the stream has ended.
  rt.advance(1000ms);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(ImuCommandsTest, ResetWithoutAConnectionFails) {
  auto h = reset(head);
  auto c = reset(chest);
  ASSERT_FALSE(h);
  ASSERT_FALSE(c);
  EXPECT_EQ(h.error(), "颈部 IMU 当前未连接");
  EXPECT_EQ(c.error(), "胸口 IMU 当前未连接");
  EXPECT_TRUE(events.empty());
}

// One row: setup plants the fault once the connection is up, error is the complete expected text,
// and the reset must take between min_ms and max_ms of virtual time, both included.
struct ResetCase {
  const char* what;
  std::function<void(ble::sim::SimDevice&)> setup;
  std::optional<std::string> error;  // nothing: success
  int64_t min_ms, max_ms;
};

// Only a failing write makes the reset fail; a hanging unsubscribe or disconnect just makes it
// slower. In every row the link is closed all the same: one status event, one unsubscribe, one
// disconnect and no stored connection.
TEST_F(ImuCommandsTest, ResetFailuresAndSlowSteps) {
  const std::vector<ResetCase> cases = {
      {"write fails", [](auto& d) { d.write_fault = Fault::failing("Write Not Permitted"); },
       "无法恢复颈部 IMU 出厂配置：Write Not Permitted", 0, 100},
      {"write hangs", [](auto& d) { d.hang_next_write = true; },
       "无法恢复颈部 IMU 出厂配置：" + ble::timeout_text(2000ms), 2000, 2100},
      {"unsubscribe and disconnect hang",
       [](auto& d) {
         // The 450 ms wait of the reset plus 4000 ms for these two calls gives the lower bound of
         // 4450.
         d.unsubscribe_fault = Fault::hanging();
         d.disconnect_fault = Fault::hanging();
       },
       std::nullopt, 4450, 4550},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh clock and central for each row, so that faults and call counts do not carry over.
    rt::VirtualRuntime local_rt;
    auto local_central = ble::sim::SimCentral::create(local_rt);
    local_central->add_adapter();
    auto d = local_central->add_device(address(0x01), "WT901BLE67");
    auto e = sim_env(local_rt, local_central);
    auto h = zuzu_imu::ZuzuImuState::create(e);
    std::vector<std::string> statuses;
    Emitter record = [&](std::string_view name, std::string payload) {
      if (name == "zuzu-imu-status") statuses.push_back(payload);
    };
    ASSERT_TRUE(run_on(local_rt, connect_device(record, h, zuzu_imu::ZuzuImuState::texts(), id_of(0x01))));
    local_rt.advance(500ms);
    c.setup(*d);
    statuses.clear();
    const int64_t t0 = local_rt.elapsed_ms();
    auto answer = run_on(local_rt, reset_device(record, h, zuzu_imu::ZuzuImuState::texts()));
    const int64_t took = local_rt.elapsed_ms() - t0;
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    ASSERT_EQ(statuses.size(), 1u);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
      // dump() adds the quotes and any escapes around the error text and leaves the Chinese
      // characters as they are.
      EXPECT_EQ(statuses[0], R"({"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":)" +
                                 Json(*c.error).dump() + "}");
    } else {
      ASSERT_TRUE(answer) << answer.error();
    }
    EXPECT_FALSE(h.link->value.connection.has_value());
    EXPECT_EQ(calls_of(*d, "unsubscribe").size(), 1u);
    EXPECT_EQ(calls_of(*d, "disconnect").size(), 1u);
  }
}

TEST_F(ImuCommandsTest, ASecondResetWhileTheFirstRunsFindsNoConnection) {
  device(0x01);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  auto first = start(reset_device(emit, head, zuzu_imu::ZuzuImuState::texts()));
  // Both resets are started before either is finished. The second finds the slot empty and fails
  // with the same text as a reset without a connection, while the first still succeeds.
  auto second = start(reset_device(emit, head, zuzu_imu::ZuzuImuState::texts()));
  rt.finish(second);
  rt.finish(first);
  auto second_answer = *second.get();
  auto first_answer = *first.get();
  ASSERT_FALSE(second_answer);
  EXPECT_EQ(second_answer.error(), "颈部 IMU 当前未连接");
  EXPECT_TRUE(first_answer);
}

}  // namespace
}  // namespace velmora::imu::testing
