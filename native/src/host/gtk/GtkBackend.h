// The desktop backend: a GTK 3 window per configured window with a WebKitGTK
// web view on the application's own origin (velmora://localhost/), served
// from the asset provider under the page policy and headers of the
// configuration. The page reaches the host through the injected bridge
// object and one script message handler with reply; answers, events and
// channel messages come back on the GTK main thread in queue order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assets/AssetProvider.h"
#include "host/Host.h"

typedef struct _WebKitSettings WebKitSettings;

namespace velmora::host::gtk {

// The scheme and host of the application's own pages.
inline constexpr const char* kScheme = "velmora";
inline constexpr const char* kOrigin = "velmora://localhost";

struct GtkOptions {
  // Test builds only: a script run in the main frame at the start of each
  // page; a file that receives, one JSON line each, what pages post to the
  // "velmoraTest" handler (which takes the screenshot when asked and ends
  // the run after the last part); one foreign origin the view may load.
  std::string test_script;
  std::string test_report;
  std::string test_screenshot;
  std::string test_foreign_origin;
  // Test builds only: a file that receives, as one JSON object, the wall
  // clock (ms since the Unix epoch) at each native step of the start-up up
  // to the first page's load, for the benchmarks' split of the start-up.
  std::string test_start_log;
  // Test builds only: a file that receives one line "<event> <sequence>
  // <ms since the Unix epoch>" for each event with a sequence number as it
  // is handed to the page, for the benchmarks' split of the sample latency.
  std::string test_delivery_log;
  // Test builds only: the main window's size at start instead of the
  // configured one (VELMORA_TEST_WINDOW_SIZE, "<width>x<height>"; still no
  // smaller than its minimum), for a screen without a window manager, where
  // fitting the window to its monitor by maximizing it has no effect.
  int test_window_width = 0;
  int test_window_height = 0;
  // Test builds only: a file the start makes once its windows stand, just
  // before it offers them to a second start, and waits while it stands (at
  // most ten minutes; VELMORA_TEST_HOLD_OFFER), so that a test can start a
  // second one while this one holds the lock but does not answer yet.
  std::string test_hold_offer;
  // The executable and arguments to start again on restart.
  std::vector<std::string> argv;
};

// Test builds read VELMORA_TEST_SCRIPT, VELMORA_TEST_REPORT,
// VELMORA_TEST_SCREENSHOT, VELMORA_TEST_FOREIGN_ORIGIN and
// VELMORA_TEST_START_LOG, VELMORA_TEST_DELIVERY_LOG, VELMORA_TEST_WINDOW_SIZE
// and VELMORA_TEST_HOLD_OFFER; other builds ignore the environment.
GtkOptions options_from_environment(int argc, char** argv);

// True when `uri` is a page of the application's own origin (or of
// `dev_origin`, the development server that only debug builds load).
bool is_app_uri(std::string_view uri, std::string_view dev_origin = {});

// What a navigation to `uri` does: stay in the view, leave for the system
// browser, or nothing at all.
enum class NavigationVerdict { Allow, OpenExternally, Block };
NavigationVerdict navigation_verdict(std::string_view uri, std::string_view dev_origin = {});

// True when `dri_dir` holds a render node (renderD*), that is when the
// machine has a graphics device that GL can draw with.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// Without a render node the web view's GL is a software renderer, which
// paints pages much slower than the CPU painter and keeps far more memory:
// the web processes then paint on the CPU (layers are still composited, so
// WebGL works as before). A choice already made in the environment is kept.
// Must run before the first web view exists.
void choose_painter(const std::filesystem::path& dri_dir = "/dev/dri");

// The web process's script heap otherwise lets garbage grow to about as much
// again as it holds before a young collection (150 MB on top of a live 150
// in the valley world): the small-heap mode collects after about a quarter
// of that. A choice already made in the environment is kept. Must run before
// the first web view exists.
void choose_script_heap();

// Without a render node a GL-backed 2D canvas draws through the software
// rasteriser, building a pipeline for each new kind of drawing (seconds
// apiece on a first start, whole seconds of a game's setup) and uploading
// every change: the web view's 2D canvases are then drawn on the CPU.
void choose_canvas_painter(WebKitSettings* settings, const std::filesystem::path& dri_dir = "/dev/dri");

// The content security policy and extra headers of the configuration, in
// the form of the serving rules.
assets::ServePolicy serve_policy(const SecurityConfig& security);

// The application's name on the session bus for the data folder `data_dir`
// shown on `display`: `identifier`, then one element derived from both. A
// second start on the same folder and display finds the first under it and
// asks it to show its window; another folder or display has a name of its
// own. (The data folder's lock decides who may run; the name only serves
// the raise.)
std::string instance_id(std::string_view identifier, const std::filesystem::path& data_dir, std::string_view display);

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkOptions options = {});
  ~GtkBackend() override;

  Result<int> run(AppHandle app, std::function<Result<void>()> ready) override;
  void post(std::function<void()> fn) override;
  void deliver(Outbound&& message) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  DialogProvider& dialogs() override;
  void request_exit(int code) override;
  void restart() override;
  ShowRunning show_running_instance(const Context& context, const std::filesystem::path& data_dir) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::host::gtk
