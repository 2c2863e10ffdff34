/*
 * Puts together the compiled configuration and wraps it in the host's context. build_context hands
 * the compiled key to make_context, which fills the configuration, checks its version and
 * development address, and only then adds the assets, icon, package information and access list. A
 * failed check travels up as a Result, and build_context turns it into an exception.
 */
#include "config/AppConfig.h"

#include <cmath>
#include <stdexcept>

#ifndef VELMORA_UPDATER_PUBKEY
#define VELMORA_UPDATER_PUBKEY ""
#endif

namespace velmora::config {

std::string_view updater_public_key() { return VELMORA_UPDATER_PUBKEY; }

// Each turn reads one run of digits, then needs the end of the text or a dot. "1.2.3" ends with
// parts at 3 and passes; "1.2" ends at 2 and fails; "1.2.3-rc" stops at the '-' and fails.
bool is_semver(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // An empty run refuses "", "1..2" and a trailing dot; the second test refuses "01" but lets a
    // lone "0" pass.
    if (i == start || (i - start > 1 && text[start] == '0')) return false;
    ++parts;
    if (i == text.size()) return parts == 3;
    if (text[i] != '.' || parts == 3) return false;
    ++i;
  }
}

AppConfig make_app_config(std::string_view pubkey) {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);

  host::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Velmora";
  main.width = 1280;
  main.height = 800;
  main.min_width = 960;
  main.min_height = 540;
  main.center = true;
#if defined(VELMORA_FLAVOR_DEBUG)
  main.devtools = true;
#else
  main.devtools = false;
#endif
  // The list takes a copy, so a field of `main` set after this line would not reach the
  // configuration.
  c.windows = {main};

  // The desktop host serves pages and assets on velmora://localhost and
  // carries commands through its script message handler, so that origin is
  // its IPC and asset origin alike.
  c.security.csp = {
      {"connect-src", "'self' ipc: velmora://localhost blob:"},
      {"default-src", "'self' customprotocol: asset:"},
      {"font-src", "'self' data:"},
      {"img-src", "'self' asset: velmora://localhost blob: data:"},
      {"media-src", "'self' asset: velmora://localhost blob:"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  c.security.dangerous_disable_asset_csp_modification = false;
  c.security.freeze_prototype = false;
  c.security.asset_protocol_enabled = false;
  c.security.headers = {
      {"Permissions-Policy", "camera=(), microphone=(), geolocation=()"},
      {"X-Content-Type-Options", "nosniff"},
  };

  c.build.frontend_dist = "../dist";
#if defined(VELMORA_FLAVOR_DEBUG)
  // Set in debug builds alone; make_context checks the address only when it is present.
  c.build.dev_url = "http://localhost:5173";
#endif
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.with_global_api = false;
  c.plugins = host::Json{{"updater", host::Json{{"pubkey", std::string(pubkey)},
                                                {"windows", host::Json{{"installMode", "passive"}}}}}};
  return c;
}

host::PackageInfo package_info() {
  return {"Velmora", std::string(kVersion), "Korvane", "Velmora", "velmora"};
}

host::Icon default_window_icon() {
  // A teal disc with a light ring on transparency.
  host::Icon icon;
  icon.width = 32;
  icon.height = 32;
  icon.rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Measured from the pixel's centre, so the disc is symmetric: x = 0 gives -15.5 and x = 31
      // gives 15.5.
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      double r = std::sqrt(dx * dx + dy * dy);
      // Rows run one after another at four bytes a pixel: x = 1, y = 2 starts at byte (2 * 32 + 1)
      // * 4 = 260.
      std::uint8_t* px = &icon.rgba[(y * 32 + x) * 4];
      // Along row 16, x = 0 lies at r = 15.51 and is transparent, x = 1 to 3 form the ring, and
      // the disc starts at x = 4 (r = 11.51).
      if (r > 15.5) {
        px[0] = px[1] = px[2] = px[3] = 0;
      } else if (r > 12.5) {
        px[0] = 0xE6, px[1] = 0xF4, px[2] = 0xF1, px[3] = 0xFF;
      } else {
        px[0] = 0x1F, px[1] = 0x8A, px[2] = 0x7E, px[3] = 0xFF;
      }
    }
  }
  return icon;
}

Result<host::Context> make_context(std::shared_ptr<const assets::AssetProvider> assets, std::string_view pubkey) {
  host::Context ctx;
  ctx.config = make_app_config(pubkey);
  if (!is_semver(ctx.config.version)) return make_error("版本号无效：" + ctx.config.version);
  if (ctx.config.build.dev_url && !ctx.config.build.dev_url->starts_with("http://localhost:"))
    return make_error("开发服务器地址无效：" + *ctx.config.build.dev_url);
  ctx.assets = std::move(assets);
  ctx.default_window_icon = default_window_icon();
  ctx.package_info = package_info();
  ctx.acl = resolve_main_capability();
  return ctx;
}

}  // namespace velmora::config

namespace velmora {

host::Context build_context(std::shared_ptr<const assets::AssetProvider> assets) {
  auto ctx = config::make_context(std::move(assets), config::updater_public_key());
  if (!ctx) throw std::runtime_error(ctx.error());
  // The move picks value()'s rvalue overload, so the context is moved out of the Result, not
  // copied.
  return std::move(ctx).value();
}

}  // namespace velmora
