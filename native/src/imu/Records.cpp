/*
 * Writes device entries, statuses and poses as JSON by appending to one string, and holds the
 * naming, matching and ordering rules of the scan list. The to_json and write_json functions lay
 * out the keys; the small append helpers write the values and put null where an optional is empty.
 * Device texts pass through append_json_string, which replaces invalid UTF-8 before escaping,
 * while keys are literals and go out as they are.
 */
#include "imu/Records.h"

#include "common/JsonEscape.h"

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace velmora::imu {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when invalid.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
  // Reads p[0] unconditionally, so left must be at least 1.
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t len;
  // The smallest code point that needs this length. Anything below it is an overlong form, such as
  // C0 80 for zero, and is refused at the end.
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (left < len) return 0;
  // Keeps only the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. E2 82 AC thus starts from 2 and ends as 0x20AC.
  uint32_t cp = c & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Surrogates and values past U+10FFFF are well-formed bit patterns but not valid UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale, and 32 bytes are enough for it. JSON has no infinity or NaN, so v has to be
// finite.
void append_double(std::string& out, double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

template <typename Int>
void append_int(std::string& out, Int v) {
  // Room for the 20 digits of the largest uint64_t, so the conversion cannot run out of space and
  // ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Writes the value with `append`, or null when there is none.
template <typename T, typename Append>
void append_or_null(std::string& out, const std::optional<T>& value, Append append) {
  if (value)
    append(out, *value);
  else
    out += "null";
}

void append_opt_string(std::string& out, const std::optional<std::string>& s) {
  append_or_null(out, s, [](std::string& o, const std::string& v) { append_json_string(o, v); });
}

// An object of numbers, keys in the order given.
void append_numbers(std::string& out, std::initializer_list<std::pair<std::string_view, double>> fields) {
  // The first separator doubles as the opening brace, so the list must hold at least one field.
  char separator = '{';
  for (const auto& [key, value] : fields) {
    out += separator;
    out += '"';
    out += key;
    out += "\":";
    append_double(out, value);
    separator = ',';
  }
  out += '}';
}

void append_vector(std::string& out, const ImuVector& v) {
  append_numbers(out, {{"x", v.x}, {"y", v.y}, {"z", v.z}});
}

void append_angles(std::string& out, const ImuAngles& a) {
  append_numbers(out, {{"yaw", a.yaw}, {"pitch", a.pitch}, {"roll", a.roll}});
}

void append_battery(std::string& out, const std::optional<uint8_t>& percent) {
  append_or_null(out, percent, [](std::string& o, uint8_t v) { append_int(o, static_cast<unsigned>(v)); });
}

void append_info(std::string& out, const ImuDeviceInfo& info) {
  out += "{\"id\":";
  append_json_string(out, info.id);
  out += ",\"name\":";
  append_json_string(out, info.name);
  out += ",\"shortId\":";
  append_json_string(out, info.short_id);
  out += ",\"rssi\":";
  append_or_null(out, info.rssi, [](std::string& o, auto v) { append_int(o, static_cast<int>(v)); });
  out += info.connected ? ",\"connected\":true}" : ",\"connected\":false}";
}

}  // namespace

std::string format_address(const std::array<uint8_t, 6>& address) {
  std::string id;
  // Twelve digits and five colons.
  id.reserve(17);
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i) id += ':';
    id += kHex[address[i] >> 4];
    id += kHex[address[i] & 0x0F];
  }
  return id;
}

// Counts characters, not pairs: AA:BB:CC:DD:EE:FF gives :EE:FF, with the leading colon.
std::string short_id_of(std::string_view id) {
  return std::string(id.size() <= 6 ? id : id.substr(id.size() - 6));
}

std::string display_name(const std::optional<std::string>& local_name) {
  // An empty name is treated like a missing one, which keeps the name of a list entry from being
  // empty.
  if (local_name && !local_name->empty()) return *local_name;
  return std::string(kDefaultDeviceName);
}

bool is_imu_candidate(const std::optional<std::string>& local_name, bool advertises_imu_service) {
  // The service alone is enough, so a module that sends no name is still found.
  if (advertises_imu_service) return true;
  if (!local_name) return false;
  std::string upper = *local_name;
  // Changes only the bytes a to z, so the result does not depend on the locale and multi-byte
  // characters stay intact.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // "BWT901" contains "WT901"; both are tested as the module families are.
  return upper.find("WT901") != std::string::npos || upper.find("BWT901") != std::string::npos ||
         upper.find("WITMOTION") != std::string::npos;
}

int compare_device_info(const ImuDeviceInfo& a, const ImuDeviceInfo& b) {
  // The connection state outranks the name. Entries equal in both give 0, and the stable sort then
  // leaves them in their earlier order.
  if (a.connected != b.connected) return a.connected ? -1 : 1;
  // std::string_view::compare uses char_traits<char>::compare, which compares
  // as unsigned char: the first differing byte decides, a prefix sorts first.
  const int c = std::string_view(a.name).compare(b.name);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The device list is made from what a sensor advertises, which need not be
// UTF-8: each invalid byte becomes U+FFFD, so that the list stays valid JSON
// text; the valid runs between take the one escape rule.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t run = 0;  // start of the valid bytes not yet written
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = utf8_sequence(p + i, text.size() - i);
    if (len > 0) {
      i += len;
      continue;
    }
    // The valid bytes before the bad one go out first, to keep the text in order.
    append_json_escaped(out, text.substr(run, i - run));
    out += "\xEF\xBF\xBD";
    // Skips just one byte and tries again at the next, so a broken sequence can give several
    // replacements: E2 82 41 becomes two U+FFFD and then A.
    run = ++i;
  }
  // Writes what follows the last bad byte, which is the whole text when there was none.
  append_json_escaped(out, text.substr(run));
  out += '"';
}

std::string to_json(const ImuDeviceInfo& info) {
  std::string out;
  append_info(out, info);
  return out;
}

// An empty list gives [].
std::string to_json(const std::vector<ImuDeviceInfo>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    append_info(out, list[i]);
  }
  out += ']';
  return out;
}

std::string to_json(const ImuStatus& s) {
  std::string out = s.connected ? "{\"connected\":true" : "{\"connected\":false";
  out += ",\"deviceId\":";
  append_opt_string(out, s.device_id);
  out += ",\"deviceName\":";
  append_opt_string(out, s.device_name);
  out += ",\"batteryPercent\":";
  append_battery(out, s.battery_percent);
  out += ",\"message\":";
  append_opt_string(out, s.message);
  out += '}';
  return out;
}

void write_json(std::string& out, const ImuPose& p) {
  // Clearing first lets the caller pass the same string for pose after pose without old text
  // remaining.
  out.clear();
  out += "{\"sequence\":";
  append_int(out, p.sequence);
  out += ",\"timestampMs\":";
  append_int(out, p.timestamp_ms);
  out += ",\"quaternion\":";
  append_or_null(out, p.quaternion, [](std::string& o, const auto& q) {
    append_numbers(o, {{"w", q.w}, {"x", q.x}, {"y", q.y}, {"z", q.z}});
  });
  out += ",\"orientationTimestampMs\":";
  append_or_null(out, p.orientation_timestamp_ms, [](std::string& o, auto v) { append_int(o, v); });
  out += ",\"angles\":";
  append_angles(out, p.angles);
  out += ",\"angularVelocity\":";
  append_angles(out, p.angular_velocity);
  out += ",\"acceleration\":";
  append_vector(out, p.acceleration);
  out += ",\"magneticField\":";
  append_or_null(out, p.magnetic_field, append_vector);
  out += ",\"batteryPercent\":";
  append_battery(out, p.battery_percent);
  // Tells the reader which orientation to use: euler means that quaternion is null above. The
  // angles are written in both cases.
  out += p.quaternion ? ",\"source\":\"quaternion\"}" : ",\"source\":\"euler\"}";
}

std::string to_json(const ImuPose& pose) {
  std::string out;
  out.reserve(384);
  write_json(out, pose);
  return out;
}

}  // namespace velmora::imu
