// A small JSON script of simulated sensors, for the demo sensor of the
// headless driver and the test build:
//
//   {
//     "adapters": 1,                        // number of adapters (default 1)
//     "devices": [
//       {
//         "address": "AA:BB:CC:DD:EE:01",   // required
//         "name": "WT901BLE67",             // advertised local name; omit or null for none
//         "services": ["0000ffe5-0000-1000-8000-00805f9a34fb"],   // default: the IMU service
//         "rssi": -60,                      // null for none
//         "appearAfterMs": 300,             // listed this long after a scan starts
//         "connectMs": 40,                  // connect latency
//         "battery": 387,                   // voltage word, hundredths of a volt
//         "framesPerNotification": 1,
//         "quaternionEvery": 0,             // a 0x51 reply after every k-th frame (0: never)
//         "magneticEvery": 0,               // a 0x3A reply after every k-th frame
//         "motion": {                       // degrees; each axis a sinusoid
//           "yaw":   {"offset": 0, "amplitude": 25, "periodMs": 6000, "phase": 0},
//           "pitch": {"amplitude": 12, "periodMs": 4500},
//           "roll":  {"amplitude": 6, "periodMs": 8000},
//           "path": {                       // a scripted path, added to the sinusoids
//             "start": {"yaw": 0},          // axes left out are 0
//             "segments": [                 // one after another from the stream's start
//               {"ms": 1200, "to": {"yaw": -60}, "ease": "smooth"},   // or "linear"; axes left out keep their value
//               {"ms": 3000, "ease": "hold"}
//             ]
//           }
//         },
//         "mount": [[0, 0, -1], [-1, 0, 0], [0, 1, 0]],   // sensor axes (columns) in head axes
//         "leverArm": [-0.08, 0, 0.12],     // metres from the centre of rotation, head axes
//         "gyroBias": [0.3, -0.2, 0.1],     // deg/s
//         "gyroNoise": 0.2, "accelNoise": 0.002, "angleNoise": 0.03, "seed": 1
//       }
//     ]
//   }
//
// Every key but "address" may be left out. Unknown keys are refused, so a
// misspelt knob does not pass silently.
#pragma once

#include "ble/sim/SimCentral.h"
#include "common/Result.h"

#include <memory>
#include <string_view>

namespace velmora::ble::sim {

/// Builds a simulated stack from a script's JSON text.
Result<std::shared_ptr<SimCentral>> load_sim_script(rt::Runtime& rt, std::string_view json_text);

/// The built-in demo: a head sensor and a chest sensor, the head moving
/// slowly in all three axes.
std::string_view demo_sim_script();

}  // namespace velmora::ble::sim
