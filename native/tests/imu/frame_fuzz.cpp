// libFuzzer target for the frame protocol: arbitrary bytes, cut into
// notifications of arbitrary sizes, go through the pose decoder; every pose
// and every text written as JSON must parse, buffers stay bounded, sequences
// and frame times advance as they must. A broken rule aborts.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imu/PoseDecoder.h"
#include "imu/Protocol.h"
#include "imu/Records.h"

using namespace velmora::imu;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool within(double v, double scale) { return std::isfinite(v) && v >= -scale && v < scale; }

void check_pose(const ImuPose& p) {
  require(within(p.acceleration.x, 16) && within(p.acceleration.y, 16) && within(p.acceleration.z, 16));
  require(within(p.angular_velocity.yaw, 2000) && within(p.angular_velocity.pitch, 2000) &&
          within(p.angular_velocity.roll, 2000));
  require(within(p.angles.yaw, 180) && within(p.angles.pitch, 180) && within(p.angles.roll, 180));
  require(p.quaternion.has_value() == p.orientation_timestamp_ms.has_value());
  const std::string text = to_json(p);
  require(nlohmann::json::accept(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The raw input as one buffer.
  std::vector<uint8_t> buffer(data, data + size);
  const auto frames = split_frames(buffer);
  require(buffer.size() < kFrameSize);
  require(buffer.empty() || buffer.front() == kFrameStart);
  for (const Frame& f : frames) {
    require(f[0] == kFrameStart);
    if (auto m = parse_motion_frame(f)) require(f[1] == kMotionFrame);
    if (auto r = parse_register_reply(f)) require(f[1] == kRegisterReply && f[3] == 0);
  }

  // The input as notifications: a length byte, then that many bytes.
  PoseDecoder decoder;
  std::vector<StreamItem> items;
  uint64_t now = 1'700'000'000'000;
  uint64_t sequence = 0;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t want = 1 + data[i] % 48;
    now += data[i] % 300;  // time between notifications, at times past the 250 ms rule
    ++i;
    const std::size_t n = std::min(want, size - i);
    items.clear();
    decoder.feed({data + i, n}, now, items);
    i += n;
    require(decoder.buffered() < kFrameSize);
    std::optional<uint64_t> previous;
    for (const StreamItem& item : items) {
      if (item.kind == StreamItem::Kind::Battery) {
        require(item.battery_percent <= 100);
        continue;
      }
      require(item.pose.sequence == ++sequence);
      if (previous) require(item.pose.timestamp_ms == *previous + 10);
      previous = item.pose.timestamp_ms;
      check_pose(item.pose);
    }
  }

  // Any bytes as a device name.
  ImuStatus status{true, std::string(reinterpret_cast<const char*>(data), size),
                   std::string(reinterpret_cast<const char*>(data), size / 2), 50, std::nullopt};
  require(nlohmann::json::accept(status_response(status)));
  return 0;
}
