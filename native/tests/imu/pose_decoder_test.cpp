/*
 * Feeds hand-built notifications with chosen arrival times to a PoseDecoder and checks the poses
 * and battery items that come out. The decoder keeps state from one feed to the next: the bytes of
 * an unfinished frame, the last frame time, the sequence count and the latest register replies.
 * Each test therefore starts with a fresh decoder, and the order of its feeds and their times is
 * part of the case.
 */
#include "imu/PoseDecoder.h"

#include <gtest/gtest.h>

#include "frames.h"

namespace velmora::imu {
namespace {

using testing::concat;
using testing::frame_of;
using testing::kAcceptanceFrame;
using testing::motion;
using testing::reply;

// Expected times are offsets from this arrival time, which is large enough that T - 20 stays clear
// of zero.
constexpr uint64_t T = 1'700'000'000'000;

// times and sequences cover poses only, while items also holds battery readings, so equal indexes
// match only when no battery item came out.
struct Fed {
  std::vector<uint64_t> times;
  std::vector<uint64_t> sequences;
  std::vector<StreamItem> items;
};

Fed feed(PoseDecoder& d, const std::vector<uint8_t>& bytes, uint64_t now) {
  Fed f;
  d.feed(bytes, now, f.items);
  for (const auto& i : f.items)
    if (i.kind == StreamItem::Kind::Pose) {
      f.times.push_back(i.pose.timestamp_ms);
      f.sequences.push_back(i.pose.sequence);
    }
  return f;
}

TEST(ImuPoseDecoder, AssignsTenMillisecondTimesAcrossNotifications) {
  PoseDecoder d;
  const auto three = concat({kAcceptanceFrame, kAcceptanceFrame, kAcceptanceFrame});
  auto a = feed(d, three, T);
  EXPECT_EQ(a.times, (std::vector<uint64_t>{T - 20, T - 10, T}));
  EXPECT_EQ(a.sequences, (std::vector<uint64_t>{1, 2, 3}));
  auto b = feed(d, three, T + 100);  // continues whatever the wall clock says
  EXPECT_EQ(b.times, (std::vector<uint64_t>{T + 10, T + 20, T + 30}));
  EXPECT_EQ(b.sequences, (std::vector<uint64_t>{4, 5, 6}));
  auto c = feed(d, kAcceptanceFrame, T + 30 + 251);  // more than 250 ms behind: restart at now
  EXPECT_EQ(c.times, (std::vector<uint64_t>{T + 281}));
  const ImuPose& pose = c.items[0].pose;
  // Yaw comes first in the record but last on the wire: the ninth word, 0x8000, is -32768, and
  // -32768 * 180 / 32768 = -180.
  EXPECT_EQ(pose.angles, (ImuAngles{-180, -22.5, 22.5}));
  EXPECT_EQ(pose.angular_velocity, (ImuAngles{3.90625, -15.625, 15.625}));
  EXPECT_EQ(pose.acceleration, (ImuVector{-1, 0.5, 1}));
  EXPECT_FALSE(pose.quaternion);
  EXPECT_FALSE(pose.magnetic_field);
  EXPECT_FALSE(pose.battery_percent);
}

TEST(ImuPoseDecoder, APartialFrameWaitsForItsRest) {
  PoseDecoder d;
  std::vector<uint8_t> head(kAcceptanceFrame.begin(), kAcceptanceFrame.begin() + 11);
  std::vector<uint8_t> tail(kAcceptanceFrame.begin() + 11, kAcceptanceFrame.end());
  EXPECT_TRUE(feed(d, head, T).items.empty());
  EXPECT_EQ(d.buffered(), 11u);
  // The frame is dated by the notification that completes it, T + 40, not by the one that began
  // it.
  EXPECT_EQ(feed(d, tail, T + 40).times, (std::vector<uint64_t>{T + 40}));
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(ImuPoseDecoder, OtherFramesUseNoSequenceOrTime) {
  PoseDecoder d;
  // Only the two motion frames are counted back from T. Were the 0x50 and 0x52 frames counted too,
  // the first pose would be dated T - 30.
  auto f = feed(d, concat({{0x01, 0x02}, kAcceptanceFrame, frame_of(0x50, {1}), reply(0x52, {1}), kAcceptanceFrame}), T);
  EXPECT_EQ(f.times, (std::vector<uint64_t>{T - 10, T}));
  EXPECT_EQ(f.sequences, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(f.items.size(), 2u);
}

TEST(ImuPoseDecoder, BatteryRepliesBecomeItemsInFrameOrder) {
  PoseDecoder d;
  // Of the three battery words only 387 has a percentage; 319 and -5 lie below the table and leave
  // no item between the poses.
  auto f = feed(d, concat({kAcceptanceFrame, reply(0x64, {387}), reply(0x64, {319}), reply(0x64, {-5}), kAcceptanceFrame}), T);
  ASSERT_EQ(f.items.size(), 3u);
  EXPECT_EQ(f.items[0].kind, StreamItem::Kind::Pose);
  EXPECT_EQ(f.items[1].kind, StreamItem::Kind::Battery);
  EXPECT_EQ(f.items[1].battery_percent, 75);
  EXPECT_EQ(f.items[2].kind, StreamItem::Kind::Pose);
  auto only = feed(d, reply(0x64, {396}), T + 5);
  ASSERT_EQ(only.items.size(), 1u);
  EXPECT_EQ(only.items[0].battery_percent, 100);
}

TEST(ImuPoseDecoder, RegisterRepliesAttachWhileFresh) {
  struct Case {
    const char* what;
    std::vector<uint8_t> reply_frame;
    // The motion frame is the first one the decoder dates and comes alone, so its time is T +
    // frame_delay and its age against the reply is exactly this value. Both limits are inclusive.
    uint64_t frame_delay;  // from the reply's arrival to the motion frame's time
    bool attached;
  };
  const Case cases[] = {
      {"quaternion at 350 ms", reply(0x51, {16384, 0, 0, -16384}), 350, true},
      {"quaternion at 351 ms", reply(0x51, {16384, 0, 0, -16384}), 351, false},
      {"magnetic field at 500 ms", reply(0x3A, {100, -200, 300}), 500, true},
      {"magnetic field at 501 ms", reply(0x3A, {100, -200, 300}), 501, false},
  };
  for (const auto& c : cases) {
    PoseDecoder d;
    EXPECT_TRUE(feed(d, c.reply_frame, T).items.empty()) << c.what;
    auto f = feed(d, kAcceptanceFrame, T + c.frame_delay);
    ASSERT_EQ(f.items.size(), 1u) << c.what;
    const ImuPose& p = f.items[0].pose;
    // Byte 2 of a reply is the low byte of its register number, which tells the quaternion cases
    // from the magnetic ones.
    if (c.reply_frame[2] == 0x51) {
      EXPECT_EQ(p.quaternion.has_value(), c.attached) << c.what;
      EXPECT_EQ(p.orientation_timestamp_ms, c.attached ? std::optional<uint64_t>(T) : std::nullopt) << c.what;
      if (c.attached) {
        EXPECT_EQ(*p.quaternion, (ImuQuaternion{0.5, 0, 0, -0.5}));
      }
      EXPECT_FALSE(p.magnetic_field);
    } else {
      EXPECT_EQ(p.magnetic_field.has_value(), c.attached) << c.what;
      if (c.attached) {
        EXPECT_EQ(*p.magnetic_field, (ImuVector{100, -200, 300}));
      }
      EXPECT_FALSE(p.quaternion);
    }
  }
}

TEST(ImuPoseDecoder, AQuaternionAttachesToEveryFrameInItsWindow) {
  PoseDecoder d;
  // Arrives with the batch: frames at T-20 and T-10 lie before its arrival (age 0).
  auto f = feed(d, concat({kAcceptanceFrame, reply(0x51, {32767, 0, 0, 0}), kAcceptanceFrame, kAcceptanceFrame}), T);
  ASSERT_EQ(f.items.size(), 3u);
  EXPECT_FALSE(f.items[0].pose.quaternion);  // handled before the reply
  EXPECT_TRUE(f.items[1].pose.quaternion);
  EXPECT_TRUE(f.items[2].pose.quaternion);
  EXPECT_EQ(f.items[2].pose.orientation_timestamp_ms, T);
}

}  // namespace
}  // namespace velmora::imu
