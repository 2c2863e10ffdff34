#include "imu/PoseDecoder.h"

#include <limits>

namespace velmora::imu {
namespace {

bool fresh(uint64_t frame_time, uint64_t arrived, uint64_t window) {
  const uint64_t age = frame_time > arrived ? frame_time - arrived : 0;
  return age <= window;
}

uint64_t sat_add(uint64_t a, uint64_t b) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace

PoseDecoder::PoseDecoder(PoseDecoderParams params) : params_(params) { buffer_.reserve(256); }

void PoseDecoder::feed(std::span<const uint8_t> bytes, uint64_t now, std::vector<StreamItem>& out) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  frames_.clear();
  split_frames(buffer_, frames_);
  const std::vector<Frame>& frames = frames_;
  if (frames.empty()) return;

  std::size_t motion = 0;
  for (const Frame& f : frames)
    if (f[1] == kMotionFrame) ++motion;
  uint64_t next_time = motion > 0 ? first_frame_time(last_time_, now, motion) : now;

  for (const Frame& f : frames) {
    if (auto sample = parse_motion_frame(f)) {
      ImuPose pose;
      pose.sequence = ++counter_;
      pose.timestamp_ms = next_time;
      last_time_ = next_time;
      next_time = sat_add(next_time, 10);
      if (quaternion_ && fresh(pose.timestamp_ms, quaternion_at_, params_.quaternion_fresh_ms)) {
        pose.quaternion = quaternion_;
        pose.orientation_timestamp_ms = quaternion_at_;
      }
      if (magnetic_ && fresh(pose.timestamp_ms, magnetic_at_, params_.magnetic_fresh_ms))
        pose.magnetic_field = magnetic_;
      pose.angles = sample->angles;
      pose.angular_velocity = sample->angular_velocity;
      pose.acceleration = sample->acceleration;
      out.push_back(StreamItem{StreamItem::Kind::Pose, pose, 0});
    } else if (auto reply = parse_register_reply(f)) {
      switch (reply->kind) {
        case RegisterReply::Kind::Quaternion:
          quaternion_ = reply->quaternion;
          quaternion_at_ = now;
          break;
        case RegisterReply::Kind::Magnetic:
          magnetic_ = reply->magnetic;
          magnetic_at_ = now;
          break;
        case RegisterReply::Kind::Battery:
          if (auto percent = battery_percent(reply->battery_word))
            out.push_back(StreamItem{StreamItem::Kind::Battery, {}, *percent});
          break;
      }
    }
  }
}

}  // namespace velmora::imu
