#include "airpods/AirPodsHead.h"
#include "app/App.h"
#include "app/Blocking.h"
#include "config/AppConfig.h"
#include "host/DataFolderLock.h"
#include "host/PrivateFolders.h"
#include "host/components/Components.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

namespace velmora::app {

bool updater_configured(const host::Config& config) {
  const Json& plugins = config.plugins;
  if (!plugins.is_object()) return false;
  auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return false;
  auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return false;
  const auto& text = key->get_ref<const std::string&>();
  return text.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

bool should_maximize(host::PhysicalSize outer, host::PhysicalSize work_area) {
  return outer.width > work_area.width || outer.height > work_area.height;
}

void fit_window(host::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor || !monitor->has_value()) return;
  auto outer = window.outer_size();
  if (!outer) return;
  if (should_maximize(*outer, (*monitor)->work_area_size)) (void)window.maximize();
}

Result<void> setup_app(host::AppHandle& app, const SetupSteps& steps) {
  if (updater_configured(app.config())) {
    auto added = steps.add_updater(app);
    if (!added) return added;
  }
  steps.manage_pending_update(app);
  auto main = app.window("main");
  if (!main) return {};
  fit_window(*main);
  return {};
}

namespace {

// The works on threads of their own are told to stop as soon as the last
// window closes, before the host waits for the calls still running (a long
// backup read would otherwise go on, sending progress, for the whole wait).
class StopBlockingWorksOnClose final : public host::Component {
 public:
  std::string name() const override { return "blocking-works"; }
  bool handle(std::string_view, host::Invocation&) override { return false; }
  void on_closing(host::AppHandle&) override { blocking_works().stop(); }
};

}  // namespace

// The store component with its bounds; a test build takes smaller ones from
// VELMORA_STORE_BOUNDS=<file bytes>,<memory bytes>, so that a test can fill
// a store to its limit without a gigabyte of disk and memory.
namespace {
std::shared_ptr<host::Component> store_component_with_bounds() {
#if defined(VELMORA_FLAVOR_TEST)
  if (const char* bounds = std::getenv("VELMORA_STORE_BOUNDS")) {
    unsigned long long file = 0, memory = 0;
    if (std::sscanf(bounds, "%llu,%llu", &file, &memory) == 2 && file > 0 && memory > 0)
      return host::store_component(raw::posix_file_system(), file, memory);
  }
#endif
  return host::store_component();
}
}  // namespace

void assemble(host::Builder& builder, const RunOptions& options) {
  manage_imu_states(builder, options);
  auto airpods_state = std::make_shared<airpods::AirPodsHeadState>();
  builder.manage(airpods_state);
  manage_backup_state(builder);
  builder.invoke_handler(dispatch_command);
  builder.component(host::dialog_component());
  builder.component(host::fs_component());
  builder.component(store_component_with_bounds());
  builder.component(host::journal_component());
  builder.component(std::make_shared<StopBlockingWorksOnClose>());
  builder.setup([](host::AppHandle& app) {
    // Folders an earlier version left open to others are made private
    // before anything reads or writes in them.
    host::narrow_private_folders(app);
    // A restore or export a kill interrupted is settled before the page
    // reads its document.
    settle_data_folder(app);
    // What a backup left for a page that is gone is removed at the end.
    blocking_works().at_finish([app] { discard_pending_backups(app); });
    return setup_app(app);
  });
}

namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

// How often, and how far apart, a start asks a holder that has not answered
// yet to show its window: about five seconds in all, counted in asks, so
// that a busy machine's slow window still gets all of them.
constexpr int kShowRunningAsks = 50;
constexpr std::chrono::milliseconds kShowRunningPause{100};

struct StartupJob {
  ContextBuilder build;
  std::shared_ptr<const assets::AssetProvider> assets;
  std::optional<host::Context> context;
  std::string failure;
};

void* startup_thread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  try {
    job->context.emplace(job->build(std::move(job->assets)));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

int run(host::Backend& backend, std::shared_ptr<const assets::AssetProvider> assets, const RunOptions& options) {
  return run_with(backend, std::move(assets), options, build_context);
}

int run_with(host::Backend& backend, std::shared_ptr<const assets::AssetProvider> assets, const RunOptions& options,
             ContextBuilder build) {
  host::Builder builder;
  assemble(builder, options);

  StartupJob job;
  job.build = std::move(build);
  job.assets = std::move(assets);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, startup_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("failed to create the generated context: " + job.failure);

  // One process per data folder, decided before anything in it is read or
  // settled; the lock is held until this process ends.
  auto data_dir = host::data_dir_for(job.context->config.identifier);
  if (!data_dir) fatal("error while running velmora application: " + data_dir.error());
  auto lock = host::DataFolderLock::take(*data_dir, options.lock_call);
  if (!lock) fatal("error while running velmora application: " + lock.error());
  // A second start of the window shows the first one and ends; any other
  // second host is refused in words. A window that has the lock offers
  // itself only once its windows stand: it is asked again for a moment
  // (while it holds the folder; a holder that ends lets this start go on).
  for (int asked = 1; lock->outcome() == host::DataFolderLock::Outcome::Held; ++asked) {
    using Show = host::Backend::ShowRunning;
    const Show shown = backend.show_running_instance(*job.context, *data_dir);
    if (shown == Show::Shown) return 0;
    if (shown == Show::NobodyToAsk || asked >= kShowRunningAsks) {
      std::fprintf(stderr, "%s\n", host::data_folder_in_use_text(*data_dir).c_str());
      std::fflush(stderr);
      return host::kDataFolderInUseExitCode;
    }
    std::this_thread::sleep_for(kShowRunningPause);
    lock = host::DataFolderLock::take(*data_dir, options.lock_call);
    if (!lock) fatal("error while running velmora application: " + lock.error());
  }
  if (lock->outcome() == host::DataFolderLock::Outcome::Unlocked) {
    std::fprintf(stderr, "%s\n", lock->note().c_str());
    job.context->unlocked_note = lock->note();
  }

  auto result = builder.run(std::move(*job.context), backend);
  // Work on threads of its own (a backup stream, an update) ends before the
  // process does, and leaves nothing of its own behind.
  finish_blocking_works();
  if (!result) fatal("error while running velmora application: " + result.error());
  return *result;
}

}  // namespace velmora::app
