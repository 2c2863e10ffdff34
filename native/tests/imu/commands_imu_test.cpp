// The ten commands as the dispatcher runs them: arguments taken from the
// invocation, the module's state from the host, answers and events through
// the host's one outbound queue. Both modules at once, end to end, on the
// virtual-time runtime with the simulated sensor.
#include "app/App.h"
#include "app/Commands.h"
#include "host/Core.h"
#include "link_fixture.h"


namespace velmora::imu::testing {
namespace {

// Records what leaves the host's queue, in order.
class RecordingBackend final : public host::Backend {
 public:
  std::vector<host::Outbound> delivered;
  // Returns without calling the ready hook: the fixture below wires a core by hand and never goes
  // through a host start.
  Result<int> run(host::AppHandle, std::function<Result<void>()>) override { return 0; }
  // Runs the task inside post() itself, so there is no queue to pump and nothing posted is left
  // waiting when the poster continues.
  void post(std::function<void()> fn) override { fn(); }
  void deliver(host::Outbound&& m) override { delivered.push_back(std::move(m)); }
  std::shared_ptr<host::Window> window(std::string_view) override { return nullptr; }
  // A reference has no empty value to return, so a command that asked for dialogs would end in an
  // exception.
  host::DialogProvider& dialogs() override { throw std::logic_error("no dialogs"); }
  void request_exit(int) override {}
  void restart() override {}
};

using Body = rt::Task<app::CommandResult> (*)(host::Invocation&);

// One delivered message flattened to text, so that events and answers can be compared in a single
// ordered list.
struct Step {
  std::string kind;  // "event" or "answer"
  std::string name;  // event name, or "ok" / "error"
  std::string text;  // payload or answer JSON text
};

// Puts a real host core on top of the link fixture: command bodies run on the virtual-time runtime
// `rt`, and what they send ends up in `backend.delivered`, which steps() and poses() read back in
// different ways.
class ImuCommandsThroughHost : public ImuLinkTest {
 protected:
  ImuCommandsThroughHost() {
    core = std::make_shared<host::Core>(host::Context{});
    core->backend = &backend;
    // The test's own thread plays the main thread, matching a backend that runs posted work in
    // place.
    core->main_thread = std::this_thread::get_id();
    app = host::AppHandle(core);
    // The two states have the same class name in different namespaces, hence are distinct types,
    // and each module's commands can find their own.
    app.manage(std::make_shared<zuzu_imu::ZuzuImuState>(head));
    app.manage(std::make_shared<thorax_imu::ZuzuImuState>(chest));
    central->add_adapter();
  }
  // The core is shared and holds a plain pointer to a member of this fixture; clearing it keeps
  // any remaining holder of the core from reaching a destroyed backend.
  ~ImuCommandsThroughHost() override { core->backend = nullptr; }

  // Runs one command as the dispatcher does and answers it.
  void call(Body body, std::string command, host::Json args = host::Json::object()) {
    host::Invocation invocation(app, host::Invocation::Request{++next_id, std::move(command), std::move(args)});
    // The body takes the invocation by reference, so it has to stay alive until run_on has
    // finished the task; only then is the result turned into an answer.
    app::CommandResult result = run_on(rt, body(invocation));
    if (result)
      invocation.resolve(result->dump());
    else
      invocation.reject_text(result.error());
  }

  // Everything delivered since the last look, pose events left out.
  std::vector<Step> steps() {
    // `seen` is a cursor into the delivered list: with 5 messages and `seen` at 2, this reads
    // indexes 2 to 4 and leaves it at 5. Skipped pose events are consumed too.
    std::vector<Step> out;
    for (; seen < backend.delivered.size(); ++seen) {
      const auto& m = backend.delivered[seen];
      if (auto* e = std::get_if<host::out::Event>(&m)) {
        if (e->name.ends_with("-pose")) continue;
        out.push_back({"event", e->name, e->payload});
      } else if (auto* a = std::get_if<host::out::Answer>(&m)) {
        // An error value is dumped as JSON, so a plain text error appears with its quotes in the
        // expected strings.
        out.push_back({"answer", a->ok ? "ok" : "error", a->ok ? a->json : a->error.dump()});
      }
    }
    return out;
  }

  // Counts from the start of the test and ignores `seen`, so the number only grows; to show that a
  // stream continues, compare it with an earlier count.
  std::size_t poses(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& m : backend.delivered)
      if (auto* e = std::get_if<host::out::Event>(&m); e && e->name == event) ++n;
    return n;
  }

  RecordingBackend backend;
  std::shared_ptr<host::Core> core;
  host::AppHandle app;
  std::uint64_t next_id = 0;
  std::size_t seen = 0;
};

TEST_F(ImuCommandsThroughHost, TheDispatcherAnswersAnIdleStatusAtOnce) {
  // No module connected: the answer is there when the dispatcher returns,
  // with nothing run on a runtime.
  for (const char* command : {"zuzu_imu_status", "thorax_imu_status"}) {
    host::Invocation invocation(app, host::Invocation::Request{++next_id, command});
    // Neither run_on nor an advance of `rt` follows, so an answer that needed the runtime would be
    // missing from steps().
    ASSERT_TRUE(app::dispatch_command(invocation));
    auto s = steps();
    ASSERT_EQ(s.size(), 1u) << command;
    EXPECT_EQ(s[0].kind, "answer");
    EXPECT_EQ(s[0].text, kIdle);
  }
}

TEST_F(ImuCommandsThroughHost, BothModulesEndToEnd) {
  auto neck = device(0x01, "WT901BLE67");
  auto chest_sensor = device(0x02, "WT901BLE68");
  const std::string neck_up =
      R"({"connected":true,"deviceId":"AA:BB:CC:DD:EE:01","deviceName":"WT901BLE67","batteryPercent":null,"message":null})";
  const std::string chest_up =
      R"({"connected":true,"deviceId":"AA:BB:CC:DD:EE:02","deviceName":"WT901BLE68","batteryPercent":null,"message":null})";

  call(app::scan_zuzu_imu_devices, "scan_zuzu_imu_devices");
  call(app::scan_thorax_imu_devices, "scan_thorax_imu_devices");
  auto s = steps();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].text,
            R"([{"id":"AA:BB:CC:DD:EE:01","name":"WT901BLE67","shortId":":EE:01","rssi":-60,"connected":false},)"
            R"({"id":"AA:BB:CC:DD:EE:02","name":"WT901BLE68","shortId":":EE:02","rssi":-60,"connected":false}])");
  // Nothing is connected yet, and the scans do not filter by module: both list both sensors.
  EXPECT_EQ(s[1].text, s[0].text);

  call(app::connect_zuzu_imu_device, "connect_zuzu_imu_device", {{"deviceId", "AA:BB:CC:DD:EE:01"}});
  s = steps();
  // The status event comes before the command's answer, and both carry the same JSON.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].kind, "event");
  EXPECT_EQ(s[0].name, "zuzu-imu-status");
  EXPECT_EQ(s[0].text, neck_up);
  EXPECT_EQ(s[1].kind, "answer");
  EXPECT_EQ(s[1].text, neck_up);

  // While the chest connects, the head's battery report comes in.
  call(app::connect_thorax_imu_device, "connect_thorax_imu_device", {{"deviceId", "AA:BB:CC:DD:EE:02"}});
  rt.advance(1000ms);
  EXPECT_GT(poses("zuzu-imu-pose"), 50u);
  EXPECT_GT(poses("thorax-imu-pose"), 50u);
  // Battery updates may fall between the other messages, so they are split off by their text;
  // push_back keeps the order within each group.
  std::vector<Step> battery, rest;
  for (auto& step : steps())
    (step.text.find("\"batteryPercent\":75") != std::string::npos ? battery : rest).push_back(step);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].name, "thorax-imu-status");
  EXPECT_EQ(rest[0].text, chest_up);
  EXPECT_EQ(rest[1].kind, "answer");
  EXPECT_EQ(rest[1].text, chest_up);
  ASSERT_EQ(battery.size(), 2u);
  EXPECT_EQ(battery[0].name, "zuzu-imu-status");
  EXPECT_EQ(battery[0].text,
            R"({"connected":true,"deviceId":"AA:BB:CC:DD:EE:01","deviceName":"WT901BLE67","batteryPercent":75,"message":null})");
  EXPECT_EQ(battery[1].name, "thorax-imu-status");
  EXPECT_EQ(battery[1].text,
            R"({"connected":true,"deviceId":"AA:BB:CC:DD:EE:02","deviceName":"WT901BLE68","batteryPercent":75,"message":null})");

  call(app::zuzu_imu_status, "zuzu_imu_status");
  s = steps();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].text,
            R"({"connected":true,"deviceId":"AA:BB:CC:DD:EE:01","deviceName":"WT901BLE67","batteryPercent":75,"message":null})");

  // Reset the head sensor; the chest keeps streaming.
  call(app::reset_zuzu_imu_device, "reset_zuzu_imu_device");
  s = steps();
  const std::string reset_done =
      R"({"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":"设备配置已清除，请重新搜索并连接"})";
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].name, "zuzu-imu-status");
  EXPECT_EQ(s[0].text, reset_done);
  EXPECT_EQ(s[1].kind, "answer");
  EXPECT_EQ(s[1].text, reset_done);
  const auto chest_poses = poses("thorax-imu-pose");
  rt.advance(300ms);
  EXPECT_GT(poses("thorax-imu-pose"), chest_poses);

  call(app::reset_zuzu_imu_device, "reset_zuzu_imu_device");
  s = steps();
  // With nothing connected, a reset gives only the error and no status event.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].name, "error");
  EXPECT_EQ(s[0].text, R"("颈部 IMU 当前未连接")");

  // The chest sensor is lost, then the head is disconnected.
  chest_sensor->power_off(true);
  rt.advance(500ms);
  s = steps();
  // No command ran, so the loss shows up as an event without an answer.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].name, "thorax-imu-status");
  EXPECT_EQ(s[0].text,
            R"({"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":"胸口 IMU 连接已断开，训练已暂停"})");

  call(app::disconnect_zuzu_imu_device, "disconnect_zuzu_imu_device");
  call(app::thorax_imu_status, "thorax_imu_status");
  s = steps();
  // Three steps from two commands: the disconnect's event and answer, then the status answer. The
  // chest's loss message was in its event only; its status is plain idle again.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "zuzu-imu-status");
  EXPECT_EQ(s[0].text, kIdle);
  EXPECT_EQ(s[1].text, kIdle);
  EXPECT_EQ(s[2].text, kIdle);
  (void)neck;
}

TEST_F(ImuCommandsThroughHost, ADeviceIdThatIsMissingOrNotTextIsRefusedBeforeTheBody) {
  device(0x01);
  for (host::Json args : {host::Json::object(), host::Json{{"deviceId", 7}}, host::Json{{"deviceId", nullptr}}}) {
    call(app::connect_zuzu_imu_device, "connect_zuzu_imu_device", args);
    auto s = steps();
    ASSERT_EQ(s.size(), 1u) << args.dump();
    EXPECT_EQ(s[0].name, "error");
    EXPECT_NE(s[0].text.find("deviceId"), std::string::npos) << s[0].text;
  }
  // The sensor is present, yet a bad argument must be refused before the Bluetooth central is
  // called at all.
  EXPECT_TRUE(central->calls().empty());
}

TEST_F(ImuCommandsThroughHost, WithoutABackendThereIsNoAdapter) {
  // A copy of the environment, so that replacing the central leaves the fixture's own modules
  // untouched.
  auto e = std::make_shared<LinkEnv>(*env);
  e->central = [] { return std::shared_ptr<ble::Central>(); };
  // A second core, because the fixture's app already manages a state of this type.
  auto core2 = std::make_shared<host::Core>(host::Context{});
  core2->backend = &backend;
  core2->main_thread = std::this_thread::get_id();
  host::AppHandle app2(core2);
  app2.manage(std::make_shared<thorax_imu::ZuzuImuState>(thorax_imu::ZuzuImuState::create(e)));
  host::Invocation invocation(app2, host::Invocation::Request{1, "scan_thorax_imu_devices", host::Json::object()});
  auto result = run_on(rt, app::scan_thorax_imu_devices(invocation));
  ASSERT_FALSE(result);
  // The body's result is read directly, without going through an answer, so the text has no JSON
  // quotes.
  EXPECT_EQ(result.error(), "电脑没有可用的蓝牙适配器");
  core2->backend = nullptr;
}

}  // namespace
}  // namespace velmora::imu::testing
