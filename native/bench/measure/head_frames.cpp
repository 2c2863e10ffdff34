// velmora-head-frames: the pose events a simulated head sensor sends for a
// simulation script, without Bluetooth and without waiting: the device
// model's motion frames, packed into notifications as the script says, go
// through the link's own decoder and JSON writer. One JSON line per motion
// frame:
//
//   {"sentAtMs": 120, "truth": {"yaw": ..., "pitch": ..., "roll": ...}, "pose": {...}}
//
// `sentAtMs` is the notification's time on the device's clock (ms from the
// stream's start), `truth` the head pose of the script's motion at the
// frame's time (noise-free, degrees) and `pose` the `zuzu-imu-pose` payload
// as the frontend receives it (its timestamps are the notification times on
// a wall clock that starts at --epoch).
//
// Usage: velmora-head-frames <script.json> [--device <address>] [--ms <duration>] [--epoch <ms>]
//   --device  the device of the script to run (default: the first)
//   --ms      how long to stream (default: the length of its scripted path)
#include "ble/sim/SimScript.h"
#include "imu/PoseDecoder.h"
#include "imu/Records.h"
#include "runtime/VirtualRuntime.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora;

namespace {

int usage() {
  std::cerr << "usage: velmora-head-frames <script.json> [--device <address>] [--ms <duration>] [--epoch <ms>]\n";
  return 2;
}

bool parse_number(const std::string& text, double& out) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::string script_path, device;
  double duration_ms = -1, epoch = 1'780'000'000'000.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--device" || a == "--ms" || a == "--epoch") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--device") device = v;
      else if (!parse_number(v, a == "--ms" ? duration_ms : epoch)) return usage();
    } else if (script_path.empty() && !a.starts_with("--")) {
      script_path = a;
    } else {
      return usage();
    }
  }
  if (script_path.empty()) return usage();

  std::ifstream in(script_path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << script_path << '\n';
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  rt::VirtualRuntime runtime;
  auto central = ble::sim::load_sim_script(runtime, text.str());
  if (!central) {
    std::cerr << central.error() << '\n';
    return 1;
  }
  std::shared_ptr<ble::sim::SimDevice> dev;
  for (const auto& d : (*central)->devices())
    if (device.empty() || d->id() == device) {
      dev = d;
      break;
    }
  if (!dev) {
    std::cerr << (device.empty() ? "the script has no device" : "the script has no device " + device) << '\n';
    return 1;
  }
  ble::sim::DeviceModel& model = dev->model;
  const auto& pk = dev->packaging;
  if (duration_ms < 0) duration_ms = model.params.motion.path.duration_ms();
  const int n = std::max(1, pk.frames_per_notification);
  const auto base = static_cast<uint64_t>(epoch);

  imu::PoseDecoder decoder;
  std::vector<imu::StreamItem> items;
  std::string pose_json, line;
  uint64_t frame_index = 0;
  // Notifications as the simulated stream sends them: every n x 10 ms, the
  // newest frame at the notification's time.
  for (int64_t sent = 10LL * n;; sent += 10LL * n) {
    const int64_t first = sent - 10LL * (n - 1);
    if (static_cast<double>(first) > duration_ms) break;
    std::vector<uint8_t> bytes;
    std::vector<ble::sim::HeadPose> truths;
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(first + 10LL * i);
      ++frame_index;
      auto frame = model.motion_frame(t);
      bytes.insert(bytes.end(), frame.begin(), frame.end());
      truths.push_back(model.params.motion.at(t));
      if (pk.quaternion_every > 0 && frame_index % pk.quaternion_every == 0) {
        auto q = model.register_reply(0x51);
        bytes.insert(bytes.end(), q.begin(), q.end());
      }
      if (pk.magnetic_every > 0 && frame_index % pk.magnetic_every == 0) {
        auto m = model.register_reply(0x3A);
        bytes.insert(bytes.end(), m.begin(), m.end());
      }
    }
    items.clear();
    decoder.feed(bytes, base + static_cast<uint64_t>(sent), items);
    std::size_t k = 0;
    for (const auto& item : items) {
      if (item.kind != imu::StreamItem::Kind::Pose || k >= truths.size()) continue;
      const auto& truth = truths[k++];
      imu::write_json(pose_json, item.pose);
      char head[160];
      std::snprintf(head, sizeof head, "{\"sentAtMs\":%lld,\"truth\":{\"yaw\":%.6f,\"pitch\":%.6f,\"roll\":%.6f},\"pose\":",
                    static_cast<long long>(sent), truth.yaw, truth.pitch, truth.roll);
      line.assign(head);
      line += pose_json;
      line += "}\n";
      std::cout << line;
    }
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
