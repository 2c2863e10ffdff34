// The serving rules over the fixture table: path to key with the fallbacks,
// content types, the extra headers on every response and the policy on pages.
#include <gtest/gtest.h>

#include <algorithm>

#include "assets/AssetProvider.h"

namespace velmora::assets {
// Declared by hand, so the name and namespace must match the definition or the link fails.
const AssetTable& fixture_asset_table();
}

using namespace velmora::assets;

namespace {

// The first list holds policy directives, the second the extra headers. It has no script-src on
// purpose of the page tests: the one they expect is added by the serving code.
ServePolicy test_policy() {
  return ServePolicy{
      {{"default-src", "'self' customprotocol: asset:"},
       {"img-src", "'self' asset: blob: data:"},
       {"style-src", "'self' 'unsafe-inline'"}},
      {{"Permissions-Policy", "camera=(), microphone=(), geolocation=()"},
       {"X-Content-Type-Options", "nosniff"}},
  };
}

// Returns a pointer into r.headers, valid only while the response lives unchanged, or null when
// the name is absent. Names compare case-sensitively and the first match wins.
const std::string* header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return &v;
  return nullptr;
}

}  // namespace

TEST(PathToKey, DecodesAndJoinsComponents) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Empty and root paths become the index page. Decoding comes before splitting, so %2F separates
  // components just as a slash or backslash does. Empty and "." components vanish: "/a//b/./c"
  // gives "/a/b/c". Malformed escapes such as %zz stay as written, and ".." is kept as an ordinary
  // component, not resolved.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js/", "/assets/app.js"},
      {"assets\\app.js", "/assets/app.js"},
      {"/assets%2Fapp.js", "/assets/app.js"},
      {"/assets/with%20space.txt", "/assets/with space.txt"},
      {"/%E8%AF%B4%E6%98%8E.md", "/说明.md"},
      {"/a//b/./c", "/a/b/c"},
      {"/bad%zzescape%4", "/bad%zzescape%4"},
      {"/../index.html", "/../index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_to_key(c.path), c.key) << c.path;
}

TEST(Serve, FindsTheFileOrFallsBackToPages) {
  const TableAssetProvider provider(fixture_asset_table());
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // Besides an exact match, a path may resolve with ".html" added ("/about") or as a directory
  // with its own index page ("/guide"). What matches nothing gets the root page with status 200
  // and type text/html, even if the path ends in .js. "/../index.html" takes that route too, since
  // its key keeps the "..".
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app-AbC1_x-9.js/", "/assets/app-AbC1_x-9.js", "text/javascript"},
      {"/assets/app-Zz9_qq-1.css", "/assets/app-Zz9_qq-1.css", "text/css"},
      {"/assets/data.json", "/assets/data.json", "application/json"},
      {"/assets/tiny.png", "/assets/tiny.png", "image/png"},
      {"/assets/empty.bin", "/assets/empty.bin", "application/octet-stream"},
      {"/assets/with%20space.txt", "/assets/with space.txt", "text/plain"},
      {"/about", "/about.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
      {"/ASSETS/tiny.png", "/index.html", "text/html"},  // keys are case-sensitive
      {"/no/such/file.js", "/index.html", "text/html"},
      {"/../index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    const AssetResponse r = serve(provider, c.path, test_policy());
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.key, c.key) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    // lookup yields the decoded bytes, so this also proves that the body is not the stored
    // compressed form.
    EXPECT_EQ(r.body, provider.lookup(c.key).value()) << c.path;
  }
}

TEST(Serve, ExtraHeadersOnEveryResponseAndThePolicyOnPagesOnly) {
  const TableAssetProvider provider(fixture_asset_table());
  for (const char* path : {"/", "/about", "/assets/tiny.png", "/assets/app-AbC1_x-9.js", "/assets/data.json"}) {
    const AssetResponse r = serve(provider, path, test_policy());
    // Must be an assertion that stops the test, because the next line dereferences the pointer.
    ASSERT_TRUE(header(r, "Permissions-Policy")) << path;
    EXPECT_EQ(*header(r, "Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
    ASSERT_TRUE(header(r, "X-Content-Type-Options")) << path;
    EXPECT_EQ(*header(r, "X-Content-Type-Options"), "nosniff");
    // Checks both directions at once: the policy is present on pages and absent elsewhere. It
    // looks at the resolved key, not the path, since "/about" only shows its .html after the
    // fallback.
    EXPECT_EQ(header(r, "Content-Security-Policy") != nullptr, r.key.ends_with(".html")) << path;
  }
}

TEST(Serve, PagePolicyAllowsSelfAndEachScriptHashOnce) {
  const TableAssetProvider provider(fixture_asset_table());
  const AssetResponse r = serve(provider, "/", test_policy());
  const std::string* csp = header(r, "Content-Security-Policy");
  ASSERT_TRUE(csp);
  // With no script-src configured, the directive goes last: 'self' first, then the hashes in the
  // order the provider lists them.
  std::string expected_script = "script-src 'self'";
  for (const auto& h : provider.script_hashes_for("/index.html")) expected_script.append(" ").append(h.source);
  EXPECT_EQ(*csp,
            "default-src 'self' customprotocol: asset:; img-src 'self' asset: blob: data:; "
            "style-src 'self' 'unsafe-inline'; " +
                expected_script);
}

TEST(RenderPagePolicy, ExtendsAConfiguredScriptSource) {
  static const CspScriptHash hashes[] = {{CspScriptHash::Kind::ScriptSrc, "'sha256-A'"},
                                         {CspScriptHash::Kind::StyleSrc, "'sha256-S'"}};
  struct Case {
    ServePolicy policy;
    const char* expected;
  };
  // 'self' is added only when it is not yet there as a whole token, so 'selfish' does not count as
  // it. A configured script-src keeps its place among the directives, a missing one is created,
  // and the StyleSrc hash never shows up in it.
  const Case cases[] = {
      {{{{"script-src", "'self' blob:"}}, {}}, "script-src 'self' blob: 'sha256-A'"},
      {{{{"script-src", "blob:"}, {"img-src", "'self'"}}, {}}, "script-src blob: 'self' 'sha256-A'; img-src 'self'"},
      {{{{"script-src", "'selfish'"}}, {}}, "script-src 'selfish' 'self' 'sha256-A'"},
      {{{}, {}}, "script-src 'self' 'sha256-A'"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_page_policy(c.policy, hashes), c.expected);
}

TEST(Serve, NothingFoundIsAnErrorResponseWithTheHeaders) {
  // With no entries even the root page fallback fails, which is the way to reach the 404 branch.
  const AssetTable empty{};
  const TableAssetProvider provider(empty);
  const AssetResponse r = serve(provider, "/", test_policy());
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(header(r, "X-Content-Type-Options"));
  EXPECT_FALSE(header(r, "Content-Security-Policy"));
}
