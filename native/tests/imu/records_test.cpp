/*
 * Pins the exact output of the IMU record helpers: JSON text, device ids and names, scan
 * filtering, list order, lookup and the fixed texts of the two body sites. Most JSON results are
 * compared as whole strings, so key order, absent whitespace and number format all count. Inputs
 * are built inside each test, with entry() filling in device records and Candidate wrapping them
 * for the sort and lookup tests, so the tests share no state and can run in any order.
 */
#include "imu/Records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "imu/Texts.h"

namespace velmora::imu {
namespace {

// The id is copied into the first field, not moved, because short_id_of reads it again later in
// the same braces, which are evaluated left to right. The signal strength starts out absent, so it
// is written as null until a test sets it.
ImuDeviceInfo entry(std::string name, bool connected = false, std::string id = "AA:BB:CC:DD:EE:FF") {
  return ImuDeviceInfo{id, std::move(name), short_id_of(id), std::nullopt, connected};
}

// The sort and lookup helpers take this local type, so they work on a caller's own element type.
// The tag records the starting position, which is the only way to tell two entries with equal
// contents apart after sorting.
struct Candidate {
  int tag;
  ImuDeviceInfo info;
};

TEST(ImuStatusJson, HasAllFiveKeysInOrderWithoutWhitespace) {
  // Absent values must appear as null, not be dropped, while a battery level of 0 must stay 0. In
  // the last case the raw string means the expected text holds a backslash and an n, not a line
  // break.
  const std::pair<ImuStatus, std::string> cases[] = {
      {ImuStatus{}, R"({"connected":false,"deviceId":null,"deviceName":null,"batteryPercent":null,"message":null})"},
      {ImuStatus{true, "AA:BB:CC:DD:EE:FF", "WT901BLE67", std::nullopt, std::nullopt},
       R"({"connected":true,"deviceId":"AA:BB:CC:DD:EE:FF","deviceName":"WT901BLE67","batteryPercent":null,"message":null})"},
      {ImuStatus{false, "A", "B", 75, "颈部 IMU 当前未连接"},
       "{\"connected\":false,\"deviceId\":\"A\",\"deviceName\":\"B\",\"batteryPercent\":75,\"message\":\"颈部 IMU "
       "当前未连接\"}"},
      {ImuStatus{true, "x", "a\"b\\c\n\x01", 0, std::nullopt},
       R"({"connected":true,"deviceId":"x","deviceName":"a\"b\\c\n\u0001","batteryPercent":0,"message":null})"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_response(status), text);
}

TEST(ImuJsonStrings, InvalidUtf8BecomesAReplacementCharacter) {
  std::string out;
  append_json_string(out, std::string("W\xFFT\xE4\xB8", 5));  // a stray byte and a cut sequence
  // Three bad bytes give three replacement characters: one for 0xFF, and two for the cut sequence
  // E4 B8, which is replaced byte by byte, not as a unit.
  EXPECT_EQ(out, "\"W\xEF\xBF\xBDT\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_TRUE(nlohmann::json::accept(out));
  // The helper appends to its argument, so without clearing, the earlier result would stay in
  // front of the next one.
  out.clear();
  // Valid multi-byte text and 0x7F pass through unescaped; JSON only requires escapes for quotes,
  // backslashes and bytes below 0x20.
  append_json_string(out, "胸口 ＷＴ９０１ \x7F");
  EXPECT_EQ(out, "\"胸口 ＷＴ９０１ \x7F\"");
  out.clear();
  // Escapes on either side of a replaced byte, in the one escape form.
  append_json_string(out, std::string("\x1F\xFF\"\n\xC3", 5));
  EXPECT_EQ(out, "\"\\u001f\xEF\xBF\xBD\\\"\\n\xEF\xBF\xBD\"");
  EXPECT_EQ(nlohmann::json::parse(out), "\x1F\xEF\xBF\xBD\"\n\xEF\xBF\xBD");
}

TEST(ImuDeviceInfoJson, WritesEntriesAndLists) {
  ImuDeviceInfo a = entry("WT901BLE67", true);
  // Only the first device gets a signal strength, so the list below covers both a number and null.
  a.rssi = -61;
  const ImuDeviceInfo b = entry("WT9011DCL-BT50", false, "11:22:33:44:55:66");
  EXPECT_EQ(to_json(a), R"({"id":"AA:BB:CC:DD:EE:FF","name":"WT901BLE67","shortId":":EE:FF","rssi":-61,"connected":true})");
  EXPECT_EQ(to_json(std::vector<ImuDeviceInfo>{a, b}),
            R"([{"id":"AA:BB:CC:DD:EE:FF","name":"WT901BLE67","shortId":":EE:FF","rssi":-61,"connected":true},)"
            R"({"id":"11:22:33:44:55:66","name":"WT9011DCL-BT50","shortId":":55:66","rssi":null,"connected":false}])");
  EXPECT_EQ(to_json(std::vector<ImuDeviceInfo>{}), "[]");
}

TEST(ImuDeviceEntry, AddressNameAndShortId) {
  EXPECT_EQ(format_address({0xAA, 0xBB, 0x0C, 0xDD, 0x01, 0xFF}), "AA:BB:0C:DD:01:FF");
  // The short id is the last six characters, colon included. Ids of six characters or fewer come
  // back whole, as the next two lines check.
  EXPECT_EQ(short_id_of("AA:BB:CC:DD:EE:FF"), ":EE:FF");
  EXPECT_EQ(short_id_of("ABC"), "ABC");
  EXPECT_EQ(short_id_of("ABCDEF"), "ABCDEF");
  EXPECT_EQ(display_name(std::nullopt), "WT9011DCL-BT50");
  EXPECT_EQ(display_name(std::string()), "WT9011DCL-BT50");
  EXPECT_EQ(display_name(std::string("wt901-abc")), "wt901-abc");
  // Only an absent or empty name gets the default; surrounding spaces are neither trimmed nor
  // treated as empty.
  EXPECT_EQ(display_name(std::string(" x ")), " x ");
}

TEST(ImuCandidateTest, RecognisesWitMotionModules) {
  struct Case {
    std::optional<std::string> name;
    bool service;
    bool admitted;
  };
  // The service flag admits a device whatever its name, even "Mi Band" or none. Without it the
  // name has to contain a known module word, in either case and at any position: "xWt901y" passes,
  // while "WT90" is one character short.
  const Case cases[] = {
      {std::nullopt, true, true},         {std::string(), true, true},
      {std::nullopt, false, false},       {"wt901-abc", false, true},
      {"BWT901CL", false, true},          {"My WitMotion Sensor", false, true},
      {"Mi Band", false, false},          {"ＷＴ９０１", false, false},  // full-width letters are not folded
      {"Mi Band", true, true},            {"xWt901y", false, true},
      {"WT90", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_imu_candidate(c.name, c.service), c.admitted) << c.name.value_or("<none>");
}

TEST(ImuListOrder, ConnectedFirstThenNameByBytesStable) {
  std::vector<Candidate> list{
      {0, entry("wt901ble")}, {1, entry("\xE9\xA2\x88")}, {2, entry("WT901BLE67")}, {3, entry("WT9011DCL-BT50")},
      {4, entry("WT901BLE")}, {5, entry("WT901")},        {6, entry("zzz", true)},   {7, entry("WT9011DCL-BT50")},
  };
  sort_candidates(list);
  std::vector<int> order;
  for (const auto& c : list) order.push_back(c.tag);
  // Tag 6 leads because it is connected, although "zzz" would sort late. "WT901" precedes its
  // longer forms, and '1' sorts before 'B', so 3 and 7 come next, in input order since their names
  // are equal. Lowercase follows uppercase, and the name starting with byte 0xE9 comes last, which
  // requires bytes to be compared as unsigned.
  EXPECT_EQ(order, (std::vector<int>{6, 5, 3, 7, 4, 2, 0, 1}));
  EXPECT_EQ(compare_device_info(entry("a"), entry("a")), 0);
  EXPECT_LT(compare_device_info(entry("A"), entry("a")), 0);
}

TEST(ImuFindScannedDevice, MatchesTheIdByteForByte) {
  std::vector<Candidate> list{{0, entry("a", false, "AA:BB:CC:DD:EE:01")}, {1, entry("b", false, "AA:BB:CC:DD:EE:0F")}};
  // The two ids differ only in their final digit, so a match on a shared prefix would return the
  // wrong entry.
  EXPECT_EQ(find_scanned_device(list, "AA:BB:CC:DD:EE:0F")->tag, 1);
  // Neither letter case nor trailing spaces are normalised, so a caller must pass the id exactly
  // as it was listed.
  EXPECT_FALSE(find_scanned_device(list, "aa:bb:cc:dd:ee:0f"));
  EXPECT_FALSE(find_scanned_device(list, "AA:BB:CC:DD:EE:0F "));
  EXPECT_FALSE(find_scanned_device(std::vector<Candidate>{}, "AA:BB:CC:DD:EE:0F"));
}

TEST(ImuPoseJson, WritesEveryKeyInOrder) {
  ImuPose pose;
  pose.sequence = 1;
  pose.timestamp_ms = 1'700'000'000'000;
  pose.angles = {-180, -22.5, 22.5};
  pose.angular_velocity = {3.90625, -15.625, 15.625};
  pose.acceleration = {-1, 0.5, 1};
  // Whole numbers are written without a fraction, so -180 does not become -180.0. The other inputs
  // are exact binary fractions, which keeps rounding out of the expected text.
  EXPECT_EQ(to_json(pose),
            R"({"sequence":1,"timestampMs":1700000000000,"quaternion":null,"orientationTimestampMs":null,)"
            R"("angles":{"yaw":-180,"pitch":-22.5,"roll":22.5},"angularVelocity":{"yaw":3.90625,"pitch":-15.625,"roll":15.625},)"
            R"("acceleration":{"x":-1,"y":0.5,"z":1},"magneticField":null,"batteryPercent":null,"source":"euler"})");
  pose.quaternion = ImuQuaternion{0.5, 0, 0, -0.5};
  pose.orientation_timestamp_ms = 1'699'999'999'990;
  pose.magnetic_field = ImuVector{100, -200, 300};
  pose.battery_percent = 75;
  // Parsed back, this half checks values only; key order is pinned by the whole-text comparison
  // above.
  const auto j = nlohmann::json::parse(to_json(pose));
  EXPECT_EQ(j["quaternion"], nlohmann::json::parse(R"({"w":0.5,"x":0,"y":0,"z":-0.5})"));
  EXPECT_EQ(j["orientationTimestampMs"], 1'699'999'999'990u);
  EXPECT_EQ(j["magneticField"], nlohmann::json::parse(R"({"x":100,"y":-200,"z":300})"));
  EXPECT_EQ(j["batteryPercent"], 75);
  // No source is ever assigned, yet it was "euler" before and is "quaternion" now: it is derived
  // from the fields that are filled in.
  EXPECT_EQ(j["source"], "quaternion");
}

TEST(ImuSiteTexts, TwinsDifferOnlyInTheBodySiteWord) {
  // Both sets are spelled out in full instead of one being built from the other, so a change of
  // wording has to be made in both halves below.
  const SiteTexts& head = site_texts<ZuzuTraits>();
  const SiteTexts& chest = site_texts<ThoraxTraits>();
  EXPECT_EQ(head.not_connected, "颈部 IMU 当前未连接");
  EXPECT_EQ(head.link_lost, "颈部 IMU 连接已断开，训练已暂停");
  EXPECT_EQ(head.cannot_receive, "无法接收颈部 IMU 数据");
  EXPECT_EQ(head.scan_start_timeout, "启动颈部 IMU 扫描超时，请关闭设备后重新开机");
  // The full-width colon belongs to the text, here and in the subscribe, tracking and reset
  // failures, so code that adds a detail must not add another.
  EXPECT_EQ(head.scan_failed, "无法扫描颈部 IMU：");
  EXPECT_EQ(head.not_found, "没有找到这台颈部 IMU，请确认设备已开机");
  EXPECT_EQ(head.subscribe_failed, "无法订阅颈部 IMU 姿态数据：");
  EXPECT_EQ(head.tracking_failed, "无法设置颈部 IMU 追踪模式：");
  EXPECT_EQ(head.reset_failed, "无法恢复颈部 IMU 出厂配置：");
  EXPECT_EQ(head.in_use_here, "这台设备正作为颈部 IMU 使用");
  EXPECT_EQ(head.pose_event, "zuzu-imu-pose");
  EXPECT_EQ(head.status_event, "zuzu-imu-status");
  EXPECT_EQ(chest.not_connected, "胸口 IMU 当前未连接");
  EXPECT_EQ(chest.link_lost, "胸口 IMU 连接已断开，训练已暂停");
  EXPECT_EQ(chest.cannot_receive, "无法接收胸口 IMU 数据");
  EXPECT_EQ(chest.scan_start_timeout, "启动胸口 IMU 扫描超时，请关闭设备后重新开机");
  EXPECT_EQ(chest.scan_failed, "无法扫描胸口 IMU：");
  EXPECT_EQ(chest.not_found, "没有找到这台胸口 IMU，请确认设备已开机");
  EXPECT_EQ(chest.subscribe_failed, "无法订阅胸口 IMU 姿态数据：");
  EXPECT_EQ(chest.tracking_failed, "无法设置胸口 IMU 追踪模式：");
  EXPECT_EQ(chest.reset_failed, "无法恢复胸口 IMU 出厂配置：");
  EXPECT_EQ(chest.in_use_here, "这台设备正作为胸口 IMU 使用");
  EXPECT_EQ(chest.pose_event, "thorax-imu-pose");
  EXPECT_EQ(chest.status_event, "thorax-imu-status");
}

}  // namespace
}  // namespace velmora::imu
