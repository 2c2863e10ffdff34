// The host's configuration records: what an application hands to the host
// when it runs (identity, windows, page policy and headers, build settings,
// component settings, icon, package information and the access list). The
// application fills them from its compiled configuration; the host reads
// them and never changes them while it runs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::assets {
class AssetProvider;
}

namespace velmora::host {

using Json = nlohmann::json;

// One window the host creates when it starts. Sizes in logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // an application page, served from the assets
  std::string title = "Velmora";
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool maximized = false;
  bool fullscreen = false;
  // Developer tools of the web view; left to the build flavour when unset.
  std::optional<bool> devtools;
};

// Page policy: directive name -> sources separated by single blanks.
using CspDirectives = std::map<std::string, std::string>;

struct SecurityConfig {
  CspDirectives csp;
  bool dangerous_disable_asset_csp_modification = false;  // false: the host may add script hashes
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  // Extra response headers, in the order they are sent; only set slots.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct BuildConfig {
  std::string frontend_dist = "../dist";
  // Loaded instead of the assets only where the flavour trusts it.
  std::optional<std::string> dev_url;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  bool with_global_api = false;
  // Component settings, keyed by component name ("updater": {...}).
  Json plugins = Json::object();
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Icon {
  std::vector<std::uint8_t> rgba;  // row by row, 8 bits per channel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where a call comes from, as far as the access list is concerned.
enum class Origin {
  Local,   // the application's own pages
  Remote,  // anything else
};

// The resolved access list: host command keys ("plugin:<component>|<command>")
// with the one grant each carries (window label patterns, local origin only).
class AccessList {
 public:
  struct Grant {
    std::vector<std::string> windows;  // glob patterns over window labels
    bool local_only = true;
  };

  void allow(std::string key, Grant grant) { entries_[std::move(key)] = std::move(grant); }
  void deny(std::string key) { denied_.insert(std::move(key)); }

  // True when `command` (compared whole, case-sensitive) may be called from
  // the window `window_label` on a page of `origin`.
  bool allows(std::string_view command, std::string_view window_label, Origin origin) const;

  const std::map<std::string, Grant, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, Grant, std::less<>> entries_;
  std::set<std::string, std::less<>> denied_;
};

// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view command);

// Glob match over window labels: '*' any run, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

// The application context: everything the host is run with.
struct Context {
  Config config;
  std::shared_ptr<const assets::AssetProvider> assets;
  Icon default_window_icon;
  PackageInfo package_info;
  AccessList acl;
  // Why this start could not lock the data folder (its file system offers
  // no locks); empty when it holds the lock. The window tells its pages.
  std::string unlocked_note;
};

}  // namespace velmora::host
