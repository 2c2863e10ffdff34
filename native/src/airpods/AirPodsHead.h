// The AirPods head source. This build has no head tracking through AirPods:
// the source reports once, from its own thread, that it is unavailable, and
// never delivers a pose. The frontend keeps the calibration counter's
// answers as the lowest calibration id whose poses it accepts.
#pragma once

#include "host/Host.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::airpods {

struct AirPodsHeadStatus {
  bool available = false;
  bool connected = false;
  bool authorized = true;
  std::optional<std::string> message;

  bool operator==(const AirPodsHeadStatus&) const = default;
};

// Nothing stored yet.
AirPodsHeadStatus default_status();
// What the source reports on this platform.
AirPodsHeadStatus unsupported_status();

// {"available", "connected", "authorized", "message"} in this order.
std::string to_json(const AirPodsHeadStatus& status);

struct AirPodsHeadState {
  std::shared_ptr<std::atomic<std::uint64_t>> calibration_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex last_status_mutex;
  std::optional<AirPodsHeadStatus> last_status;
  std::atomic<bool> started{false};
};

inline constexpr const char* kStatusEvent = "airpods-head-status";

// Starts the source thread on the first call; answers the last status stored
// (the default status when none is).
AirPodsHeadStatus start(host::AppHandle app, AirPodsHeadState& state);

// The next calibration id: 1 on the first call, then 2, 3 ...
std::uint64_t calibrate(AirPodsHeadState& state);

// The body of the "airpods-head" thread.
void run_airpods_source(host::AppHandle app, std::shared_ptr<std::atomic<std::uint64_t>> counter);

// Stores `status` as the last one (when the state is registered) and emits it.
void emit_airpods_status(const host::AppHandle& app, const AirPodsHeadStatus& status);

}  // namespace velmora::airpods
