// The ten sensor-link commands and the two link states: argument decoding
// and answers here, the link itself in native/src/imu.
#include "app/Commands.h"
#include "imu/Backend.h"
#include "imu/Link.h"

#include <cstdlib>
#include <iostream>

#include <memory>

namespace velmora::app {
namespace {

// The event emission of the application, as the link sees it.
imu::Emitter emitter_of(const host::Invocation& call) {
  // The init-capture stores its own copy of what call.app() returns, so the emitter holds no
  // reference to the call. The result of emit is dropped on purpose with the cast: a failed
  // emission is not reported back to the link.
  return [app = call.app()](std::string_view name, std::string payload) { (void)app.emit(name, std::move(payload)); };
}

// The link writes its JSON with the keys in their fixed order; the answer
// keeps that order.
CommandResult answer_json(const std::string& text) { return OrderedJson::parse(text); }

// State selects which link is addressed: it is the type looked up in the call and also supplies
// the texts handed to the link. The coroutine keeps call as a reference, so the invocation must
// stay alive until the task finishes.
template <typename State>
rt::Task<CommandResult> scan(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  auto list = co_await imu::scan_devices(**state, State::texts());
  if (!list) co_return make_error(list.error());
  co_return answer_json(imu::to_json(*list));
}

// The state is looked up before deviceId is decoded, so when both are missing the answer is the
// state's error. Neither failure reaches the link.
template <typename State>
rt::Task<CommandResult> connect(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  auto device_id = call.arg<std::string>("deviceId");
  if (!device_id) co_return make_error(device_id.error());
  auto status = co_await imu::connect_device(emitter_of(call), **state, State::texts(), std::move(*device_id));
  if (!status) co_return make_error(status.error());
  co_return answer_json(imu::status_response(std::move(*status)));
}

// The link hands back a plain status here, not a result that can fail, so a failed state lookup is
// the one error this body answers itself.
template <typename State>
rt::Task<CommandResult> disconnect(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  auto status = co_await imu::disconnect_device(emitter_of(call), **state, State::texts());
  co_return answer_json(imu::status_response(std::move(status)));
}

// Unlike disconnect, a reset can fail in the link, and then the answer is that error and no
// status.
template <typename State>
rt::Task<CommandResult> reset(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  auto status = co_await imu::reset_device(emitter_of(call), **state, State::texts());
  if (!status) co_return make_error(status.error());
  co_return answer_json(imu::status_response(std::move(*status)));
}

// No emitter is passed, in contrast to connect, disconnect and reset, which give the link one.
template <typename State>
rt::Task<CommandResult> status(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  auto status = co_await imu::link_status(**state, State::texts());
  co_return answer_json(imu::status_response(std::move(status)));
}

// An ordinary function, not a coroutine, so it cannot wait. An empty optional means no answer
// could be given at once. A failed state lookup also ends that way, and its error text is dropped;
// status answers the same failure with the error.
template <typename State>
std::optional<CommandResult> status_at_once(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) return std::nullopt;
  auto status = imu::link_status_at_once(**state);
  if (!status) return std::nullopt;
  return answer_json(imu::status_response(std::move(*status)));
}

}  // namespace

// The backend is selected before either state is created. If options.ble is refused, the reason
// goes to stderr and the process ends with exit code 2, with neither state registered.
void manage_imu_states(host::Builder& builder, const RunOptions& options) {
  if (auto selected = imu::select_ble_backend(options.ble); !selected) {
    std::cerr << selected.error() << '\n';
    std::exit(2);
  }
  // Both classes are called ZuzuImuState and differ by namespace alone. They are still distinct
  // types, which lets call.state<State>() ask for one or the other.
  builder.manage(std::make_shared<zuzu_imu::ZuzuImuState>(zuzu_imu::ZuzuImuState::create()));
  builder.manage(std::make_shared<thorax_imu::ZuzuImuState>(thorax_imu::ZuzuImuState::create()));
}

rt::Task<CommandResult> scan_zuzu_imu_devices(host::Invocation& call) { return scan<zuzu_imu::ZuzuImuState>(call); }
rt::Task<CommandResult> connect_zuzu_imu_device(host::Invocation& call) { return connect<zuzu_imu::ZuzuImuState>(call); }
rt::Task<CommandResult> disconnect_zuzu_imu_device(host::Invocation& call) {
  return disconnect<zuzu_imu::ZuzuImuState>(call);
}
rt::Task<CommandResult> reset_zuzu_imu_device(host::Invocation& call) { return reset<zuzu_imu::ZuzuImuState>(call); }
rt::Task<CommandResult> zuzu_imu_status(host::Invocation& call) { return status<zuzu_imu::ZuzuImuState>(call); }
std::optional<CommandResult> zuzu_imu_status_at_once(host::Invocation& call) {
  return status_at_once<zuzu_imu::ZuzuImuState>(call);
}

// These repeat the wrappers above with the other namespace. A mixed-up namespace would still
// compile and would address the wrong link.
rt::Task<CommandResult> scan_thorax_imu_devices(host::Invocation& call) { return scan<thorax_imu::ZuzuImuState>(call); }
rt::Task<CommandResult> connect_thorax_imu_device(host::Invocation& call) {
  return connect<thorax_imu::ZuzuImuState>(call);
}
rt::Task<CommandResult> disconnect_thorax_imu_device(host::Invocation& call) {
  return disconnect<thorax_imu::ZuzuImuState>(call);
}
rt::Task<CommandResult> reset_thorax_imu_device(host::Invocation& call) {
  return reset<thorax_imu::ZuzuImuState>(call);
}
rt::Task<CommandResult> thorax_imu_status(host::Invocation& call) { return status<thorax_imu::ZuzuImuState>(call); }
std::optional<CommandResult> thorax_imu_status_at_once(host::Invocation& call) {
  return status_at_once<thorax_imu::ZuzuImuState>(call);
}

}  // namespace velmora::app
