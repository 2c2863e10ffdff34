// The Bluetooth backend of a run, chosen once at start-up:
//   "none"          no adapter (every scan answers that there is none);
//   "sim:<file>"    the simulated sensor with the devices and head motion of
//                   a JSON script (see ble/sim/SimScript.h; test and debug
//                   builds);
//   "bluez"         BlueZ over D-Bus, where it is built in.
#pragma once

#include <string_view>

#include "common/Result.h"

namespace velmora::imu {

/// Installs the chosen central as the application's default.
Result<void> select_ble_backend(std::string_view choice);

}  // namespace velmora::imu
