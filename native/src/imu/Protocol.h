// The WitMotion WT901-family wire protocol: GATT identifiers, the 20-byte
// notification frames (motion frames and register replies), the battery
// voltage table and every five-byte command the program writes.
//
// Everything here is a pure function of its inputs (split_frames consumes the
// bytes it cuts from the buffer it is given); both IMU modules share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::imu {

// The module's own 128-bit identifiers, exactly as the modules advertise them
// (note: ...9a34fb, not the Bluetooth base UUID's ...9b34fb).
inline constexpr std::string_view kImuServiceUuid = "0000ffe5-0000-1000-8000-00805f9a34fb";
inline constexpr std::string_view kCommandCharUuid = "0000ffe9-0000-1000-8000-00805f9a34fb";
inline constexpr std::string_view kNotifyCharUuid = "0000ffe4-0000-1000-8000-00805f9a34fb";

inline constexpr std::size_t kFrameSize = 20;
inline constexpr uint8_t kFrameStart = 0x55;
inline constexpr uint8_t kMotionFrame = 0x61;
inline constexpr uint8_t kRegisterReply = 0x71;

inline constexpr uint16_t kQuaternionRegister = 0x51;
inline constexpr uint16_t kMagneticRegister = 0x3A;
inline constexpr uint16_t kBatteryRegister = 0x64;

using Frame = std::array<uint8_t, kFrameSize>;
using Command = std::array<uint8_t, 5>;

/// Unlock, four tracking-mode registers, save: written in this order by connect.
inline constexpr std::array<Command, 6> TRACKING_MODE_COMMANDS{{
    {0xFF, 0xAA, 0x69, 0x88, 0xB5},
    {0xFF, 0xAA, 0x23, 0x01, 0x00},
    {0xFF, 0xAA, 0x24, 0x00, 0x00},
    {0xFF, 0xAA, 0x1F, 0x02, 0x00},
    {0xFF, 0xAA, 0x03, 0x0A, 0x00},
    {0xFF, 0xAA, 0x00, 0x00, 0x00},
}};
/// Read register 0x64 (battery voltage).
inline constexpr Command BATTERY_READ_COMMAND{0xFF, 0xAA, 0x27, 0x64, 0x00};
/// Restore the factory configuration.
inline constexpr Command FACTORY_RESET_COMMAND{0xFF, 0xAA, 0x00, 0x01, 0x00};

struct ImuVector {
  double x = 0, y = 0, z = 0;
  bool operator==(const ImuVector&) const = default;
};

struct ImuAngles {
  double yaw = 0, pitch = 0, roll = 0;
  bool operator==(const ImuAngles&) const = default;
};

struct ImuQuaternion {
  double w = 0, x = 0, y = 0, z = 0;
  bool operator==(const ImuQuaternion&) const = default;
};

/// One decoded motion frame. The frame carries roll, pitch, yaw; the record
/// orders yaw, pitch, roll.
struct MotionSample {
  ImuVector acceleration;     // g
  ImuAngles angular_velocity; // degrees per second
  ImuAngles angles;           // degrees
  bool operator==(const MotionSample&) const = default;
};

/// Cuts every whole 20-byte frame out of `buffer`. Bytes before a start byte
/// are dropped; afterwards the buffer is empty or holds fewer than 20 bytes
/// beginning with 0x55.
std::vector<Frame> split_frames(std::vector<uint8_t>& buffer);
/// The same, appending to `out` (which keeps its capacity between calls).
void split_frames(std::vector<uint8_t>& buffer, std::vector<Frame>& out);

/// Words `first` up to (not including) `end`, word k being the little-endian
/// value of bytes 2+2k and 3+2k. Absent when a byte lies beyond the frame.
std::optional<std::vector<uint16_t>> parse_register_words(std::span<const uint8_t> frame, std::size_t first,
                                                          std::size_t end);

/// Absent unless the frame is 20 bytes starting 55 61.
std::optional<MotionSample> parse_motion_frame(std::span<const uint8_t> frame);

/// Battery percentage of a voltage word in hundredths of a volt; absent
/// below 3.20 V.
std::optional<uint8_t> battery_percent(int16_t word);

/// A decoded register reply for one of the three registers the program reads.
struct RegisterReply {
  enum class Kind { Quaternion, Magnetic, Battery } kind;
  ImuQuaternion quaternion;  // Kind::Quaternion
  ImuVector magnetic;        // Kind::Magnetic, raw sensor counts
  int16_t battery_word = 0;  // Kind::Battery, hundredths of a volt
};

/// Absent for anything but a 20-byte 55 71 reply of register 0x51, 0x3A or 0x64.
std::optional<RegisterReply> parse_register_reply(std::span<const uint8_t> frame);

/// The time of the first of `n` motion frames of a notification that arrives
/// at wall time `now`: continues 10 ms after `last` while `last` is at most
/// 250 ms behind `now`, else restarts at now - 10 x (n - 1). Saturating.
uint64_t first_frame_time(std::optional<uint64_t> last, uint64_t now, std::size_t n);

}  // namespace velmora::imu
