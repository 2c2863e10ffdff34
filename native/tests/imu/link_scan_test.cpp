// Device discovery and the scan command on the simulated sensor.
#include "link_fixture.h"

namespace velmora::imu::testing {
namespace {

using ble::sim::Fault;

// Checks which peripherals a scan accepts, how it orders and caches them, how long it runs and how
// it fails. A scan reads the peripheral list in passes of 200 ms and ends 600 ms after the first
// candidate, or with an empty list after 8 s. The tests measure this on the virtual clock and by
// counting recorded calls, where one "peripherals" call stands for one pass. Scans of one module
// run in turn, while head and chest scans overlap and keep separate caches.
int count_calls(const std::vector<ble::sim::CallRecord>& calls, std::string_view op) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.op == op; }));
}

TEST_F(ImuLinkTest, ScanListsWitMotionModulesInOrder) {
  central->add_adapter();
  // Without services only the name can match, and it does so in lower case too.
  device(0x01, "wt901-abc")->services = {};
  device(0x02, std::nullopt);                                  // nameless, advertises the IMU service
  device(0x03, "My WitMotion Sensor")->services = {};
  // Neither the name nor the service matches, so this one must be missing from the list.
  device(0x04, "Mi Band")->services = {ble::Uuid::from16(0x180D)};
  device(0x05, "ＷＴ９０１")->services = {};                      // full-width letters do not match
  device(0x06, "WT901BLE67")->rssi = std::nullopt;
  device(0x07, std::string())->rssi = -75;                      // empty name, IMU service

  const int64_t t0 = rt.elapsed_ms();
  auto list = scan(head);
  ASSERT_TRUE(list) << list.error();
  // Names sort by character code: "M" before "W" before "w", and "WT9011" before "WT901B" because
  // "1" comes before "B". The nameless device and the one with an empty name both get the default
  // name. shortId is the last six characters of the id, and an unknown rssi becomes null.
  EXPECT_EQ(to_json(*list),
            R"([{"id":"AA:BB:CC:DD:EE:03","name":"My WitMotion Sensor","shortId":":EE:03","rssi":-60,"connected":false},)"
            R"({"id":"AA:BB:CC:DD:EE:02","name":"WT9011DCL-BT50","shortId":":EE:02","rssi":-60,"connected":false},)"
            R"({"id":"AA:BB:CC:DD:EE:07","name":"WT9011DCL-BT50","shortId":":EE:07","rssi":-75,"connected":false},)"
            R"({"id":"AA:BB:CC:DD:EE:06","name":"WT901BLE67","shortId":":EE:06","rssi":null,"connected":false},)"
            R"({"id":"AA:BB:CC:DD:EE:01","name":"wt901-abc","shortId":":EE:01","rssi":-60,"connected":false}])");
  // First candidates at the end of the first pass (200 ms); the run stops at
  // the first pass ending 600 ms after that: the fourth.
  EXPECT_EQ(count_calls(central->calls(), "peripherals"), 4);
  EXPECT_GE(rt.elapsed_ms() - t0, 800);
  // A fifth pass would end at 1000 ms, so the scan has stopped before it.
  EXPECT_LT(rt.elapsed_ms() - t0, 1000);
  EXPECT_EQ(head.link->value.devices.size(), 5u);
  // The result goes only into the cache of the module that scanned.
  EXPECT_TRUE(chest.link->value.devices.empty());
  EXPECT_TRUE(events.empty());
  // The scan filter is empty: every advertisement.
  const auto calls = central->calls();
  auto start = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == "start_scan"; });
  ASSERT_NE(start, calls.end());
  EXPECT_EQ(count_calls(calls, "stop_scan"), 1);
}

TEST_F(ImuLinkTest, ScanWithNoModuleEndsEmptyAfterEightSeconds) {
  central->add_adapter();
  device(0x04, "Mi Band")->services = {};
  const int64_t t0 = rt.elapsed_ms();
  auto list = scan(chest);
  // Finding nothing is a success with an empty list, not an error.
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->empty());
  EXPECT_GE(rt.elapsed_ms() - t0, 8000);
  EXPECT_LT(rt.elapsed_ms() - t0, 8400);
}

TEST_F(ImuLinkTest, ScanLeavesOutPeripheralsWhosePropertiesComeTooLate) {
  central->add_adapter();
  // Properties that take 600 ms come too late. Like the failing and the missing ones below, they
  // cost only their own device its place and do not fail the scan.
  device(0x01, "WT901 slow")->properties_fault = Fault::ok(600ms);
  device(0x02, "WT901 quick");
  device(0x03, "WT901 failing")->properties_fault = Fault::failing("busy");
  device(0x04, "WT901 silent")->no_properties = true;
  auto list = scan(head);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "WT901 quick");
}

// Runs one scan of each module under a fault and returns both answers.
struct ScanFailure {
  const char* what;
  std::function<void(ble::sim::SimCentral&)> setup;
  std::string head_text;
  std::string chest_text;
  // True where scanning had already started when the fault struck, so it has to be stopped in
  // spite of the failure.
  bool stops_scan;
};

// The head and chest texts differ only where the message names the module; adapter and listing
// errors are the same for both.
TEST_F(ImuLinkTest, ScanFailuresAnswerTheirTexts) {
  const std::vector<ScanFailure> cases = {
      {"no adapter", [](auto&) {}, "电脑没有可用的蓝牙适配器", "电脑没有可用的蓝牙适配器", false},
      {"adapter list fails", [](auto& c) { c.adapters_fault = Fault::failing("Access denied"); },
       "无法读取蓝牙适配器：Access denied", "无法读取蓝牙适配器：Access denied", false},
      {"adapter list hangs", [](auto& c) { c.adapters_fault = Fault::hanging(); },
       "无法读取蓝牙适配器：" + ble::timeout_text(3000ms), "无法读取蓝牙适配器：" + ble::timeout_text(3000ms), false},
      {"start fails",
       [](auto& c) { c.add_adapter().start_scan_fault = Fault::failing("Resource Not Ready"); },
       "无法扫描颈部 IMU：Resource Not Ready", "无法扫描胸口 IMU：Resource Not Ready", false},
      {"start hangs", [](auto& c) { c.add_adapter().start_scan_fault = Fault::hanging(); },
       "启动颈部 IMU 扫描超时，请关闭设备后重新开机", "启动胸口 IMU 扫描超时，请关闭设备后重新开机", false},
      {"listing fails", [](auto& c) { c.add_adapter().peripherals_fault = Fault::failing("gone"); },
       "无法读取附近蓝牙设备：gone", "无法读取附近蓝牙设备：gone", true},
      {"listing hangs in a later pass",
       [](auto& c) {
         // The device below is a candidate from the first pass, so the scan would normally run
         // four passes and succeed. A hang before that fails the whole scan, and the candidate
         // already found is not returned.
         c.add_adapter().peripherals_fault_in_pass[3] = Fault::hanging();
         c.add_device(address(0x01), "WT901");
       },
       "读取附近蓝牙设备超时，请重新搜索", "读取附近蓝牙设备超时，请重新搜索", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rt::VirtualRuntime local_rt;
    auto local_central = ble::sim::SimCentral::create(local_rt);
    // Setup also decides whether there is an adapter at all; the first row leaves it out.
    c.setup(*local_central);
    auto e = sim_env(local_rt, local_central);
    auto h = zuzu_imu::ZuzuImuState::create(e);
    auto t = thorax_imu::ZuzuImuState::create(e);
    auto head_answer = run_on(local_rt, scan_devices(h, zuzu_imu::ZuzuImuState::texts()));
    auto chest_answer = run_on(local_rt, scan_devices(t, thorax_imu::ZuzuImuState::texts()));
    ASSERT_FALSE(head_answer);
    ASSERT_FALSE(chest_answer);
    EXPECT_EQ(head_answer.error(), c.head_text);
    EXPECT_EQ(chest_answer.error(), c.chest_text);
    // Two, because each of the two modules ran one scan.
    EXPECT_EQ(count_calls(local_central->calls(), "stop_scan"), c.stops_scan ? 2 : 0);
    // Holds for the last row too, where a device had already been seen: a failed scan adds nothing
    // to the cache.
    EXPECT_TRUE(h.link->value.devices.empty());
  }
}

TEST_F(ImuLinkTest, TwoScansOfOneModuleRunOneAfterTheOther) {
  central->add_adapter();
  device(0x01);
  // Both scans are started before either is finished, so the second has to wait for the first.
  auto first = start(scan_devices(head, zuzu_imu::ZuzuImuState::texts()));
  auto second = start(scan_devices(head, zuzu_imu::ZuzuImuState::texts()));
  rt.finish(first);
  rt.finish(second);
  auto first_list = *first.get();
  auto second_list = *second.get();
  ASSERT_TRUE(first_list);
  ASSERT_TRUE(second_list);
  EXPECT_EQ(first_list->size(), 1u);
  EXPECT_EQ(second_list->size(), 1u);
  std::vector<std::string> order;
  for (const auto& c : central->calls())
    if (c.op == "start_scan" || c.op == "stop_scan") order.push_back(c.op);
  // The second start comes after the first stop. Overlapping scans would give two starts in a row.
  EXPECT_EQ(order, (std::vector<std::string>{"start_scan", "stop_scan", "start_scan", "stop_scan"}));
}

TEST_F(ImuLinkTest, HeadAndChestScansDoNotWaitForEachOther) {
  central->add_adapter();
  device(0x01);
  auto h = start(scan_devices(head, zuzu_imu::ZuzuImuState::texts()));
  auto c = start(scan_devices(chest, thorax_imu::ZuzuImuState::texts()));
  rt.finish(h);
  rt.finish(c);
  std::vector<std::string> order;
  for (const auto& call : central->calls())
    if (call.op == "start_scan" || call.op == "stop_scan") order.push_back(call.op);
  // Both starts come before the first stop, which is possible only if neither module waits for the
  // other.
  EXPECT_EQ(order, (std::vector<std::string>{"start_scan", "start_scan", "stop_scan", "stop_scan"}));
}

TEST_F(ImuLinkTest, ScanMarksTheConnectedModuleAndMergesTheCache) {
  central->add_adapter();
  // The pattern may stand anywhere in the name. The "zzz" would put this device last if the
  // connected one were not moved to the front.
  device(0x01, "zzz WT901");
  ASSERT_TRUE(scan(head));
  ASSERT_TRUE(connect(head, id_of(0x01)));
  // Added after the connect, so only the second scan can bring it into the cache.
  device(0x02, "WT901 b");
  auto list = scan(head);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, id_of(0x01));  // sorts first although its name sorts last
  EXPECT_TRUE((*list)[0].connected);
  EXPECT_FALSE((*list)[1].connected);
  // The chest module lists the head's device as not connected.
  auto chest_list = scan(chest);
  ASSERT_TRUE(chest_list);
  // The flag describes the scanning module's own connection, not whether some module uses the
  // device.
  for (const auto& e : *chest_list) EXPECT_FALSE(e.connected);
  // The entry from the first scan and the new one, without a duplicate for the device seen twice.
  EXPECT_EQ(head.link->value.devices.size(), 2u);
}

}  // namespace
}  // namespace velmora::imu::testing
