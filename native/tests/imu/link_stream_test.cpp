// The pose stream, the battery request and a lost link on the simulated sensor.
#include "link_fixture.h"

namespace velmora::imu::testing {
namespace {

using ble::sim::Fault;

class ImuStreamTest : public ImuLinkTest {
 protected:
  // Takes the place of the base class's SetUp without calling it, so central must already exist
  // when this runs.
  void SetUp() override { central->add_adapter(); }

  // gtest's fatal ASSERT macros need a void function, so a failed connect is only recorded here
  // and the device is returned all the same.
  std::shared_ptr<ble::sim::SimDevice> connected_device(uint8_t last = 0x01) {
    auto d = device(last);
    auto answer = connect(head, id_of(last));
    EXPECT_TRUE(answer) << answer.error();
    return d;
  }

  std::vector<Json> poses_since(std::size_t from) const {
    std::vector<Json> out;
    for (const auto& e : named_since("zuzu-imu-pose", from)) out.push_back(e.json());
    return out;
  }
};

TEST_F(ImuStreamTest, PosesCarryConsecutiveSequencesAndTenMillisecondTimes) {
  auto d = device(0x01);
  d->packaging.frames_per_notification = 3;
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(1000ms);
  const auto poses = named("zuzu-imu-pose");
  ASSERT_GE(poses.size(), 60u);
  // The newest frame of the first notification carries the wall time at which
  // it arrived; the two before it 10 and 20 ms less.
  const Json p0 = poses[0].json(), p2 = poses[2].json();
  // An event's t_ms counts from the start of the virtual clock, so adding the wall start gives the
  // arrival time. For a first batch arriving at t_ms 200, poses[2] reads start + 200 and poses[0]
  // start + 180.
  EXPECT_EQ(p2["timestampMs"].get<int64_t>(), rt::VirtualRuntime::kDefaultWallStartMs + poses[2].t_ms);
  EXPECT_EQ(p0["timestampMs"].get<int64_t>(), p2["timestampMs"].get<int64_t>() - 20);
  // Neighbours are compared across batch borders too: poses[3] comes from the next notification,
  // yet must follow poses[2] by one sequence number and 10 ms.
  for (std::size_t i = 1; i < poses.size(); ++i) {
    const Json a = poses[i - 1].json(), b = poses[i].json();
    EXPECT_EQ(b["sequence"].get<int>(), a["sequence"].get<int>() + 1);
    EXPECT_EQ(b["timestampMs"].get<int64_t>(), a["timestampMs"].get<int64_t>() + 10);
  }
  EXPECT_EQ(p0["sequence"], 1);
  EXPECT_EQ(p0["source"], "euler");
  EXPECT_TRUE(p0["quaternion"].is_null());
  EXPECT_TRUE(p0["orientationTimestampMs"].is_null());
  EXPECT_TRUE(p0["magneticField"].is_null());
  EXPECT_TRUE(p0["batteryPercent"].is_null());
  // Every key, in order.
  std::vector<std::string> keys;
  for (auto it = p0.begin(); it != p0.end(); ++it) keys.push_back(it.key());
  // Order is checked on the raw text, since a parsed Json may order its keys differently. A
  // missing key makes find return npos, the largest value, which fails where that key stands on
  // the left; a missing "source" is left to the count below.
  const std::string text = poses[0].text;
  EXPECT_LT(text.find("\"sequence\""), text.find("\"timestampMs\""));
  EXPECT_LT(text.find("\"timestampMs\""), text.find("\"quaternion\""));
  EXPECT_LT(text.find("\"quaternion\""), text.find("\"orientationTimestampMs\""));
  EXPECT_LT(text.find("\"orientationTimestampMs\""), text.find("\"angles\""));
  EXPECT_LT(text.find("\"angles\""), text.find("\"angularVelocity\""));
  EXPECT_LT(text.find("\"angularVelocity\""), text.find("\"acceleration\""));
  EXPECT_LT(text.find("\"acceleration\""), text.find("\"magneticField\""));
  EXPECT_LT(text.find("\"magneticField\""), text.find("\"batteryPercent\""));
  EXPECT_LT(text.find("\"batteryPercent\""), text.find("\"source\""));
  EXPECT_EQ(keys.size(), 10u);
}

TEST_F(ImuStreamTest, PosesFollowTheHeadAndAttachRegisterReplies) {
  auto d = device(0x01);
  // A reply attaches to poses for 350 ms (quaternion) or 500 ms (magnetic field) after it arrives,
  // so both must come often enough for the last pose to carry them.
  d->packaging.quaternion_every = 1;
  d->packaging.magnetic_every = 1;
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(300ms);
  // Only the change of yaw is compared, so the value before the turn is kept. The plain difference
  // holds while the yaws do not cross the 180 degree wrap: from 170 to -160 it would read 330.
  const double neutral_yaw = named("zuzu-imu-pose").back().json()["angles"]["yaw"].get<double>();
  d->set_head_pose({30, 0, 0});
  rt.advance(300ms);
  const auto poses = named("zuzu-imu-pose");
  ASSERT_GE(poses.size(), 3u);
  const Json last = poses.back().json();
  EXPECT_EQ(last["source"], "quaternion");
  EXPECT_TRUE(last["quaternion"].is_object());
  EXPECT_TRUE(last["orientationTimestampMs"].is_number_unsigned());
  EXPECT_TRUE(last["magneticField"].is_object());
  // The sensor's yaw follows the turn of the head (its sign is the mount's).
  EXPECT_NEAR(std::abs(last["angles"]["yaw"].get<double>() - neutral_yaw), 30.0, 0.1);
}

TEST_F(ImuStreamTest, JunkSplitsAndOtherCharacteristicsAreSkipped) {
  auto d = device(0x01);
  // The cut falls inside a 20-byte frame, so the decoder has to hold one part until the other
  // comes.
  d->packaging.split_at = 11;
  d->packaging.junk_prefix = {0x01, 0x02};
  d->packaging.unknown_type_every = 4;
  d->packaging.other_uuid_every = 3;
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(1000ms);
  const auto poses = named("zuzu-imu-pose");
  ASSERT_GE(poses.size(), 20u);
  // Sequence numbers count decoded poses, not received frames, so whatever is skipped leaves no
  // gap.
  for (std::size_t i = 1; i < poses.size(); ++i)
    EXPECT_EQ(poses[i].json()["sequence"].get<int>(), poses[i - 1].json()["sequence"].get<int>() + 1);
  EXPECT_LT(poses.size(), d->frames_sent());
}

TEST_F(ImuStreamTest, BatteryRepliesBelowTheTableAreIgnored) {
  auto d = device(0x01);
  // 319 is the highest word without a percentage; 320 would already read as 0 percent.
  d->model.set_battery_word(319);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(1000ms);
  EXPECT_EQ(named("zuzu-imu-status").size(), 1u);  // only the connect's
  EXPECT_TRUE(named("zuzu-imu-pose").back().json()["batteryPercent"].is_null());
  EXPECT_FALSE(status(head).battery_percent);
}

TEST_F(ImuStreamTest, AFailedBatteryWriteIsIgnored) {
  auto d = device(0x01);
  // The failed write must add no status to the connect's own and must not stop the poses.
  d->fail_battery_read = "busy";
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(1000ms);
  EXPECT_EQ(named("zuzu-imu-status").size(), 1u);
  EXPECT_FALSE(named("zuzu-imu-pose").empty());
}

// One way of disturbing a running link: what labels the trace, lose acts on the device, and lost
// says whether the module must give the connection up within the second that follows.
struct Loss {
  const char* what;
  std::function<void(ble::sim::SimDevice&)> lose;
  bool lost;
};

TEST_F(ImuStreamTest, ALostLinkClearsTheSlotAndPausesTraining) {
  const std::vector<Loss> cases = {
      {"power off, streams end", [](auto& d) { d.power_off(true); }, true},
      {"power off, streams stay open", [](auto& d) { d.power_off(false); }, true},
      {"streams end while connected", [](auto& d) { d.end_streams(); }, true},
      {"connected query fails", [](auto& d) {
         // Paired with a stall, as in the last case. There silence alone, with the query still
         // answering, keeps the link; here the failed query turns the same silence into a loss.
         d.is_connected_error = "org.bluez.Error.Failed";
         d.stall();
       }, true},
      {"silent stall", [](auto& d) { d.stall(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own clock, central and module state. local_rt is declared first and so
    // destroyed last, after the objects created with it.
    rt::VirtualRuntime local_rt;
    auto local_central = ble::sim::SimCentral::create(local_rt);
    local_central->add_adapter();
    auto d = local_central->add_device(address(0x01), "WT901BLE67");
    auto e = sim_env(local_rt, local_central);
    auto h = zuzu_imu::ZuzuImuState::create(e);
    std::vector<std::pair<std::string, std::string>> out;
    Emitter record = [&](std::string_view name, std::string payload) { out.emplace_back(name, payload); };
    ASSERT_TRUE(run_on(local_rt, connect_device(record, h, zuzu_imu::ZuzuImuState::texts(), id_of(0x01))));
    local_rt.advance(500ms);
    c.lose(*d);
    // Taken after the loss, so the poses of the first 500 ms are left out of the count.
    const std::size_t before = out.size();
    local_rt.advance(1000ms);
    std::vector<std::string> statuses;
    std::size_t poses_after = 0;
    for (std::size_t i = before; i < out.size(); ++i) {
      if (out[i].first == "zuzu-imu-status") statuses.push_back(out[i].second);
      if (out[i].first == "zuzu-imu-pose") ++poses_after;
    }
    if (c.lost) {
      ASSERT_EQ(statuses.size(), 1u);
      EXPECT_EQ(statuses[0],
                R"({"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":"颈部 IMU 连接已断开，训练已暂停"})");
      EXPECT_FALSE(h.link->value.connection.has_value());
    } else {
      EXPECT_TRUE(statuses.empty());
      EXPECT_TRUE(h.link->value.connection.has_value());
    }
    // Holds for the stalled link as well: it stays connected but has nothing to deliver.
    EXPECT_EQ(poses_after, 0u);
    EXPECT_EQ(h.link->value.devices.size(), 1u);  // the cache keeps the device
  }
}

TEST_F(ImuStreamTest, TheChestStreamUsesItsOwnEventsAndTexts) {
  auto d = device(0x01);
  ASSERT_TRUE(connect(chest, id_of(0x01)));
  rt.advance(300ms);
  d->power_off(true);
  rt.advance(500ms);
  EXPECT_TRUE(named("zuzu-imu-pose").empty());
  EXPECT_FALSE(named("thorax-imu-pose").empty());
  EXPECT_EQ(named("thorax-imu-status").back().json()["message"], "胸口 IMU 连接已断开，训练已暂停");
}

TEST_F(ImuStreamTest, AStreamThatCannotBeObtainedEndsTheConnection) {
  auto d = device(0x01);
  // Connecting does not depend on the stream: connect still succeeds and reports connected, and
  // the failure to get notifications then arrives as a second status with its own message.
  d->notifications_error = "Not connected";
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(3000ms);
  const auto statuses = named("zuzu-imu-status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_TRUE(statuses[0].json()["connected"]);
  EXPECT_EQ(statuses[1].text,
            R"({"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":"无法接收颈部 IMU 数据"})");
  EXPECT_FALSE(head.link->value.connection.has_value());
  // Giving up also undoes the connection on the device, each step exactly once.
  EXPECT_EQ(calls_of(*d, "unsubscribe").size(), 1u);
  EXPECT_EQ(calls_of(*d, "disconnect").size(), 1u);
  EXPECT_TRUE(named("zuzu-imu-pose").empty());
  // The device is free for the chest module again.
  d->notifications_error.reset();
  EXPECT_TRUE(connect(chest, id_of(0x01)));
}

TEST_F(ImuStreamTest, ARetiredStreamEmitsNothing) {
  auto d = connected_device();
  rt.advance(500ms);
  disconnect(head);
  // Counted after the disconnect's own idle status, which must still be the last event two seconds
  // later.
  const std::size_t after = events.size();
  rt.advance(2000ms);
  EXPECT_EQ(events.size(), after);
  EXPECT_EQ(events.back().text, kIdle);
}

TEST_F(ImuStreamTest, ABatteryReplyOfARetiredConnectionIsNotReported) {
  auto d = device(0x01);
  d->reply_latency = 500ms;  // the reply arrives after the disconnect
  auto b = device(0x02);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(200ms);  // battery read written at 150 ms
  // The first device's reply is due at about 650 ms, when the head already holds the second
  // device. A battery status with the first id would mean that the late reply was accepted.
  ASSERT_TRUE(connect(head, id_of(0x02)));
  rt.advance(2000ms);
  for (const auto& e : named("zuzu-imu-status"))
    if (e.json()["batteryPercent"].is_number()) {
      EXPECT_EQ(e.json()["deviceId"], id_of(0x02)) << e.text;
    }
}

// A peripheral whose notification waits throw now and then, as a stack's
// wait can when it is torn down under it.
class ThrowingStream final : public ble::NotificationStream {
 public:
  // every is the divisor in next() and must be at least 1: with 5 the calls 5, 10, 15 throw, with
  // 1 each call does.
  ThrowingStream(std::unique_ptr<ble::NotificationStream> inner, int every) : inner_(std::move(inner)), every_(every) {}
  rt::Task<std::optional<ble::Notification>> next() override {
    // Thrown before the inner stream is asked, so a failed wait consumes no notification and the
    // sequence numbers can stay consecutive.
    if (++calls_ % every_ == 0) throw std::system_error(asio::error::operation_aborted);
    return inner_->next();
  }

 private:
  std::unique_ptr<ble::NotificationStream> inner_;
  int every_;
  int calls_ = 0;
};

// Passes calls on to the wrapped peripheral unchanged, except that the stream it obtains comes
// back inside a ThrowingStream. Connecting and discovery therefore behave as usual and only the
// waits fail.
class ThrowingPeripheral final : public ble::Peripheral {
 public:
  ThrowingPeripheral(std::shared_ptr<ble::Peripheral> inner, int every = 5) : inner_(std::move(inner)), every_(every) {}
  ble::Address address() const override { return inner_->address(); }
  rt::Task<Result<std::optional<ble::PeripheralProperties>>> properties() override { return inner_->properties(); }
  rt::Task<Result<bool>> is_connected() override { return inner_->is_connected(); }
  rt::Task<Result<void>> connect() override { return inner_->connect(); }
  rt::Task<Result<void>> disconnect() override { return inner_->disconnect(); }
  rt::Task<Result<void>> discover_services() override { return inner_->discover_services(); }
  std::vector<ble::Characteristic> characteristics() const override { return inner_->characteristics(); }
  rt::Task<Result<void>> subscribe(const ble::Characteristic& c) override { return inner_->subscribe(c); }
  rt::Task<Result<void>> unsubscribe(const ble::Characteristic& c) override { return inner_->unsubscribe(c); }
  rt::Task<Result<void>> write(const ble::Characteristic& c, std::vector<uint8_t> v, ble::WriteType t) override {
    return inner_->write(c, std::move(v), t);
  }
  rt::Task<Result<std::unique_ptr<ble::NotificationStream>>> notifications() override {
    auto inner = co_await inner_->notifications();
    if (!inner) co_return make_error(inner.error());
    co_return std::unique_ptr<ble::NotificationStream>(std::make_unique<ThrowingStream>(std::move(*inner), every_));
  }

 private:
  std::shared_ptr<ble::Peripheral> inner_;
  int every_;
};

TEST_F(ImuStreamTest, AWaitThatThrowsDoesNotEndTheStream) {
  device(0x01);
  // The scan fills the cache from which connect takes its peripheral, so the wrapper has to go in
  // between the two. It shares ownership of the original, which the cache entry then no longer
  // holds itself.
  ASSERT_TRUE(scan(head));
  auto& cached = head.link->value.devices.at(id_of(0x01));
  cached.peripheral = std::make_shared<ThrowingPeripheral>(cached.peripheral);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(1000ms);
  const auto poses = named("zuzu-imu-pose");
  // Every fifth wait throws. If each throw cost a notification, about 80 poses would be left.
  EXPECT_GT(poses.size(), 90u);  // about 100 frames a second
  for (std::size_t i = 1; i < poses.size(); ++i)
    EXPECT_EQ(poses[i].json()["sequence"].get<int>(), poses[i - 1].json()["sequence"].get<int>() + 1);
  EXPECT_TRUE(head.link->value.connection.has_value());
}

TEST_F(ImuStreamTest, AStreamWhoseWaitsKeepFailingIsALostLink) {
  device(0x01);
  ASSERT_TRUE(scan(head));
  auto& cached = head.link->value.devices.at(id_of(0x01));
  // With 1 no wait reaches the inner stream, so no pose can appear. Unlike a single failure
  // followed by a good wait, an unbroken run of them must clear the slot.
  cached.peripheral = std::make_shared<ThrowingPeripheral>(cached.peripheral, 1);
  ASSERT_TRUE(connect(head, id_of(0x01)));
  rt.advance(1000ms);
  EXPECT_TRUE(named("zuzu-imu-pose").empty());
  EXPECT_EQ(named("zuzu-imu-status").back().json()["message"], "颈部 IMU 连接已断开，训练已暂停");
  EXPECT_FALSE(head.link->value.connection.has_value());
}

}  // namespace
}  // namespace velmora::imu::testing
