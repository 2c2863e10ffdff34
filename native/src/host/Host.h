// The application host: what a desktop host does for the program, with one
// implementation of its core (this folder) and one backend per platform
// (gtk/ for the WebKitGTK window, headless/ for the JSON-lines driver).
//
//  - Builder: managed states by type, the one command handler, components,
//    the setup hook; run() builds the application and runs the event loop.
//  - AppHandle: the application as commands and hooks see it: states,
//    events (from any thread), windows, folders, exit and restart.
//  - Invocation: one call from the page, with typed argument decoding, state
//    lookup, channel arguments and a one-shot answer usable from any thread.
//  - Outbound: everything that goes back to the page (answers, events,
//    channel messages, window changes) passes through one ordered queue and
//    reaches the backend on its main thread in the order it was sent.
//  - Backend: the platform side (event loop, windows, dialogs, delivery).
//
// Nothing here includes platform headers.
#pragma once

#include "common/Result.h"
#include "host/Config.h"
#include "quickjson/QuickJson.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

namespace velmora::host {

using Json = nlohmann::json;

class AppHandle;
class Backend;
class Invocation;
struct Core;

// ---------------------------------------------------------------------------
// Windows and monitors (sizes in physical pixels)

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  PhysicalSize work_area_size;
  PhysicalPosition work_area_position;
  double scale_factor = 1.0;
};

// A window of the backend. Called on the main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::string title() const = 0;
  // The monitor the window is on; nothing when the platform reports none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual double scale_factor() = 0;
  virtual Result<void> maximize() = 0;
};

// ---------------------------------------------------------------------------
// File dialogs

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
  bool directory = false;
  bool multiple = false;
};

// The platform's open and save dialogs. Called on the main thread; `done` is
// called exactly once on the main thread (possibly later) with the picked
// path, or nothing when the user cancelled.
class DialogProvider {
 public:
  using Done = std::function<void(Result<std::optional<std::string>>)>;
  virtual ~DialogProvider() = default;
  virtual void open_file(const DialogOptions& options, Done done) = 0;
  virtual void save_file(const DialogOptions& options, Done done) = 0;
};

// ---------------------------------------------------------------------------
// What goes back to the page

struct Listener {
  std::uint64_t event_id = 0;     // the id `listen` answered
  std::uint64_t callback_id = 0;  // the page's callback
};

namespace out {
// The answer to call `call_id`: a JSON text on success, a JSON value on error.
struct Answer {
  std::uint64_t call_id = 0;
  bool ok = true;
  std::string json;  // result JSON text when ok
  Json error;        // error value when not ok
  std::string kind;  // the refusal's kind (error_kind), empty for none
};
// One emitted event with the listeners it reaches (taken when it was emitted).
// Each listener's callback receives {"event": name, "id": event_id, "payload": payload}.
struct Event {
  std::string name;
  std::string payload;  // JSON text
  std::vector<Listener> listeners;
};
// A message on a channel; the page's callback `channel_id` receives it.
struct ChannelMessage {
  std::uint64_t channel_id = 0;
  std::uint64_t index = 0;  // 0, 1, 2 ... per channel
  std::string payload;      // JSON text
};
struct WindowChange {
  std::string label;
  bool maximized = false;
};
}  // namespace out

using Outbound = std::variant<out::Answer, out::Event, out::ChannelMessage, out::WindowChange>;

// ---------------------------------------------------------------------------
// Channels to the page

class Channel {
 public:
  Channel() = default;
  std::uint64_t id() const { return id_; }
  // Queues `json_text` for the page; fails only when the application is gone.
  Result<void> send(std::string json_text) const;

 private:
  friend class Invocation;
  Channel(std::weak_ptr<Core> core, std::uint64_t id, std::shared_ptr<std::atomic<std::uint64_t>> next)
      : core_(std::move(core)), id_(id), next_(std::move(next)) {}
  std::weak_ptr<Core> core_;
  std::uint64_t id_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> next_;
};

// ---------------------------------------------------------------------------
// Components: the host's own command namespaces ("plugin:<name>|<command>")

class Component {
 public:
  virtual ~Component() = default;
  virtual std::string name() const = 0;
  // Called once when the component joins a running application (at start or
  // from the setup hook). An error stops the start-up.
  virtual Result<void> attach(AppHandle& app) { return {}; }
  // One allowed call of `command`. Answer it through the invocation (now or
  // later, from any thread). Return false when the component has no such
  // command: the host then answers with its not-found error.
  virtual bool handle(std::string_view command, Invocation& call) = 0;
  // Called on the main thread when the application exits or restarts.
  virtual void on_exit(AppHandle& app) {}
  // Called on the main thread when the last window is closing, before the
  // host waits for the calls still running: work that can stop is told to
  // here, so that the wait is not spent on it.
  virtual void on_closing(AppHandle& app) {}
};

// ---------------------------------------------------------------------------
// Folders

// The data folder of the application `identifier`: $XDG_DATA_HOME (when set
// and absolute) or ~/.local/share, then the identifier. Not made.
Result<std::filesystem::path> data_dir_for(std::string_view identifier);

// Creates `dir` and its missing parents with mode 0700.
Result<void> make_private_dirs(const std::filesystem::path& dir);

// ---------------------------------------------------------------------------
// The application handle

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  const Context& context() const;
  const Config& config() const { return context().config; }

  // Managed state of type T, or nothing when T is not registered.
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }
  // Registers a state; false (and nothing changes) when T is already registered.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    return add_state(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }

  // Adds a component to the running application.
  Result<void> add_component(std::shared_ptr<Component> component);

  // Emits `name` with `payload_json` to every listener, from any thread.
  // Ordered with answers and channel messages through the one queue.
  Result<void> emit(std::string_view name, std::string payload_json) const;

  // Main-thread only.
  std::shared_ptr<Window> window(std::string_view label) const;
  DialogProvider& dialogs() const;

  // Runs `fn` on the main thread (from any thread).
  void run_on_main(std::function<void()> fn) const;

  // The data folder ($XDG_DATA_HOME or ~/.local/share, then the identifier)
  // and the log folder (the data folder, then "logs"); created with mode 0700.
  Result<std::filesystem::path> data_dir() const;
  Result<std::filesystem::path> log_dir() const;
  // Where the data folder is, without making it.
  Result<std::filesystem::path> data_dir_path() const;

  // Files the user picked in a dialog during this run; file access admits
  // only these. A file picked to open may be read; one picked to save may be
  // read and written. Every command that writes a picked file asks for
  // PathUse::write, so that no write reaches a file the user chose to open.
  enum class PathUse { read, write };
  void allow_path(const std::filesystem::path& path, PathUse use) const;
  bool is_path_allowed(const std::filesystem::path& path, PathUse use) const;

  // Ends the event loop with `code` after the exit handling (open stores are
  // saved). From any thread.
  void exit(int code) const;
  // Runs the exit handling, then starts the program again. From any thread.
  void restart() const;

  // Queues one outbound message (from any thread).
  void send(Outbound message) const;

  // Calls that were delivered and are not answered yet.
  std::size_t pending_calls() const;

  bool valid() const { return static_cast<bool>(core_); }
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  std::shared_ptr<void> find_state(const std::type_info& type) const;
  bool add_state(const std::type_info& type, std::shared_ptr<void> state);
  std::shared_ptr<Core> core_;
};

// ---------------------------------------------------------------------------
// One call from the page

// The host's argument error: names the command, the key and what was wrong.
std::string argument_error(std::string_view command, std::string_view key, std::string_view what);
// The argument error for a managed state of `type` that is not registered.
std::string state_argument_error(std::string_view command, const std::type_info& type);
// The host's not-found error for a command name nobody handles.
std::string command_not_found(std::string_view command);

// Argument texts from this size on are read by the quick reader when they
// arrive; the JSON tree of `args()` is then built only if a command asks for
// it (a long recording's samples need never become one).
inline constexpr std::size_t kQuickArgsBytes = std::size_t{1} << 20;

class Invocation {
 public:
  struct Request {
    std::uint64_t call_id = 0;
    std::string command;
    Json args = Json::object();
    std::string window = "main";
    Origin origin = Origin::Local;
    // A long argument text, kept with the quick reader's view of it; when
    // set, `args` is decoded from the text on first use.
    std::shared_ptr<const std::string> args_text = nullptr;
    std::shared_ptr<const quickjson::QuickObject> quick_args = nullptr;
    // Completes the tree decoded from `args_text` where the text leaves
    // members out (a list handed over as rows stands there as []).
    std::function<void(Json&)> complete_args = nullptr;
  };

  Invocation(AppHandle app, Request request);

  const std::string& command() const;
  const Json& args() const;
  // The quick reader's view of a long argument text; null for short ones.
  const quickjson::QuickObject* quick_args() const;
  const std::string& window_label() const;
  Origin origin() const;
  const AppHandle& app() const;

  // JSON argument `key` decoded into T (missing key or wrong JSON type is the
  // host's argument error naming the command and the key).
  template <typename T>
  Result<T> arg(std::string_view key) const {
    auto raw = find_arg(key);
    if (!raw) return make_error(argument_error(command(), key, "缺少该参数"));
    try {
      return raw->template get<T>();
    } catch (const std::exception& e) {
      return make_error(argument_error(command(), key, std::string("值的类型不对（") + e.what() + "）"));
    }
  }
  // Like arg(), but a missing key or null gives nothing.
  template <typename T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    auto raw = find_arg(key);
    if (!raw || raw->is_null()) return std::optional<T>{};
    try {
      return std::optional<T>(raw->template get<T>());
    } catch (const std::exception& e) {
      return make_error(argument_error(command(), key, std::string("值的类型不对（") + e.what() + "）"));
    }
  }
  // JSON argument `key` moved out of the arguments (null when missing), for
  // a command that keeps a large value: it is then held once. The
  // arguments hold null there afterwards.
  Json take_arg(std::string_view key);
  // The managed state of type T (an unregistered type is the argument error).
  template <typename T>
  Result<std::shared_ptr<T>> state() const {
    auto s = app().template try_state<T>();
    if (!s) return make_error(state_argument_error(command(), typeid(T)));
    return s;
  }
  // The channel passed under `key` as {"__channel": <id>}.
  Result<Channel> channel(std::string_view key) const;

  // One-shot answers, usable from any thread; later answers are ignored.
  void resolve(std::string json_text) const;
  void resolve_json(const Json& value) const;  // dumps; a dump failure rejects
  // `kind` (error_kind) goes beside the error for the page to act on.
  void reject(Json error, std::string kind = {}) const;
  void reject_text(std::string text, std::string kind = {}) const { reject(Json(std::move(text)), std::move(kind)); }
  void reject_error(const Error& error) const { reject_text(error.message, error.kind); }
  bool answered() const;

 private:
  struct Shared;
  const Json* find_arg(std::string_view key) const;
  std::shared_ptr<Shared> shared_;
};

// The program's command handler: true when it handled the call (answered now
// or later), false when the name is not one of its commands (the call is left
// unanswered and the host rejects it with its not-found error).
using CommandHandler = std::function<bool(Invocation&)>;
using SetupHook = std::function<Result<void>(AppHandle&)>;

// ---------------------------------------------------------------------------
// The backend: one per platform

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates the windows of the configuration, calls `ready` once on the main
  // thread when the loop is ready (an error from it ends run with that
  // error), then runs the event loop until exit. Inbound calls go to
  // App::invoke on the main thread. Answers the exit code.
  virtual Result<int> run(AppHandle app, std::function<Result<void>()> ready) = 0;

  // Runs `fn` on the main thread; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Delivers one outbound message to the page; main thread, queue order.
  virtual void deliver(Outbound&& message) = 0;

  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual DialogProvider& dialogs() = 0;

  // Ends the event loop; run then answers `code`. Main thread.
  virtual void request_exit(int code) = 0;
  // Starts the program again after the exit handling has run. Main thread.
  virtual void restart() = 0;

  // What asking the holder of the data folder to show its window gave.
  enum class ShowRunning {
    Shown,        // it showed its window: this start ends quietly
    NoAnswer,     // nobody answered for this folder here (yet): ask again
    NobodyToAsk,  // no display or no session bus: this start is refused
  };
  // Called instead of run() when another process holds the data folder
  // `data_dir`: asks that process to show its window here. A holder that
  // has the lock but has not offered its window yet (it does so once its
  // windows stand) answers nothing: the start asks again for a moment.
  virtual ShowRunning show_running_instance(const Context& context, const std::filesystem::path& data_dir) {
    (void)context;
    (void)data_dir;
    return ShowRunning::NobodyToAsk;
  }
};

// Hands one inbound call to the application (main thread): the access list,
// then the component or the command handler, then the not-found error.
void invoke(const AppHandle& app, Invocation::Request request);

// Runs the exit handling (components' on_exit) once. Main thread.
void run_exit_handlers(const AppHandle& app);
// Tells the components that the last window is closing (on_closing). Main
// thread.
void notify_closing(const AppHandle& app);

// ---------------------------------------------------------------------------
// The builder

class Builder {
 public:
  Builder();  // default settings

  // Registers a managed state; registering a type twice makes run() fail.
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    return add_state(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& component(std::shared_ptr<Component> component);
  Builder& setup(SetupHook hook);

  // Builds the application on `backend` and runs it. Answers the exit code,
  // or the error that kept the application from being built or run.
  Result<int> run(Context context, Backend& backend);

 private:
  Builder& add_state(const std::type_info& type, std::shared_ptr<void> state);
  struct Pending;
  std::shared_ptr<Pending> pending_;
};

}  // namespace velmora::host
