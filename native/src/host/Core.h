// The application core shared by the host's own components: the state map,
// the components, the event listeners, the outbound queue and the path
// scope. Internal to the host; backends and commands use Host.h.
#pragma once

#include "host/Host.h"

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace velmora::host {

struct Core : std::enable_shared_from_this<Core> {
  explicit Core(Context ctx) : context(std::move(ctx)) {}

  Context context;

  std::mutex backend_mutex;
  Backend* backend = nullptr;  // set while the application runs

  std::mutex states_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  CommandHandler handler;

  std::mutex components_mutex;
  std::vector<std::shared_ptr<Component>> components;  // in the order added

  struct EventListener {
    std::string event;
    Listener listener;
  };
  std::mutex listeners_mutex;
  std::vector<EventListener> listeners;
  std::uint64_t next_event_id = 1;

  std::mutex queue_mutex;
  std::deque<Outbound> queue;
  bool drain_posted = false;
  bool draining = false;
  std::thread::id main_thread;

  std::mutex scope_mutex;
  std::map<std::filesystem::path, AppHandle::PathUse> allowed_paths;  // the widest use granted

  std::mutex dirs_mutex;

  std::atomic<bool> exit_handled{false};
  std::atomic<std::size_t> pending_calls{0};

  std::shared_ptr<Component> find_component(std::string_view name);
  void post(std::function<void()> fn);
  void push(Outbound message);
  void drain();

  std::uint64_t add_listener(std::string event, std::uint64_t callback_id);
  void remove_listener(std::string_view event, std::uint64_t event_id);
  std::vector<Listener> listeners_of(std::string_view event);
};

// Lexically normal absolute form used for the path scope.
std::filesystem::path scope_path(const std::filesystem::path& path);

// The host's own component namespaces that every application has
// (app, event, image, menu, path, resources, tray, webview, window).
std::vector<std::shared_ptr<Component>> core_components();

// "此平台不支持该命令"
inline constexpr const char* kUnsupported = "此平台不支持该命令";

}  // namespace velmora::host
