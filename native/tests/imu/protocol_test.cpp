/*
 * Checks the stateless parts of the sensor protocol one by one: cutting a byte buffer into frames,
 * decoding motion frames and register replies, turning a battery word into a percentage, the fixed
 * command bytes and the dating of frames. Most tests walk a table of cases placed on both sides of
 * a limit. Frames are 20 bytes long and begin with 0x55, and their words are little-endian from
 * byte 2 on.
 */
#include "imu/Protocol.h"

#include <gtest/gtest.h>

#include <limits>

#include "frames.h"

namespace velmora::imu {
namespace {

using testing::concat;
using testing::kAcceptanceFrame;
using testing::motion;
using testing::reply;

struct FrameCase {
  const char* what;
  std::vector<uint8_t> bytes;
  // Empty when the bytes must be rejected as a motion frame.
  std::optional<MotionSample> expected;
};

TEST(ImuMotionFrame, DecodesEachFrameExactly) {
  // Full scale is 16 for acceleration, 2000 for angular velocity and 180 for angles, each divided
  // by 32768. The largest word therefore falls one step short, 32767 * 16 / 32768 =
  // 15.99951171875, while the smallest reaches -16 exactly.
  const FrameCase cases[] = {
      {"acceptance frame", kAcceptanceFrame, MotionSample{{-1, 0.5, 1}, {3.90625, -15.625, 15.625}, {-180, -22.5, 22.5}}},
      {"all zero", motion({}), MotionSample{}},
      {"largest words", motion({0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}),
       MotionSample{{15.99951171875, 15.99951171875, 15.99951171875},
                    {1999.93896484375, 1999.93896484375, 1999.93896484375},
                    {179.9945068359375, 179.9945068359375, 179.9945068359375}}},
      {"smallest words", motion({-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768}),
       MotionSample{{-16, -16, -16}, {-2000, -2000, -2000}, {-180, -180, -180}}},
      // roll, pitch, yaw on the wire become yaw, pitch, roll in the record
      {"axis order", motion({1, 2, 3, 4, 5, 6, 7, 8, 9}),
       MotionSample{{16.0 / 32768, 32.0 / 32768, 48.0 / 32768},
                    {6 * 2000.0 / 32768, 5 * 2000.0 / 32768, 4 * 2000.0 / 32768},
                    {9 * 180.0 / 32768, 8 * 180.0 / 32768, 7 * 180.0 / 32768}}},
      {"register reply type", reply(0x51, {1, 2, 3, 4}), std::nullopt},
      {"19 bytes", std::vector<uint8_t>(kAcceptanceFrame.begin(), kAcceptanceFrame.end() - 1), std::nullopt},
      {"21 bytes", concat({kAcceptanceFrame, {0x00}}), std::nullopt},
      {"wrong start byte", concat({{0x54}, std::vector<uint8_t>(kAcceptanceFrame.begin() + 1, kAcceptanceFrame.end())}),
       std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Exact comparison works because dividing by 32768, a power of two, loses no digits of these
    // products in a double.
    EXPECT_EQ(parse_motion_frame(c.bytes), c.expected) << c.what;
  }
}

struct SplitCase {
  const char* what;
  std::vector<std::vector<uint8_t>> notifications;  // appended one after another
  // Frames from the last split only, as each split replaces the list; kept is the number of bytes
  // still in the buffer afterwards.
  std::size_t frames_after_last;
  std::size_t kept;
};

TEST(ImuSplitFrames, CutsWholeFramesAndKeepsTheRest) {
  const auto f = kAcceptanceFrame;
  // Bytes before a start byte are dropped, and an unfinished frame stays. Two frames and seven
  // bytes are 47 bytes: 40 leave as frames and 7 remain. In the stray case 0xAA goes, and 0x55
  // with 19 zeros makes 20 bytes, a frame whatever its type byte says.
  const SplitCase cases[] = {
      {"no start byte", {{0x01, 0x02, 0x03}}, 0, 0},
      {"empty", {{}}, 0, 0},
      {"junk then a frame", {concat({{0x01, 0x02}, f})}, 1, 0},
      {"start and ten bytes", {{0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, 0, 11},
      {"two frames and seven bytes", {concat({f, f, std::vector<uint8_t>(f.begin(), f.begin() + 7)})}, 2, 7},
      {"a stray start byte begins a frame", {concat({{0xAA, 0x55}, std::vector<uint8_t>(19, 0x00)})}, 1, 0},
      {"junk after frames is dropped up to the next start", {concat({f, {0x01, 0x02, 0x03}})}, 1, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer;
    std::vector<Frame> frames;
    for (const auto& n : c.notifications) {
      buffer.insert(buffer.end(), n.begin(), n.end());
      frames = split_frames(buffer);
    }
    EXPECT_EQ(frames.size(), c.frames_after_last) << c.what;
    EXPECT_EQ(buffer.size(), c.kept) << c.what;
    if (!buffer.empty()) {
      // What is kept has to begin with a start byte, or the next notification could not complete
      // it.
      EXPECT_EQ(buffer.front(), 0x55) << c.what;
    }
  }
}

TEST(ImuSplitFrames, AFrameSplitAcrossNotificationsComesOutWhole) {
  std::vector<uint8_t> buffer(kAcceptanceFrame.begin(), kAcceptanceFrame.begin() + 11);
  EXPECT_TRUE(split_frames(buffer).empty());
  EXPECT_EQ(buffer.size(), 11u);
  // Works only because split_frames left the first 11 bytes in the caller's buffer; the rest is
  // simply appended to them.
  buffer.insert(buffer.end(), kAcceptanceFrame.begin() + 11, kAcceptanceFrame.end());
  const auto frames = split_frames(buffer);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(std::equal(frames[0].begin(), frames[0].end(), kAcceptanceFrame.begin()));
  EXPECT_TRUE(buffer.empty());
}

TEST(ImuRegisterWords, ReadsLittleEndianWordsWithinTheFrame) {
  const std::vector<uint8_t> four{0x55, 0x71, 0x34, 0x12};
  // The two numbers are a first word and an end word that is not included: 0 to 9 is the whole
  // frame, 8 to 9 its last word. Word 10 would need 22 bytes, so that range fails.
  EXPECT_EQ(parse_register_words(kAcceptanceFrame, 0, 9)->size(), 9u);
  EXPECT_EQ(parse_register_words(kAcceptanceFrame, 0, 9)->front(), 0xF800);
  EXPECT_EQ(parse_register_words(kAcceptanceFrame, 8, 9)->front(), 0x8000);
  EXPECT_FALSE(parse_register_words(kAcceptanceFrame, 0, 10));
  EXPECT_EQ(parse_register_words(four, 0, 1), std::vector<uint16_t>{0x1234});
  EXPECT_FALSE(parse_register_words(four, 0, 2));
  // An empty or reversed range reads nothing and so succeeds with no words, even when it starts
  // beyond the frame.
  EXPECT_EQ(parse_register_words(four, 3, 3), std::vector<uint16_t>{});
  EXPECT_EQ(parse_register_words(four, 5, 2), std::vector<uint16_t>{});
}

TEST(ImuBatteryPercent, FollowsTheVoltageTable) {
  // Each percentage appears with the highest and lowest word of its band, so a limit moved by one
  // shows up. Below 320 there is no reading at all, which differs from 0 percent, and negative
  // words stay negative instead of becoming large unsigned ones.
  const std::pair<int16_t, std::optional<uint8_t>> cases[] = {
      {32767, 100}, {396, 100}, {395, 90}, {393, 90}, {392, 75}, {387, 75}, {386, 60}, {382, 60},
      {381, 50},    {379, 50},  {378, 40}, {377, 40}, {376, 30}, {373, 30}, {372, 20}, {370, 20},
      {369, 15},    {368, 15},  {367, 10}, {350, 10}, {349, 5},  {340, 5},  {339, 0},  {320, 0},
      {319, std::nullopt}, {0, std::nullopt}, {-5, std::nullopt}, {-32768, std::nullopt},
  };
  for (const auto& [word, percent] : cases) EXPECT_EQ(battery_percent(word), percent) << word;
}

TEST(ImuRegisterReply, DecodesTheThreeRegistersAndNothingElse) {
  auto q = parse_register_reply(reply(0x51, {16384, 0, 0, -16384}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->kind, RegisterReply::Kind::Quaternion);
  EXPECT_EQ(q->quaternion, (ImuQuaternion{0.5, 0, 0, -0.5}));

  // The magnetic field takes three words; the fourth, 7, must not disturb it.
  auto m = parse_register_reply(reply(0x3A, {100, -200, 300, 7}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, RegisterReply::Kind::Magnetic);
  EXPECT_EQ(m->magnetic, (ImuVector{100, -200, 300}));

  auto b = parse_register_reply(reply(0x64, {387}));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, RegisterReply::Kind::Battery);
  // The reply keeps the raw word; turning 387 into 75 percent is the work of battery_percent.
  EXPECT_EQ(b->battery_word, 387);

  // The low byte alone would match the quaternion register, so both bytes of the number have to be
  // compared.
  EXPECT_FALSE(parse_register_reply(reply(0x151, {16384})));  // bytes 2-3 are 51 01
  EXPECT_FALSE(parse_register_reply(reply(0x52, {16384})));
  EXPECT_FALSE(parse_register_reply(kAcceptanceFrame));
}

TEST(ImuCommands, AreTheFixedFiveByteFrames) {
  const std::vector<std::vector<uint8_t>> tracking{{0xFF, 0xAA, 0x69, 0x88, 0xB5}, {0xFF, 0xAA, 0x23, 0x01, 0x00},
                                                   {0xFF, 0xAA, 0x24, 0x00, 0x00}, {0xFF, 0xAA, 0x1F, 0x02, 0x00},
                                                   {0xFF, 0xAA, 0x03, 0x0A, 0x00}, {0xFF, 0xAA, 0x00, 0x00, 0x00}};
  // Must stop the test on a mismatch, since the loop indexes the commands by the expected list.
  // Comparing index by index also fixes their order.
  ASSERT_EQ(TRACKING_MODE_COMMANDS.size(), tracking.size());
  for (std::size_t i = 0; i < tracking.size(); ++i)
    EXPECT_TRUE(std::equal(tracking[i].begin(), tracking[i].end(), TRACKING_MODE_COMMANDS[i].begin())) << i;
  EXPECT_EQ(BATTERY_READ_COMMAND, (Command{0xFF, 0xAA, 0x27, 0x64, 0x00}));
  EXPECT_EQ(FACTORY_RESET_COMMAND, (Command{0xFF, 0xAA, 0x00, 0x01, 0x00}));
}

TEST(ImuFrameTime, ContinuesWithin250MsAndRestartsAfter) {
  constexpr uint64_t T = 1'700'000'000'000;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* what;
    std::optional<uint64_t> last;
    uint64_t now;
    std::size_t n;
    uint64_t first;
  };
  // Up to 250 ms behind, the first frame is last + 10; otherwise it is now - 10 * (n - 1), so that
  // the newest frame falls on now. Forty frames at T + 300 start at T + 300 - 390 = T - 90, before
  // the last time T. Results stop at the ends of the range: 5 - 20 gives 0, and kMax + 10 stays
  // kMax.
  const Case cases[] = {
      {"first notification", std::nullopt, T, 3, T - 20},
      {"continues from the last frame", T, T + 100, 3, T + 10},
      {"exactly 250 ms behind", T, T + 250, 3, T + 10},
      {"251 ms behind restarts", T, T + 251, 3, T + 251 - 20},
      {"a long batch after a restart may start before the last time", T, T + 300, 40, T + 300 - 390},
      {"last time ahead of the wall clock is kept", T + 500, T, 2, T + 510},
      {"saturates at zero", std::nullopt, 5, 3, 0},
      {"saturates at the top", kMax, kMax, 1, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(first_frame_time(c.last, c.now, c.n), c.first) << c.what;
}

}  // namespace
}  // namespace velmora::imu
