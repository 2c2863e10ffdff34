// One processed head sample as the frontend records it: the payload the raw
// save benchmarks write, the same shape whichever benchmark builds it.
#pragma once

#include <cmath>

#include "raw/RawSessions.h"

namespace velmora::bench {

// The sample depends on nothing but `i`, so equal indexes give equal payloads in every run.
inline raw::Json head_sample(int i) {
  using raw::Json;
  // One index is 0.01 in `t` and 10 in the timestamps, so the two keep step: i = 250 gives t = 2.5
  // and a timestamp ending in 2500.
  double t = i * 0.01;
  auto xyz = [](double x, double y, double z) { return Json{{"x", x}, {"y", y}, {"z", z}}; };
  auto ypr = [](double y, double p, double r) { return Json{{"yaw", y}, {"pitch", p}, {"roll", r}}; };
  // The angular velocities below are the derivatives of these three curves by `t`: 30 * 0.7 = 21,
  // 12 * 0.43 = 5.16 and 4 * 0.31 = 1.24, negative because the roll is a cosine. Change them
  // together.
  double yaw = 30 * std::sin(t * 0.7), pitch = 12 * std::sin(t * 0.43), roll = 4 * std::cos(t * 0.31);
  return Json{{"sequence", i},
              {"timestampMs", 1766000000000LL + i * 10},
              {"quaternion", {{"w", std::cos(t * 0.01)}, {"x", 0.01 * std::sin(t)}, {"y", 0.02}, {"z", -0.03 * t}}},
              {"orientationTimestampMs", 1766000000000LL + i * 10},
              {"angles", ypr(yaw, pitch, roll)},
              {"angularVelocity", xyz(21 * std::cos(t * 0.7), 5.16 * std::cos(t * 0.43), -1.24 * std::sin(t * 0.31))},
              {"acceleration", xyz(0.012 * std::sin(t), -0.981 + 0.001 * (i % 7), 0.0315)},
              {"magneticField", nullptr},
              {"batteryPercent", 87},
              {"source", "quaternion"},
              {"continuousAngles", ypr(yaw, pitch, roll)},
              {"relativeAngles", ypr(yaw - 1.5, pitch + 0.25, roll)},
              {"filteredAngles", ypr(yaw * 0.98, pitch * 0.98, roll * 0.98)},
              {"calibrated", true},
              {"valid", true},
              {"headAngularVelocity", xyz(20.5 * std::cos(t * 0.7), 5.0 * std::cos(t * 0.43), 0.1)}};
}

}  // namespace velmora::bench
