#include "imu/PoseDecoder.h"

#include <cstring>
#include <limits>

namespace velmora::imu {
namespace {

bool fresh(uint64_t frame_time, uint64_t arrived, uint64_t window) {
  const uint64_t age = frame_time > arrived ? frame_time - arrived : 0;
  return age <= window;
}

// Word k of a frame (bytes 2 + 2k and 3 + 2k, little-endian, signed) in
// units of `full_scale`, as parse_motion_frame reads it.
inline double scaled(const uint8_t* frame, std::size_t k, double full_scale) {
  const auto word = static_cast<int16_t>(frame[2 + 2 * k] | (frame[3 + 2 * k] << 8));
  return static_cast<double>(word) * (1.0 / 32768.0) * full_scale;
}

uint64_t sat_add(uint64_t a, uint64_t b) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace

PoseDecoder::PoseDecoder(PoseDecoderParams params) : params_(params) { buffer_.reserve(256); }

void PoseDecoder::feed(std::span<const uint8_t> bytes, uint64_t now, std::vector<StreamItem>& out) {
  // Frames are read where they lie: straight from the notification when
  // nothing is left over from the previous one (the usual case), else from
  // the receive buffer with the new bytes appended.
  const bool carried = !buffer_.empty();
  if (carried) buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  const uint8_t* data = carried ? buffer_.data() : bytes.data();
  const std::size_t size = carried ? buffer_.size() : bytes.size();

  // The same cut as split_frames: each start byte with 20 bytes from it
  // begins a frame; an unfinished one stays for the next notification.
  frames_.clear();
  std::size_t motion = 0;
  std::size_t pos = 0;
  while (pos < size) {
    // Frames usually follow each other: the search only runs past a byte
    // that starts none.
    if (data[pos] != kFrameStart) {
      const void* start = std::memchr(data + pos, kFrameStart, size - pos);
      if (!start) {
        pos = size;
        break;
      }
      pos = static_cast<std::size_t>(static_cast<const uint8_t*>(start) - data);
    }
    if (size - pos < kFrameSize) break;
    frames_.push_back(data + pos);
    if (data[pos + 1] == kMotionFrame) ++motion;
    pos += kFrameSize;
  }

  if (!frames_.empty()) {
    uint64_t next_time = motion > 0 ? first_frame_time(last_time_, now, motion) : now;
    out.reserve(out.size() + frames_.size());
    for (const uint8_t* f : frames_) {
      if (f[1] == kMotionFrame) {
        // A motion frame is decoded straight into its pose (the fields of
        // parse_motion_frame, without the copy through a sample).
        ImuPose& pose = out.emplace_back(StreamItem::Kind::Pose).pose;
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
        pose.acceleration = {scaled(f, 0, 16), scaled(f, 1, 16), scaled(f, 2, 16)};
        pose.angular_velocity = {scaled(f, 5, 2000), scaled(f, 4, 2000), scaled(f, 3, 2000)};
        pose.angles = {scaled(f, 8, 180), scaled(f, 7, 180), scaled(f, 6, 180)};
      } else if (f[1] == kRegisterReply) {
        auto reply = parse_register_reply(std::span<const uint8_t>(f, kFrameSize));
        if (!reply) continue;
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
              out.emplace_back(StreamItem::Kind::Battery, *percent);
            break;
        }
      }
    }
  }

  // What was not consumed stays in the buffer.
  if (carried)
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
  else
    buffer_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
}
}  // namespace velmora::imu
