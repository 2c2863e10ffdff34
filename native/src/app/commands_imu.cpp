// The ten sensor-link commands and the two link states.
//
// Completed by the sensor-link work (native/src/imu): until it lands, the
// commands answer as on a machine without a Bluetooth adapter.
#include "app/Commands.h"

#include <memory>

namespace velmora {
namespace zuzu_imu {
struct ZuzuImuState {};
}  // namespace zuzu_imu
namespace thorax_imu {
struct ZuzuImuState {};
}  // namespace thorax_imu
}  // namespace velmora

namespace velmora::app {
namespace {

constexpr const char* kNoAdapter = "电脑没有可用的蓝牙适配器";

OrderedJson idle_status() {
  return OrderedJson{{"connected", false}, {"deviceId", nullptr}, {"deviceName", nullptr},
              {"batteryPercent", nullptr}, {"message", nullptr}};
}

template <typename State>
rt::Task<CommandResult> scan(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  co_return make_error(kNoAdapter);
}

template <typename State>
rt::Task<CommandResult> connect(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  auto device_id = call.arg<std::string>("deviceId");
  if (!device_id) co_return make_error(device_id.error());
  co_return make_error(kNoAdapter);
}

template <typename State>
rt::Task<CommandResult> disconnect(host::Invocation& call, const char* event) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  auto status = idle_status();
  (void)call.app().emit(event, status.dump());
  co_return status;
}

template <typename State>
rt::Task<CommandResult> reset(host::Invocation& call, const char* not_connected) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  co_return make_error(not_connected);
}

template <typename State>
rt::Task<CommandResult> status(host::Invocation& call) {
  auto state = call.state<State>();
  if (!state) co_return make_error(state.error());
  co_return idle_status();
}

}  // namespace

void manage_imu_states(host::Builder& builder, const RunOptions&) {
  builder.manage(std::make_shared<zuzu_imu::ZuzuImuState>());
  builder.manage(std::make_shared<thorax_imu::ZuzuImuState>());
}

rt::Task<CommandResult> scan_zuzu_imu_devices(host::Invocation& call) { return scan<zuzu_imu::ZuzuImuState>(call); }
rt::Task<CommandResult> connect_zuzu_imu_device(host::Invocation& call) { return connect<zuzu_imu::ZuzuImuState>(call); }
rt::Task<CommandResult> disconnect_zuzu_imu_device(host::Invocation& call) {
  return disconnect<zuzu_imu::ZuzuImuState>(call, "zuzu-imu-status");
}
rt::Task<CommandResult> reset_zuzu_imu_device(host::Invocation& call) {
  return reset<zuzu_imu::ZuzuImuState>(call, "颈部 IMU 当前未连接");
}
rt::Task<CommandResult> zuzu_imu_status(host::Invocation& call) { return status<zuzu_imu::ZuzuImuState>(call); }

rt::Task<CommandResult> scan_thorax_imu_devices(host::Invocation& call) { return scan<thorax_imu::ZuzuImuState>(call); }
rt::Task<CommandResult> connect_thorax_imu_device(host::Invocation& call) {
  return connect<thorax_imu::ZuzuImuState>(call);
}
rt::Task<CommandResult> disconnect_thorax_imu_device(host::Invocation& call) {
  return disconnect<thorax_imu::ZuzuImuState>(call, "thorax-imu-status");
}
rt::Task<CommandResult> reset_thorax_imu_device(host::Invocation& call) {
  return reset<thorax_imu::ZuzuImuState>(call, "胸口 IMU 当前未连接");
}
rt::Task<CommandResult> thorax_imu_status(host::Invocation& call) { return status<thorax_imu::ZuzuImuState>(call); }

}  // namespace velmora::app
