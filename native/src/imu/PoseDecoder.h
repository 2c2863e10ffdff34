// The pure half of a connection's pose stream: turns notified bytes into
// poses and battery reports, keeping the receive buffer, the latest
// quaternion and magnetic field with their arrival times, the pose counter
// and the time base. The stream task adds the battery level and emits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imu/Protocol.h"
#include "imu/Records.h"

namespace velmora::imu {

/// How long a register reply stays attached to later motion frames.
struct PoseDecoderParams {
  uint64_t quaternion_fresh_ms = 350;
  uint64_t magnetic_fresh_ms = 500;
};

struct StreamItem {
  enum class Kind { Pose, Battery } kind;
  ImuPose pose;             // Kind::Pose; battery_percent still unset
  uint8_t battery_percent;  // Kind::Battery

  // Not cleared as a whole first (as a value-initialised aggregate would
  // be): the decoder writes every field of a pose item in place.
  explicit StreamItem(Kind kind, uint8_t battery_percent = 0) : kind(kind), battery_percent(battery_percent) {}
};

class PoseDecoder {
 public:
  explicit PoseDecoder(PoseDecoderParams params = {});

  /// Appends the notified bytes, cuts frames and appends one item per motion
  /// frame and per accepted battery reply to `out`, in frame order. `now` is
  /// the wall-clock time of the notification in milliseconds.
  void feed(std::span<const uint8_t> bytes, uint64_t now, std::vector<StreamItem>& out);

  std::size_t buffered() const { return buffer_.size(); }

 private:
  PoseDecoderParams params_;
  std::vector<uint8_t> buffer_;
  std::vector<const uint8_t*> frames_;  // where each cut frame starts, this call only
  std::optional<ImuQuaternion> quaternion_;
  uint64_t quaternion_at_ = 0;
  std::optional<ImuVector> magnetic_;
  uint64_t magnetic_at_ = 0;
  uint64_t counter_ = 0;
  std::optional<uint64_t> last_time_;
};

}  // namespace velmora::imu
