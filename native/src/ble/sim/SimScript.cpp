/*
 * Turns the JSON text of a script into a simulated Bluetooth stack. After parsing, small readers
 * walk down the tree, checking object keys and value types, filling in defaults and passing down a
 * `where` string that names the current place. The device reader writes the values straight into
 * the fields of a device already added to the stack. A bad value is reported by throwing, and the
 * loader turns the throw into an error result, so a partly configured stack is not handed back.
 * The demo script at the end is text in the same format.
 */
#include "ble/sim/SimScript.h"

#include <nlohmann/json.hpp>

#include <set>

namespace velmora::ble::sim {
namespace {

using nlohmann::json;

// Thrown by the readers below and caught in load_sim_script(). It does not derive from
// std::exception, so a handler for that type would miss it.
struct ScriptError {
  std::string text;
};

// Readers call this before looking anything up, because the object check is what makes their later
// key lookups valid.
void only_keys(const json& j, std::initializer_list<const char*> keys, const std::string& where) {
  if (!j.is_object()) throw ScriptError{where + " must be an object"};
  // Copied into strings so that keys compare by content, not by pointer.
  std::set<std::string> allowed(keys.begin(), keys.end());
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!allowed.count(it.key())) throw ScriptError{where + ": unknown key \"" + it.key() + "\""};
}

double num(const json& j, const char* key, double def, const std::string& where) {
  // The test must come first: operator[] on a const json is undefined for a missing key. A key
  // present as null is not treated as missing; it fails the number check below.
  if (!j.contains(key)) return def;
  if (!j[key].is_number()) throw ScriptError{where + "." + key + " must be a number"};
  return j[key].get<double>();
}

Sinusoid sinusoid(const json& j, const std::string& where) {
  only_keys(j, {"offset", "amplitude", "periodMs", "phase"}, where);
  Sinusoid s;
  s.offset = num(j, "offset", 0, where);
  s.amplitude = num(j, "amplitude", 0, where);
  s.period_ms = num(j, "periodMs", 1000, where);
  s.phase = num(j, "phase", 0, where);
  return s;
}

HeadPose pose(const json& j, const std::string& where) {
  only_keys(j, {"yaw", "pitch", "roll"}, where);
  return {num(j, "yaw", 0, where), num(j, "pitch", 0, where), num(j, "roll", 0, where)};
}

// Segment targets are stored as full poses, so `last` carries the pose reached so far and supplies
// the axes a segment leaves out. Without "segments" the path is just its start pose.
HeadPath path(const json& j, const std::string& where) {
  only_keys(j, {"start", "segments"}, where);
  HeadPath p;
  if (j.contains("start")) p.start = pose(j["start"], where + ".start");
  if (!j.contains("segments")) return p;
  if (!j["segments"].is_array()) throw ScriptError{where + ".segments must be an array"};
  HeadPose last = p.start;
  for (std::size_t i = 0; i < j["segments"].size(); ++i) {
    const json& s = j["segments"][i];
    const std::string at = where + ".segments[" + std::to_string(i) + "]";
    only_keys(s, {"ms", "to", "ease"}, at);
    PathSegment seg;
    if (!s.contains("ms")) throw ScriptError{at + ".ms is required"};
    seg.duration_ms = num(s, "ms", 0, at);
    // Zero is accepted.
    if (!(seg.duration_ms >= 0)) throw ScriptError{at + ".ms must not be negative"};
    // A value that is not text falls back to "smooth" here only so that get() is not called on it;
    // the next line then refuses it.
    const std::string ease = s.contains("ease") && s["ease"].is_string() ? s["ease"].get<std::string>() : "smooth";
    if (s.contains("ease") && !s["ease"].is_string()) throw ScriptError{at + ".ease must be text"};
    if (ease == "smooth") seg.ease = Ease::Smooth;
    else if (ease == "linear") seg.ease = Ease::Linear;
    else if (ease == "hold") seg.ease = Ease::Hold;
    else throw ScriptError{at + ".ease must be \"smooth\", \"linear\" or \"hold\""};
    if (seg.ease == Ease::Hold) {
      if (s.contains("to")) throw ScriptError{at + ": a hold has no \"to\""};
      // Repeating the previous pose keeps the chain intact: after a move to yaw -60 and a hold, a
      // segment to {"pitch": 5} still ends at yaw -60.
      seg.to = last;
    } else {
      if (!s.contains("to")) throw ScriptError{at + ".to is required"};
      // Axes left out of "to" keep their value.
      const json& to = s["to"];
      // Called only for its key and type checks. Its result is dropped because it puts 0 in
      // missing axes, whereas here they come from `last`: from yaw -60, pitch 10, a "to" of
      // {"yaw": 20} gives yaw 20, pitch 10.
      pose(to, at + ".to");
      seg.to = {num(to, "yaw", last.yaw, at), num(to, "pitch", last.pitch, at), num(to, "roll", last.roll, at)};
    }
    last = seg.to;
    p.segments.push_back(seg);
  }
  return p;
}

Vec3 vec3(const json& j, const std::string& where) {
  if (!j.is_array() || j.size() != 3) throw ScriptError{where + " must be an array of three numbers"};
  Vec3 v{};
  for (int i = 0; i < 3; ++i) {
    if (!j[i].is_number()) throw ScriptError{where + " must be an array of three numbers"};
    v[i] = j[i].get<double>();
  }
  return v;
}

// Defaults passed to num() here overwrite those in SimDevice, so a default changed only in the
// header has no effect on scripted devices for these keys.
void device(SimCentral& central, const json& j, int index) {
  const std::string where = "devices[" + std::to_string(index) + "]";
  only_keys(j,
            {"address", "name", "services", "rssi", "appearAfterMs", "connectMs", "battery", "framesPerNotification",
             "quaternionEvery", "magneticEvery", "motion", "mount", "leverArm", "gyroBias", "gyroNoise", "accelNoise",
             "angleNoise", "seed"},
            where);
  if (!j.contains("address") || !j["address"].is_string()) throw ScriptError{where + ".address is required"};
  auto address = parse_address(j["address"].get<std::string>());
  if (!address) throw ScriptError{where + ".address is not an address"};
  std::optional<std::string> name;
  if (j.contains("name") && !j["name"].is_null()) {
    if (!j["name"].is_string()) throw ScriptError{where + ".name must be text"};
    name = j["name"].get<std::string>();
  }
  // The device joins the stack before its remaining keys are checked; if one is refused, the
  // loader returns an error instead of the stack.
  auto d = central.add_device(*address, name);
  if (j.contains("services")) {
    // A given list replaces the default IMU service, so an empty list advertises no service.
    d->services.clear();
    for (const auto& s : j["services"]) {
      auto u = s.is_string() ? Uuid::parse(s.get<std::string>()) : std::nullopt;
      if (!u) throw ScriptError{where + ".services holds something that is not a UUID"};
      d->services.push_back(*u);
    }
  }
  // Three cases: a missing key keeps the device's default of -60, null clears the value, and a
  // number sets it.
  if (j.contains("rssi")) d->rssi = j["rssi"].is_null() ? std::nullopt : std::optional<int16_t>(num(j, "rssi", 0, where));
  // Casts drop the fraction, so 250.9 becomes 250 ms.
  d->appear_after = rt::Millis(static_cast<int64_t>(num(j, "appearAfterMs", 0, where)));
  d->connect_fault = Fault::ok(rt::Millis(static_cast<int64_t>(num(j, "connectMs", 40, where))));
  d->model.set_battery_word(static_cast<int16_t>(num(j, "battery", 387, where)));
  d->packaging.frames_per_notification = static_cast<int>(num(j, "framesPerNotification", 1, where));
  d->packaging.quaternion_every = static_cast<int>(num(j, "quaternionEvery", 0, where));
  d->packaging.magnetic_every = static_cast<int>(num(j, "magneticEvery", 0, where));
  // A reference, so the assignments below change the model itself.
  auto& p = d->model.params;
  if (j.contains("motion")) {
    const auto& m = j["motion"];
    only_keys(m, {"yaw", "pitch", "roll", "path"}, where + ".motion");
    if (m.contains("path")) p.motion.path = path(m["path"], where + ".motion.path");
    if (m.contains("yaw")) p.motion.yaw = sinusoid(m["yaw"], where + ".motion.yaw");
    if (m.contains("pitch")) p.motion.pitch = sinusoid(m["pitch"], where + ".motion.pitch");
    if (m.contains("roll")) p.motion.roll = sinusoid(m["roll"], where + ".motion.roll");
  }
  if (j.contains("mount")) {
    const auto& m = j["mount"];
    if (!m.is_array() || m.size() != 3) throw ScriptError{where + ".mount must be three rows of three numbers"};
    for (int r = 0; r < 3; ++r) p.mount[r] = vec3(m[r], where + ".mount");
  }
  if (j.contains("leverArm")) p.lever_arm = vec3(j["leverArm"], where + ".leverArm");
  if (j.contains("gyroBias")) p.gyro_bias = vec3(j["gyroBias"], where + ".gyroBias");
  p.gyro_noise = num(j, "gyroNoise", 0, where);
  p.accel_noise = num(j, "accelNoise", 0, where);
  p.angle_noise = num(j, "angleNoise", 0, where);
  p.seed = static_cast<uint32_t>(num(j, "seed", 1, where));
  // Kept after the parameters are written, so that reseeding happens with the script's seed in
  // place.
  d->model.reseed();
}

}  // namespace

Result<std::shared_ptr<SimCentral>> load_sim_script(rt::Runtime& rt, std::string_view text) {
  // The false argument turns parse exceptions off; malformed text yields a discarded value
  // instead, tested next.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return make_error("simulation script: not valid JSON");
  try {
    only_keys(j, {"adapters", "devices"}, "script");
    auto central = SimCentral::create(rt);
    // Zero or less adds no adapter; 2 adds "hci0" and "hci1".
    const int adapters = static_cast<int>(num(j, "adapters", 1, "script"));
    for (int i = 0; i < adapters; ++i) {
      SimAdapterConfig cfg;
      cfg.name = "hci" + std::to_string(i);
      central->add_adapter(cfg);
    }
    if (j.contains("devices")) {
      if (!j["devices"].is_array()) throw ScriptError{"script.devices must be an array"};
      int i = 0;
      // The index, counted from 0, appears in error texts, such as "devices[1].address is
      // required".
      for (const auto& d : j["devices"]) device(*central, d, i++);
    }
    return central;
  } catch (const ScriptError& e) {
    return make_error("simulation script: " + e.text);
  }
}

// The view points at a string literal, so it stays valid for the whole program. With "adapters"
// left out, the loader adds one adapter.
std::string_view demo_sim_script() {
  return R"({
  "devices": [
    {"address": "D4:36:39:6A:10:01", "name": "WT901BLE67", "rssi": -58, "appearAfterMs": 250,
     "motion": {"yaw": {"amplitude": 25, "periodMs": 7000},
                "pitch": {"amplitude": 12, "periodMs": 5000},
                "roll": {"amplitude": 6, "periodMs": 9000}},
     "gyroBias": [0.3, -0.2, 0.1], "gyroNoise": 0.2, "accelNoise": 0.002, "angleNoise": 0.03, "seed": 1,
     "quaternionEvery": 10, "magneticEvery": 20},
    {"address": "D4:36:39:6A:10:02", "name": "WT901BLE68", "rssi": -66, "appearAfterMs": 400,
     "motion": {"pitch": {"amplitude": 3, "periodMs": 4000}},
     "gyroNoise": 0.2, "accelNoise": 0.002, "angleNoise": 0.03, "seed": 2, "battery": 372}
  ]
})";
}

}  // namespace velmora::ble::sim
