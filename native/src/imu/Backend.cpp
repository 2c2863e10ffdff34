/*
 * Turns a backend choice string into a central and installs it through ble::set_default_central.
 * The build macros decide which choices can succeed: one that is known but not built in gets an
 * error of its own instead of the unknown-choice text. Each error return comes before the default
 * is set, so a failed call leaves the earlier default in place.
 */
#include "imu/Backend.h"

#include <fstream>
#include <sstream>

#include "ble/Central.h"
#include "runtime/Runtime.h"

#if defined(VELMORA_HAVE_SIM)
#include "ble/sim/SimScript.h"
#endif

#if defined(VELMORA_HAVE_SIM) && defined(VELMORA_FLAVOR_TEST)
#include <cstdio>
#include <cstdlib>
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
    // The rest after the four characters of "sim:" is the path as it stands, so "sim:a:b.json"
    // opens "a:b.json".
    const std::string path(choice.substr(4));
    std::ifstream in(path);
    if (!in) return make_error("无法读取模拟传感器脚本：" + path);
    std::stringstream text;
    text << in.rdbuf();
    auto central = ble::sim::load_sim_script(rt::default_runtime(), text.str());
    if (!central) return make_error(central.error());
#if defined(VELMORA_FLAVOR_TEST)
    // Test builds write one line per motion frame the simulated sensors send
    // to $VELMORA_TEST_FRAME_LOG: "<address> <streams opened> <sent at, ms
    // since the Unix epoch>", for measuring how long a frame takes to reach
    // the page.
    if (const char* log_path = std::getenv("VELMORA_TEST_FRAME_LOG"); log_path && *log_path) {
      // The callback below copies this pointer, which keeps the log open as long as the callback
      // exists. The deleter tests for null because a shared_ptr runs it even for the null that a
      // failed fopen gives.
      std::shared_ptr<std::FILE> log(std::fopen(log_path, "w"), [](std::FILE* f) {
        if (f) std::fclose(f);
      });
      if (!log) return make_error("无法写入模拟传感器的帧记录：" + std::string(log_path));
      (*central)->on_motion_frames = [log](const ble::sim::SimDevice& device, uint64_t streams, int frames,
                                           double sent_at_ms) {
        const std::string address = device.id();
        for (int i = 0; i < frames; ++i)
          std::fprintf(log.get(), "%s %llu %.3f\n", address.c_str(), static_cast<unsigned long long>(streams),
                       sent_at_ms);
        // Flushed on each call so that the lines can be read while the process is still running.
        std::fflush(log.get());
      };
    }
#endif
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
