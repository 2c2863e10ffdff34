#include "imu/Backend.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ble/Central.h"
#include "runtime/Runtime.h"

#if defined(VELMORA_HAVE_SIM)
#include "ble/sim/SimCentral.h"
#endif

#if defined(VELMORA_HAVE_BLUEZ)
#include "ble/bluez/BluezCentral.h"
#endif

namespace velmora::imu {
namespace {

#if defined(VELMORA_HAVE_SIM)
using nlohmann::json;

ble::sim::Sinusoid sinusoid(const json& j) {
  ble::sim::Sinusoid s;
  s.offset = j.value("offset", 0.0);
  s.amplitude = j.value("amplitude", 0.0);
  s.period_ms = j.value("periodMs", 1000.0);
  s.phase = j.value("phase", 0.0);
  return s;
}

// Script:
// {"adapters": 1,
//  "devices": [{"address": "AA:BB:CC:DD:EE:01", "name": "WT901BLE67", "rssi": -60,
//               "imuService": true, "appearAfterMs": 0, "batteryWord": 387,
//               "framesPerNotification": 1, "quaternionEvery": 0, "magneticEvery": 0,
//               "motion": {"yaw": {"amplitude": 30, "periodMs": 4000}, "pitch": {...}, "roll": {...}}}]}
Result<std::shared_ptr<ble::Central>> load_sim(std::string_view path) {
  std::ifstream in{std::string(path)};
  if (!in) return make_error("无法读取模拟传感器脚本：" + std::string(path));
  json script;
  try {
    script = json::parse(in);
  } catch (const std::exception& e) {
    return make_error("模拟传感器脚本无效：" + std::string(e.what()));
  }
  try {
    auto central = ble::sim::SimCentral::create(rt::default_runtime());
    const int adapters = script.value("adapters", 1);
    for (int i = 0; i < adapters; ++i) {
      ble::sim::SimAdapterConfig cfg;
      cfg.name = "hci" + std::to_string(i);
      central->add_adapter(cfg);
    }
    for (const json& d : script.value("devices", json::array())) {
      auto address = ble::parse_address(d.at("address").get<std::string>());
      if (!address) return make_error("模拟传感器脚本中的地址无效：" + d.at("address").get<std::string>());
      std::optional<std::string> name;
      if (d.contains("name") && d["name"].is_string()) name = d["name"].get<std::string>();
      auto device = central->add_device(*address, name);
      if (d.contains("rssi")) device->rssi = d["rssi"].is_null() ? std::nullopt : std::optional<int16_t>(d["rssi"].get<int16_t>());
      if (!d.value("imuService", true)) device->services.clear();
      device->appear_after = rt::Millis(d.value("appearAfterMs", 0));
      if (d.contains("batteryWord")) device->model.set_battery_word(d["batteryWord"].get<int16_t>());
      device->packaging.frames_per_notification = d.value("framesPerNotification", 1);
      device->packaging.quaternion_every = d.value("quaternionEvery", 0);
      device->packaging.magnetic_every = d.value("magneticEvery", 0);
      if (d.contains("motion")) {
        const json& m = d["motion"];
        if (m.contains("yaw")) device->model.params.motion.yaw = sinusoid(m["yaw"]);
        if (m.contains("pitch")) device->model.params.motion.pitch = sinusoid(m["pitch"]);
        if (m.contains("roll")) device->model.params.motion.roll = sinusoid(m["roll"]);
      }
    }
    return std::static_pointer_cast<ble::Central>(central);
  } catch (const std::exception& e) {
    return make_error("模拟传感器脚本无效：" + std::string(e.what()));
  }
}
#endif

}  // namespace

Result<void> select_ble_backend(std::string_view choice) {
  if (choice == "none") {
    ble::set_default_central(nullptr);
    return {};
  }
  if (choice.starts_with("sim:")) {
#if defined(VELMORA_HAVE_SIM)
    auto central = load_sim(choice.substr(4));
    if (!central) return make_error(central.error());
    ble::set_default_central(*central);
    return {};
#else
    return make_error("此版本不含模拟传感器");
#endif
  }
  if (choice == "bluez") {
#if defined(VELMORA_HAVE_BLUEZ)
    auto central = ble::bluez::create_central();
    if (!central) return make_error(central.error());
    ble::set_default_central(*central);
    return {};
#else
    return make_error("此版本不含 BlueZ 蓝牙后端");
#endif
  }
  return make_error("未知的蓝牙后端：" + std::string(choice));
}

}  // namespace velmora::imu
