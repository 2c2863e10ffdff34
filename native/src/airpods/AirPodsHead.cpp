/*
 * Answers status and calibration requests for a head source that is unsupported here. The first
 * start() launches a detached thread, which stores the unsupported status in the shared state,
 * emits it and ends. Callers and that thread meet only in the stored status, guarded by its mutex,
 * and in atomics.
 */
#include "airpods/AirPodsHead.h"

#include <pthread.h>

#include <thread>

namespace velmora::airpods {

AirPodsHeadStatus default_status() { return {false, false, true, std::nullopt}; }

AirPodsHeadStatus unsupported_status() { return {false, false, false, std::string("仅 macOS 支持")}; }

// A missing message becomes null, and a present one goes through the JSON library so that its
// quotes and special characters are escaped.
std::string to_json(const AirPodsHeadStatus& s) {
  // Written by hand to keep the key order.
  host::Json message = s.message ? host::Json(*s.message) : host::Json();
  return std::string("{\"available\":") + (s.available ? "true" : "false") +
         ",\"connected\":" + (s.connected ? "true" : "false") +
         ",\"authorized\":" + (s.authorized ? "true" : "false") + ",\"message\":" + message.dump() + "}";
}

void emit_airpods_status(const host::AppHandle& app, const AirPodsHeadStatus& status) {
  // Without a registered state the status is still emitted, only not stored. The lock ends with
  // this block, so it is not held during the emit, and a listener that calls start() in response
  // finds the new status.
  if (auto state = app.try_state<AirPodsHeadState>()) {
    std::lock_guard lock(state->last_status_mutex);
    state->last_status = status;
  }
  (void)app.emit(kStatusEvent, to_json(status));
}

void run_airpods_source(host::AppHandle app, std::shared_ptr<std::atomic<std::uint64_t>> counter) {
  emit_airpods_status(app, unsupported_status());
  // Gives up only this thread's share of the counter; the one in the state lives on.
  counter.reset();
}

AirPodsHeadStatus start(host::AppHandle app, AirPodsHeadState& state) {
  // exchange() returns the old value, so of several simultaneous callers exactly one sees false
  // and starts the thread.
  if (!state.started.exchange(true)) {
    try {
      // The thread owns its own handle and a share of the counter and holds no reference to
      // `state`. `mutable` is needed to move them out.
      std::thread([app, counter = state.calibration_counter]() mutable {
        pthread_setname_np(pthread_self(), "airpods-head");
        run_airpods_source(std::move(app), std::move(counter));
      }).detach();
    } catch (const std::system_error&) {
      // Not started; `started` stays set, so no later call tries again.
    }
  }
  // The new thread may or may not have stored its status by now, so the first call can answer
  // either the default or the unsupported one.
  std::lock_guard lock(state.last_status_mutex);
  return state.last_status.value_or(default_status());
}

// fetch_add returns the value before the addition, hence the + 1; simultaneous callers still get
// different ids.
std::uint64_t calibrate(AirPodsHeadState& state) { return state.calibration_counter->fetch_add(1) + 1; }

}  // namespace velmora::airpods
