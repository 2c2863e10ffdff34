// The two update commands, the pending-update slot and the updater component
// that setup_app adds.
//
// Completed by the update work (native/src/update): until it lands, both
// commands answer one fixed error text after their arguments are obtained,
// and the component only takes its place in the application.
#include "app/Commands.h"

#include <memory>
#include <mutex>
#include <optional>

namespace velmora::app {
namespace {

constexpr const char* kNotReady = "自动更新功能尚未提供";

struct PendingUpdateState {
  std::mutex mutex;
  std::optional<Json> slot;
};

class UpdaterComponent final : public host::Component {
 public:
  std::string name() const override { return "updater"; }
  bool handle(std::string_view, host::Invocation&) override { return false; }
};

}  // namespace

Result<void> add_updater_component(host::AppHandle& app) {
  return app.add_component(std::make_shared<UpdaterComponent>());
}

void manage_pending_update_state(host::AppHandle& app) { app.manage(std::make_shared<PendingUpdateState>()); }

rt::Task<CommandResult> app_update_check(host::Invocation& call) {
  auto state = call.state<PendingUpdateState>();
  if (!state) co_return make_error(state.error());
  auto server = call.arg<std::string>("server");
  if (!server) co_return make_error(server.error());
  auto slug = call.arg<std::string>("slug");
  if (!slug) co_return make_error(slug.error());
  auto timeout = call.optional_arg<double>("timeoutMs");
  if (!timeout) co_return make_error(timeout.error());
  co_return make_error(kNotReady);
}

rt::Task<CommandResult> app_update_install(host::Invocation& call) {
  auto state = call.state<PendingUpdateState>();
  if (!state) co_return make_error(state.error());
  auto channel = call.channel("onEvent");
  if (!channel) co_return make_error(channel.error());
  co_return make_error(kNotReady);
}

}  // namespace velmora::app
