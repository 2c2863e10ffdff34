// The WitMotion IMU as a device: its GATT table, its register file and
// command handling, its battery, and the motion frames it notifies, produced
// from a head-motion model (head pose over time, the sensor's mount on the
// head, gyro bias and noise). No timing and no Bluetooth here: the simulated
// peripheral (SimCentral.h) and the fake BlueZ service both drive it.
//
// Physics, so that tests can derive the expected pose:
// - World axes: x forward (the wearer's neutral facing), y left, z up.
// - Head pose: yaw (turn right positive), pitch (nose up positive), roll
//   (right ear down positive), in degrees; head-to-world rotation
//   Rz(-yaw) * Ry(-pitch) * Rx(roll).
// - Mount: the sensor's axes expressed in head axes (columns of the
//   sensor-to-head rotation). The default is worn at the back of the head:
//   sensor y up, sensor z pointing backwards, so sensor x to the right.
// - Motion frame 0x55 0x61: acceleration = specific force (world up, +1 g,
//   in sensor axes, plus the sensor's own acceleration when it sits on a
//   lever arm from the centre of rotation); angular rate = body rates in sensor axes plus bias and
//   noise (w3 about x "roll", w4 about y "pitch", w5 about z "yaw"); angles =
//   the sensor's own roll, pitch and yaw (z-y-x Euler angles of the
//   sensor-to-world rotation). Quantised with the scales 16 g, 2000 deg/s,
//   180 deg over 32768.
#pragma once

#include "ble/Central.h"

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora::ble::sim {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // row-major

inline const Uuid kImuService = Uuid::from16(0xFFE5);
inline const Uuid kCommandChar = Uuid::from16(0xFFE9);
inline const Uuid kNotifyChar = Uuid::from16(0xFFE4);

struct HeadPose {
  double yaw = 0, pitch = 0, roll = 0;  // degrees
};

/// One sinusoid per axis: value(t) = offset + amplitude * sin(2 pi t / period + phase).
struct Sinusoid {
  double offset = 0, amplitude = 0, period_ms = 1000, phase = 0;
  double at(double t_ms) const;
};

/// How a path segment moves from its start pose to its end pose.
enum class Ease {
  Smooth,  // minimum-jerk profile: 10 s^3 - 15 s^4 + 6 s^5, at rest at both ends
  Linear,  // constant speed
  Hold,    // stays at the start pose; the segment's `to` is ignored
};

/// One piece of a scripted path: from where the previous piece ended to `to`
/// in `duration_ms`.
struct PathSegment {
  double duration_ms = 0;
  HeadPose to;
  Ease ease = Ease::Smooth;
};

/// A scripted head path: `start`, then the segments one after another from
/// t = 0. Before 0 the path is at `start`, after its end at the last pose.
struct HeadPath {
  HeadPose start;
  std::vector<PathSegment> segments;
  HeadPose at(double t_ms) const;
  double duration_ms() const;
};

/// The head's pose over time: the scripted path (empty: at neutral) plus one
/// sinusoid per axis, added axis by axis.
struct HeadMotion {
  Sinusoid yaw, pitch, roll;
  HeadPath path;
  HeadPose at(double t_ms) const;
};

struct MotionParams {
  HeadMotion motion;               // static at neutral by default
  Mat3 mount{{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};  // sensor axes (columns) in head axes
  /// Where the sensor sits from the centre the head turns about, metres in
  /// head axes (0: at the centre, no linear acceleration). Turning the head
  /// then moves the sensor, and the accelerometer feels that as well as
  /// gravity.
  Vec3 lever_arm{0, 0, 0};
  Vec3 gyro_bias{0, 0, 0};         // deg/s, sensor axes
  double gyro_noise = 0;           // deg/s standard deviation
  double accel_noise = 0;          // g standard deviation
  double angle_noise = 0;          // deg standard deviation
  uint32_t seed = 1;
};

/// One service of the GATT table with its characteristics in table order.
struct GattService {
  Uuid uuid;
  std::vector<Characteristic> characteristics;
};

/// The default table: service FFE5 with FFE9 (write | write without
/// response) and FFE4 (notify).
std::vector<GattService> default_gatt();

/// Result of one command written to FFE9.
struct CommandEffect {
  bool recognised = false;               // a well-formed FF AA rr ll hh
  std::optional<uint8_t> read_register;  // FF AA 27 rr 00: a reply is due
  bool factory_reset = false;            // FF AA 00 01 00
  bool saved = false;                    // FF AA 00 00 00
};

class DeviceModel {
 public:
  DeviceModel();

  MotionParams params;

  /// Registers 0x00..0xFF (signed words), as the device holds them now.
  std::array<int16_t, 256> registers{};
  /// Copy taken by the save command.
  std::array<int16_t, 256> saved{};
  int factory_resets = 0;
  bool unlocked = false;

  /// Factory values: battery word 387 (75 %), output rate 0x06, and so on.
  static std::array<int16_t, 256> factory_registers();

  /// Applies one written command.
  CommandEffect handle_command(const std::vector<uint8_t>& bytes);

  /// A register reply frame: 55 71 rr 00 and the eight words from `reg` on.
  std::vector<uint8_t> register_reply(uint8_t reg) const;

  /// The battery voltage word (hundredths of a volt) in register 0x64.
  void set_battery_word(int16_t word) { registers[0x64] = word; }

  /// Drives the head directly: replaces the motion model by a static pose.
  void set_head_pose(HeadPose pose);

  /// The motion frame at time `t_ms` of the model's clock; updates the
  /// quaternion (0x51..0x54) and magnetic field (0x3A..0x3C) registers.
  std::vector<uint8_t> motion_frame(double t_ms);

  /// Restarts the noise sequence from params.seed.
  void reseed() { rng_.seed(params.seed); }

  /// Sensor-to-world rotation at `t_ms` (no noise).
  Mat3 sensor_to_world(double t_ms) const;

  /// The specific force the accelerometer measures at `t_ms`, in g and world
  /// axes (no noise): gravity's reaction (+z) and the sensor's acceleration.
  Vec3 specific_force_world(double t_ms) const;

 private:
  std::mt19937 rng_;
};

/// The sensor's Euler angles (roll, pitch, yaw in degrees) of a rotation.
Vec3 euler_rpy(const Mat3& r);

/// Quantises `value` of full scale `scale` to a signed 16-bit word.
int16_t quantise(double value, double scale);

/// Reads word `k` (little-endian, bytes 2+2k and 3+2k) of a frame.
int16_t frame_word(const std::vector<uint8_t>& frame, int k);

}  // namespace velmora::ble::sim
