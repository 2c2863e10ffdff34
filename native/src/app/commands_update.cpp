// The two update commands, the pending-update slot and the updater component
// that setup_app adds; the work itself is in update/.
#include "app/App.h"
#include "app/Blocking.h"
#include "app/Commands.h"
#include "common/OsError.h"
#include "update/UpdateCommands.h"

#include <asio.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace velmora::app {
namespace {

// What the component knows from start-up: its settings and the executable
// as it was when the program started.
struct UpdaterComponentState {
  update::UpdaterSettings settings;
  std::string executable;
};

class UpdaterComponent final : public host::Component {
 public:
  std::string name() const override { return "updater"; }

  Result<void> attach(host::AppHandle& app) override {
    auto state = std::make_shared<UpdaterComponentState>();
    const auto& config = app.config();
    try {
      state->settings.pubkey = config.plugins.at("updater").at("pubkey").get<std::string>();
    } catch (const std::exception&) {
      return make_error("更新组件缺少签名公钥");
    }
    state->settings.current_version = config.version;
#if defined(VELMORA_FLAVOR_TEST)
    // Test builds may trust one extra certificate authority (a test server's).
    if (const char* ca = std::getenv("VELMORA_TEST_UPDATE_CA"); ca && *ca) state->settings.http.ca_file = ca;
#endif
    std::error_code ec;
    state->executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return make_error("无法确定程序文件的位置：" + os_error_text(ec));
    // What an install a kill cut short left beside the executable.
    update::remove_install_leftovers(state->executable);
    app.manage(std::move(state));
    return {};
  }

  bool handle(std::string_view, host::Invocation&) override { return false; }
};

update::UpdateLog update_log(const host::AppHandle& app) {
  return update::make_update_log([app]() -> Result<std::string> {
    auto dir = app.log_dir();
    if (!dir) return make_error(dir.error());
    return dir->string();
  });
}

// The time limit is an unsigned integer when given.
Result<std::optional<uint64_t>> timeout_arg(const host::Invocation& call) {
  const auto& args = call.args();
  auto it = args.find("timeoutMs");
  if (it == args.end() || it->is_null()) return std::optional<uint64_t>{};
  if (it->is_number_unsigned()) return std::optional<uint64_t>(it->get<uint64_t>());
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return std::optional<uint64_t>(it->get<uint64_t>());
  return make_error(host::argument_error(call.command(), "timeoutMs", "应为非负整数"));
}

}  // namespace

Result<void> add_updater_component(host::AppHandle& app) {
  return app.add_component(std::make_shared<UpdaterComponent>());
}

void manage_pending_update_state(host::AppHandle& app) { app.manage(std::make_shared<update::PendingUpdateState>()); }

rt::Task<CommandResult> app_update_check(host::Invocation& call) {
  auto state = call.state<update::PendingUpdateState>();
  if (!state) co_return make_error(state.error());
  auto server = call.arg<std::string>("server");
  if (!server) co_return make_error(server.error());
  auto slug = call.arg<std::string>("slug");
  if (!slug) co_return make_error(slug.error());
  auto timeout = timeout_arg(call);
  if (!timeout) co_return make_error(timeout.error());

  host::AppHandle app = call.app();
  auto component = app.try_state<UpdaterComponentState>();
  bool configured = updater_configured(app.config()) && component;
  update::UpdaterSettings settings = component ? component->settings : update::UpdaterSettings{};
  auto log = update_log(app);
  auto pending = *state;
  using CheckResult = Result<std::optional<update::UpdateCheckResult>>;
  std::function<CheckResult()> work = [=, server = *server, slug = *slug, timeout = *timeout] {
    return update::check_for_update(configured, settings, server, slug, timeout, *pending, log);
  };
  CheckResult found = co_await run_blocking<CheckResult>(std::move(work));
  if (!found) co_return make_error(found.error());
  if (!*found) co_return OrderedJson(nullptr);
  co_return OrderedJson::parse((*found)->json());
}

rt::Task<CommandResult> app_update_install(host::Invocation& call) {
  auto state = call.state<update::PendingUpdateState>();
  if (!state) co_return make_error(state.error());
  auto channel = call.channel("onEvent");
  if (!channel) co_return make_error(channel.error());

  host::AppHandle app = call.app();
  // Without the component no check can have found anything: the slot is
  // empty and the install answers so.
  auto component = app.try_state<UpdaterComponentState>();
  if (!component) component = std::make_shared<UpdaterComponentState>();
  auto log = update_log(app);
  auto pending = *state;
  update::InstallHooks hooks;
  hooks.send = [channel = *channel](std::string text) { (void)channel.send(std::move(text)); };
  hooks.executable = component->executable;
  hooks.restart = [app]() -> Result<void> {
    // A successful restart replaces this process; still being here a while
    // later (or at the application's end) means that it did not happen.
    app.restart();
    blocking_works().sleep_unless_stopping(std::chrono::seconds(10));
    return make_error("程序没有重新启动");
  };
  auto settings = component->settings;
  std::function<Result<void>()> work = [=] { return update::install_update(settings, *pending, log, hooks); };
  auto installed = co_await run_blocking<Result<void>>(std::move(work));
  if (!installed) co_return make_error(installed.error());
  co_return OrderedJson(nullptr);
}

}  // namespace velmora::app
