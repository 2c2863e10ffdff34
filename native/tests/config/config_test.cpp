// The compiled configuration, the main window's access list and the context.
#include "config/AppConfig.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace velmora::config {
namespace {

TEST(AppConfig, IdentityWindowAndHeaders) {
  auto c = make_app_config("");
  EXPECT_EQ(c.product_name, "Velmora");
  EXPECT_EQ(c.version, "0.3.211");
  EXPECT_EQ(c.identifier, "com.korvane.velmora");
  // An ASSERT, because windows[0] is read right after it and would be out of range on an empty
  // list.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Velmora");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 540);
  EXPECT_TRUE(w.center && w.resizable && w.decorations && w.visible);
  EXPECT_FALSE(w.maximized || w.fullscreen);

  EXPECT_EQ(c.security.csp.size(), 7u);
  // With no script-src configured, CSP makes scripts fall back to default-src. The loopback
  // response test shows a script-src being added when a page is served.
  EXPECT_EQ(c.security.csp.count("script-src"), 0u);
  EXPECT_EQ(c.security.csp.at("default-src"), "'self' customprotocol: asset:");
  EXPECT_EQ(c.security.csp.at("style-src"), "'self' 'unsafe-inline'");
  // A doubled or leading space would betray a source list joined from pieces of which one was
  // empty.
  for (const auto& [name, sources] : c.security.csp) {
    EXPECT_EQ(sources.find("  "), std::string::npos) << name;
    EXPECT_NE(sources.front(), ' ') << name;
  }
  // The headers are compared by index, so their order is part of what is fixed here.
  ASSERT_EQ(c.security.headers.size(), 2u);
  EXPECT_EQ(c.security.headers[0], (std::pair<std::string, std::string>{"Permissions-Policy",
                                                                        "camera=(), microphone=(), geolocation=()"}));
  EXPECT_EQ(c.security.headers[1], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
  EXPECT_EQ(c.plugins["updater"]["windows"]["installMode"], "passive");
  // contains() asks whether the key is there at all. Indexing this non-const JSON object with []
  // would insert a null member instead of showing that it is absent.
  EXPECT_FALSE(c.plugins["updater"]["windows"].contains("installerArgs"));
}

TEST(AppConfig, DevelopmentServerAndToolsOnlyInDebugBuilds) {
  // The flavor macro picks one branch at compile time, so a single build checks only its own half
  // of this rule.
  auto c = make_app_config("");
#if defined(VELMORA_FLAVOR_DEBUG)
  EXPECT_EQ(c.build.dev_url, "http://localhost:5173");
  EXPECT_EQ(c.windows[0].devtools, true);
#else
  EXPECT_FALSE(c.build.dev_url.has_value());
  EXPECT_EQ(c.windows[0].devtools, false);
#endif
}

TEST(AppConfig, CompiledUpdateKeyIsABase64MinisignPublicKeyFile) {
  std::string key(updater_public_key());
#if defined(VELMORA_FLAVOR_TEST)
  // The test flavor must carry a key, so the skip below cannot hide a missing one there. Other
  // flavors may be built without a key and then skip the rest.
  ASSERT_FALSE(key.empty()) << "the test build generates a key";
#endif
  if (key.empty()) GTEST_SKIP() << "built without an update-signing key";
  auto decode = [](const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    // Base64 yields at most three bytes for four characters, so a buffer as long as the text is
    // enough. With no ignore set and no end pointer, libsodium fails on any stray character, line
    // breaks included, and the lambda then returns an empty string.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
      return std::string();
    out.resize(len);
    return out;
  };
  // Base64 is applied twice: the outer layer holds the whole key file, and the file's second line
  // is Base64 again.
  std::string file = decode(key);
  // A failed decode gives an empty string, which has no newline either, so the one assertion below
  // covers both failures.
  auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos) << "not Base64 of a two-line key file";
  std::string comment = file.substr(0, newline);
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  // minisign names the key id in the comment as a hexadecimal number without
  // leading zeros (so it can be shorter than 16 digits); it must be the id that
  // the key line carries, little-endian, after the two algorithm bytes.
  std::string id = comment.substr(comment.rfind(' ') + 1);
  // Checked before std::stoull runs: one to 16 hexadecimal digits always fit 64 bits, so the
  // conversion below can neither throw nor stop early.
  ASSERT_TRUE(!id.empty() && id.size() <= 16 &&
              std::all_of(id.begin(), id.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }))
      << comment;
  // Trailing line ends have to go first, since decode refuses them.
  std::string line = file.substr(newline + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::string raw = decode(line);
  // 42 bytes are two for the algorithm, eight for the key id and 32 for the Ed25519 key. The loop
  // below reads up to raw[9], so a shorter result must stop the test here.
  ASSERT_EQ(raw.size(), 42u) << line;
  EXPECT_EQ(raw.substr(0, 2), "Ed");
  std::uint64_t line_id = 0;
  // Goes from byte 9 down to byte 2, so the last byte ends up most significant: id bytes 01 02
  // followed by zeros give 0x201. The cast keeps bytes from 0x80 up from being sign-extended into
  // the higher bits.
  for (int i = 9; i >= 2; --i) line_id = (line_id << 8) | static_cast<unsigned char>(raw[i]);
  EXPECT_EQ(std::stoull(id, nullptr, 16), line_id) << comment;
  // Called without an argument, make_app_config falls back to the compiled key.
  EXPECT_EQ(make_app_config().plugins["updater"]["pubkey"], key);
}

TEST(MainCapability, GrantsExactlyTheResolvedKeys) {
  const auto& keys = main_capability_keys();
  EXPECT_EQ(keys.size(), 127u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::map<std::string, int> per_component;
  for (const auto& k : keys) {
    ASSERT_TRUE(k.starts_with("plugin:")) << k;
    // Cuts out the name between the seven characters of "plugin:" and the bar: in
    // "plugin:store|get" the bar is at 12, so five characters, "store", are taken.
    per_component[k.substr(7, k.find('|') - 7)]++;
  }
  // The counts add up to the 127 above. A key swapped from one component to another keeps that
  // total but fails here, as does a component not named in the map.
  EXPECT_EQ(per_component, (std::map<std::string, int>{{"app", 8}, {"dialog", 2}, {"event", 4}, {"fs", 10},
                                                        {"image", 5}, {"journal", 3}, {"menu", 22}, {"path", 8},
                                                        {"resources", 1}, {"store", 20}, {"tray", 12}, {"webview", 4}, {"window", 28}}));
}

TEST(MainCapability, AllowsAndRefuses) {
  auto acl = resolve_main_capability();
  // A command is allowed only when its exact name, the window label and the origin all match. The
  // refused "plugin:store|get" rows each change just the window or the origin of the first row,
  // and "GET" shows that case counts.
  struct Case {
    const char* command;
    const char* window;
    host::Origin origin;
    bool allowed;
  } cases[] = {
      {"plugin:store|get", "main", host::Origin::Local, true},
      {"plugin:event|listen", "main", host::Origin::Local, true},
      {"plugin:dialog|save", "main", host::Origin::Local, true},
      {"plugin:fs|open", "main", host::Origin::Local, true},
      {"plugin:fs|write", "main", host::Origin::Local, true},
      {"plugin:fs|write_file", "main", host::Origin::Local, true},
      {"plugin:fs|write_file_piece", "main", host::Origin::Local, true},
      {"plugin:dialog|message", "main", host::Origin::Local, false},
      {"plugin:fs|read_dir", "main", host::Origin::Local, false},
      {"plugin:fs|exists", "main", host::Origin::Local, false},
      {"plugin:fs|mkdir", "main", host::Origin::Local, false},
      {"plugin:fs|remove", "main", host::Origin::Local, false},
      {"plugin:fs|read_text_file_lines", "main", host::Origin::Local, false},
      {"plugin:window|close", "main", host::Origin::Local, false},
      {"plugin:webview|create_webview", "main", host::Origin::Local, false},
      {"plugin:updater|check", "main", host::Origin::Local, false},
      {"plugin:updater|download_and_install", "main", host::Origin::Local, false},
      {"plugin:store|GET", "main", host::Origin::Local, false},
      {"plugin:store|get", "other", host::Origin::Local, false},
      {"plugin:store|get", "main", host::Origin::Remote, false},
      {"zuzu_imu_status", "main", host::Origin::Local, false},  // own commands are not in the list
  };
  for (const auto& c : cases) EXPECT_EQ(acl.allows(c.command, c.window, c.origin), c.allowed) << c.command;
  EXPECT_EQ(host::acl_refusal("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
}

TEST(Context, BuildsTheWholeContext) {
  auto ctx = make_context(nullptr, "");
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  // 4096 bytes are 32 × 32 pixels of four bytes each, so together with the width this fixes the
  // height at 32 too.
  EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx->default_window_icon.width, 32u);
  EXPECT_EQ(ctx->package_info.name, "Velmora");
  EXPECT_EQ(ctx->package_info.version, "0.3.211");
  EXPECT_EQ(ctx->package_info.authors, "Korvane");
  EXPECT_EQ(ctx->acl.entries().size(), 127u);
  EXPECT_EQ(ctx->config.plugins["updater"]["pubkey"], "");
  // build_context takes no key here and carries the compiled one, whereas make_context above
  // passes on the key it was given.
  EXPECT_EQ(build_context(nullptr).config.plugins["updater"]["pubkey"], std::string(updater_public_key()));
}

TEST(Semver, WellFormedVersions) {
  // Three dot-separated numbers are required: a lone 0 is fine, but a leading zero, an empty part,
  // a fourth part or a hyphen with nothing after it is refused.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0.3.211", true}, {"1.0.0", true}, {"10.20.30", true}, {"0.3", false},    {"0.3.211.1", false},
               {"01.2.3", false}, {"a.b.c", false}, {"", false},       {"1..2", false}, {"1.2.3-", false}};
  for (const auto& c : cases) EXPECT_EQ(is_semver(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace velmora::config
