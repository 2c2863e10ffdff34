// The application's compiled configuration and context: identity, the main
// window, the page policy and extra headers, build and bundle settings, the
// updater settings (the update-signing public key is a build setting), the
// package information, the window icon and the main window's access list.
#pragma once

#include "common/Result.h"
#include "host/Config.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::config {

using AppConfig = host::Config;

inline constexpr std::string_view kProductName = "Velmora";
// The version is written once, in the top-level CMakeLists.txt (project VERSION).
inline constexpr std::string_view kVersion = VELMORA_VERSION;
inline constexpr std::string_view kIdentifier = "com.korvane.velmora";

// The update-signing public key compiled into this build (may be empty).
std::string_view updater_public_key();

// The compiled configuration (with `pubkey` as the updater's key).
AppConfig make_app_config(std::string_view pubkey);
inline AppConfig make_app_config() { return make_app_config(updater_public_key()); }

// The 114 host command keys granted to window "main", in key order.
const std::vector<std::string>& main_capability_keys();
// The permissions the capability grants, as named in the component manifests.
const std::vector<std::string>& main_capability_permissions();
// The capability resolved into the host's access list.
host::AccessList resolve_main_capability();

host::PackageInfo package_info();
// 32 x 32 RGBA, 4096 bytes.
host::Icon default_window_icon();

// Whether a semantic version text (major.minor.patch) is well-formed.
bool is_semver(std::string_view text);

// The whole context with `assets` inside. Fails only when a compiled value
// does not parse.
Result<host::Context> make_context(std::shared_ptr<const assets::AssetProvider> assets, std::string_view pubkey);

}  // namespace velmora::config

namespace velmora {
// The body of the start-up thread: the application context over `assets`.
// A failure inside ends the thread with an exception.
host::Context build_context(std::shared_ptr<const assets::AssetProvider> assets);
}  // namespace velmora
