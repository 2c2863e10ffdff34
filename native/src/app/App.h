// Start-up of the native core: run() assembles the host (managed states,
// the command dispatcher, the dialog, file and store components, the setup
// hook), builds the application context on its own 8 MiB thread, and runs
// the host on the given backend. Both executables (the desktop window and
// the headless driver) start through it.
#pragma once

#include "app/Commands.h"
#include "host/Host.h"

#include <functional>
#include <memory>

namespace velmora::assets {
class AssetProvider;
}

namespace velmora::app {

// Assembles and runs the application; answers the exit code when the event
// loop ends. Fatal start-up errors end the process with exit code 101. A
// start on a data folder that another process holds goes no further: it
// answers 0 when that process showed its window for it (the backend's
// show_running_instance, asked again for a few seconds while nobody
// answers), else host::kDataFolderInUseExitCode after one line on standard
// error; a holder that ends while it is asked lets the start go on.
int run(host::Backend& backend, std::shared_ptr<const assets::AssetProvider> assets, const RunOptions& options);

// run() with another context builder in place of build_context (tests).
using ContextBuilder = std::function<host::Context(std::shared_ptr<const assets::AssetProvider>)>;
int run_with(host::Backend& backend, std::shared_ptr<const assets::AssetProvider> assets, const RunOptions& options,
             ContextBuilder build);

// The host's command handler for the program's own commands.
bool dispatch_command(host::Invocation& call);

// Whether the configuration carries a non-blank update-signing key.
bool updater_configured(const host::Config& config);

// Whether a window of `outer` size must be maximized on a work area of
// `work_area` size (strictly larger in width or in height).
bool should_maximize(host::PhysicalSize outer, host::PhysicalSize work_area);

// Maximizes `window` when it is larger than its monitor's work area; every
// failure (and no monitor) is ignored.
void fit_window(host::Window& window);

// The steps of setup_app that reach other subsystems, replaceable in tests.
struct SetupSteps {
  std::function<Result<void>(host::AppHandle&)> add_updater = add_updater_component;
  std::function<void(host::AppHandle&)> manage_pending_update = manage_pending_update_state;
};

// The setup hook: the updater component when a key is configured, the
// pending-update slot, and the main window's fit.
Result<void> setup_app(host::AppHandle& app, const SetupSteps& steps = {});

// Registers the three start-up states, the dispatcher and the dialog, file
// and store components, and the setup hook, in this order.
void assemble(host::Builder& builder, const RunOptions& options);

}  // namespace velmora::app
