// The records the sensor link hands to the frontend, with their JSON form:
// ImuDeviceInfo (one scan entry) with the list order and lookup, ImuStatus
// (command results and status events) and ImuPose (one motion frame).
//
// The JSON is written by hand: keys always present and in fixed order,
// absent values as null, no whitespace, texts as UTF-8 with only the
// quotation mark, the backslash and control characters escaped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imu/Protocol.h"

namespace velmora::imu {

/// Name given to a module that advertises no (or an empty) local name.
inline constexpr std::string_view kDefaultDeviceName = "WT9011DCL-BT50";

struct ImuDeviceInfo {
  std::string id;     // AA:BB:CC:DD:EE:FF
  std::string name;   // never empty
  std::string short_id;
  std::optional<int16_t> rssi;
  bool connected = false;
  bool operator==(const ImuDeviceInfo&) const = default;
};

/// The address as six upper-case hex pairs joined by ':'.
std::string format_address(const std::array<uint8_t, 6>& address);

/// The last six characters of `id` (the whole id when shorter).
std::string short_id_of(std::string_view id);

/// The advertised name when present and non-empty, else the default name.
std::string display_name(const std::optional<std::string>& local_name);

/// Whether an advertisement marks a WitMotion IMU: the IMU service, or a name
/// that, upper-cased in ASCII only, contains WT901, BWT901 or WITMOTION.
bool is_imu_candidate(const std::optional<std::string>& local_name, bool advertises_imu_service);

/// List order: connected first, then name by unsigned bytes. Returns <0, 0, >0.
int compare_device_info(const ImuDeviceInfo& a, const ImuDeviceInfo& b);

/// Stable sort of anything that exposes `.info` (an ImuDeviceInfo).
template <typename Candidate>
void sort_candidates(std::vector<Candidate>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Candidate& a, const Candidate& b) { return compare_device_info(a.info, b.info) < 0; });
}

/// The first candidate whose id equals `wanted` byte for byte; the list is consumed.
template <typename Candidate>
std::optional<Candidate> find_scanned_device(std::vector<Candidate> list, std::string_view wanted) {
  for (auto& c : list)
    if (c.info.id == wanted) return std::move(c);
  return std::nullopt;
}

struct ImuStatus {
  bool connected = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<uint8_t> battery_percent;
  std::optional<std::string> message;
  bool operator==(const ImuStatus&) const = default;
};

struct ImuPose {
  uint64_t sequence = 0;
  uint64_t timestamp_ms = 0;
  std::optional<ImuQuaternion> quaternion;
  std::optional<uint64_t> orientation_timestamp_ms;
  ImuAngles angles;
  ImuAngles angular_velocity;
  ImuVector acceleration;
  std::optional<ImuVector> magnetic_field;
  std::optional<uint8_t> battery_percent;
  bool operator==(const ImuPose&) const = default;
};

/// Appends `text` as a JSON string. Invalid UTF-8 sequences become U+FFFD so
/// that the output always parses.
void append_json_string(std::string& out, std::string_view text);

std::string to_json(const ImuDeviceInfo& info);
std::string to_json(const std::vector<ImuDeviceInfo>& list);
std::string to_json(const ImuStatus& status);
std::string to_json(const ImuPose& pose);
/// Writes into `out` (cleared first); the stream reuses one buffer per frame.
void write_json(std::string& out, const ImuPose& pose);

/// A command's success answer for a status: its JSON text.
inline std::string status_response(ImuStatus status) { return to_json(status); }

}  // namespace velmora::imu
