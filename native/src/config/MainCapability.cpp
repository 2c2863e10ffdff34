// The access list of window "main": the permissions it is granted and the
// host command keys they resolve to. Every key carries the same grant:
// window "main", the application's own pages, no scope.
#include "config/AppConfig.h"

#include <algorithm>
#include <map>

namespace velmora::config {
namespace {

// One grantable set: its name is what kGranted is matched against, and each command becomes a key
// under the component. The pointers refer to string literals, so they stay valid for the whole
// run.
struct Permission {
  const char* name;
  const char* component;
  std::vector<const char*> commands;
};

// The default sets of the core components, the store's and the journal's
// default sets and the single permissions of the dialog and file components
// that are granted.
const std::vector<Permission>& permissions() {
  // Built on the first call and shared by later ones. A row here grants nothing by itself: its
  // name must be in kGranted, except that a new row named "core:...:default" is granted at once
  // through "core:default".
  static const std::vector<Permission> table = {
      {"core:app:default", "app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "toolkit_version", "version"}},
      {"core:event:default", "event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:image:default", "image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:menu:default", "menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"core:path:default", "path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"core:resources:default", "resources", {"close"}},
      {"core:tray:default", "tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"core:webview:default", "webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"core:window:default", "window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      {"store:default", "store",
       {"clear", "copy_from", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "set_abort", "set_begin", "set_end", "set_piece", "usage", "values"}},
      {"journal:default", "journal", {"append", "read", "replace"}},
      {"dialog:allow-open", "dialog", {"open"}},
      {"dialog:allow-save", "dialog", {"save"}},
      {"fs:allow-read-file", "fs", {"read_file"}},
      {"fs:allow-write-file", "fs",
       {"write_file", "write_file_begin", "write_file_piece", "write_file_end", "write_file_abort", "open", "write"}},
      {"fs:allow-read-text-file", "fs", {"read_text_file"}},
      {"fs:allow-write-text-file", "fs", {"write_text_file"}},
  };
  return table;
}

// What the capability names; "core:default" stands for the nine core sets.
const std::vector<std::string> kGranted = {
    "core:default",          "store:default",           "journal:default",          "dialog:allow-open",
    "dialog:allow-save",     "fs:allow-read-file",      "fs:allow-write-file",      "fs:allow-read-text-file",
    "fs:allow-write-text-file",
};

}  // namespace

// The names as the capability lists them, with "core:default" left unexpanded;
// main_capability_keys does the expansion.
const std::vector<std::string>& main_capability_permissions() { return kGranted; }

// Expands the granted names through the permission table into sorted, distinct keys. A granted
// name that equals no row's name adds no key and raises no error, so the spelling in both tables
// has to agree.
const std::vector<std::string>& main_capability_keys() {
  // Computed once, on the first call, and kept. That call must come after this file's static
  // initialisation, because kGranted is a namespace-scope vector and a result taken before it is
  // filled would stay.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& granted : kGranted) {
      for (const auto& p : permissions()) {
        std::string_view name = p.name;
        // "core:default" has no row of its own, so it is matched by shape: "core:menu:default" has
        // both the prefix and the suffix, while "store:default" lacks the prefix. Other granted
        // names must equal the row's name in full.
        bool match = granted == "core:default" ? (name.starts_with("core:") && name.ends_with(":default"))
                                               : name == granted;
        if (!match) continue;
        // The read_file command of component fs becomes "plugin:fs|read_file".
        for (const char* cmd : p.commands) out.push_back(std::string("plugin:") + p.component + "|" + cmd);
      }
    }
    // Sorting gives the promised key order and also brings equal keys together, which std::unique
    // needs, as it drops only neighbouring repeats.
    std::sort(out.begin(), out.end());
    // Should two granted sets name the same command of one component, its key stays once.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return keys;
}

// Builds a new list on each call from the kept keys, so a caller may change its own copy without
// touching another's.
host::AccessList resolve_main_capability() {
  host::AccessList acl;
  // "main" has to stay the label that make_app_config gives the window, since the grant names the
  // window by that label.
  for (const auto& key : main_capability_keys()) acl.allow(key, host::AccessList::Grant{{"main"}, true});
  return acl;
}

}  // namespace velmora::config
