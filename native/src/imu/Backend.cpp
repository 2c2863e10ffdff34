#include "imu/Backend.h"

#include <fstream>
#include <sstream>

#include "ble/Central.h"
#include "runtime/Runtime.h"

#if defined(VELMORA_HAVE_SIM)
#include "ble/sim/SimScript.h"
#endif

#if defined(VELMORA_HAVE_BLUEZ)
#include "ble/bluez/BluezCentral.h"
#endif

namespace velmora::imu {

Result<void> select_ble_backend(std::string_view choice) {
  if (choice == "none") {
    ble::set_default_central(nullptr);
    return {};
  }
  if (choice.starts_with("sim:")) {
#if defined(VELMORA_HAVE_SIM)
    const std::string path(choice.substr(4));
    std::ifstream in(path);
    if (!in) return make_error("无法读取模拟传感器脚本：" + path);
    std::stringstream text;
    text << in.rdbuf();
    auto central = ble::sim::load_sim_script(rt::default_runtime(), text.str());
    if (!central) return make_error(central.error());
    ble::set_default_central(*central);
    return {};
#else
    return make_error("此版本不含模拟传感器");
#endif
  }
  if (choice == "bluez") {
#if defined(VELMORA_HAVE_BLUEZ)
    ble::set_default_central(ble::bluez::make_bluez_central(rt::default_runtime()));
    return {};
#else
    return make_error("此版本不含 BlueZ 蓝牙后端");
#endif
  }
  return make_error("未知的蓝牙后端：" + std::string(choice));
}

}  // namespace velmora::imu
