// Which pages count as the application's own, where navigations may go, and
// the policy the window serves.
#include <gtest/gtest.h>

#include "host/gtk/Bridge.h"
#include "host/gtk/GtkBackend.h"

using namespace velmora::host::gtk;

TEST(AppOrigin, OnlyTheOwnSchemeAndHostAreLocal) {
  struct Case {
    const char* uri;
    bool local;
  };
  const Case cases[] = {
      {"velmora://localhost/index.html", true},
      {"velmora://localhost/", true},
      {"velmora://localhost", true},
      {"velmora://localhost?x=1", true},
      {"velmora://localhost#top", true},
      {"velmora://localhost.example.com/", false},
      {"velmora://localhost:8080/", false},
      {"velmora://localhost@example.com/", false},
      {"velmora://other/index.html", false},
      {"VELMORA://localhost/", false},
      {"http://localhost/", false},
      {"https://velmora://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.local) << c.uri;
}

TEST(AppOrigin, TheDevelopmentServerCountsOnlyWhenGiven) {
  EXPECT_FALSE(is_app_uri("http://localhost:5173/"));
  EXPECT_TRUE(is_app_uri("http://localhost:5173/", "http://localhost:5173"));
  EXPECT_TRUE(is_app_uri("http://localhost:5173", "http://localhost:5173"));
  EXPECT_FALSE(is_app_uri("http://localhost:51730/", "http://localhost:5173"));
  EXPECT_EQ(navigation_verdict("http://localhost:5173/src/main.tsx", "http://localhost:5173"),
            NavigationVerdict::Allow);
  // The given server is accepted beside the application's own origin, not in place of it.
  EXPECT_TRUE(is_app_uri("velmora://localhost/", "http://localhost:5173"));
}

TEST(Navigation, StaysOnTheOriginAndSendsLinksToTheBrowser) {
  struct Case {
    const char* uri;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"velmora://localhost/index.html", NavigationVerdict::Allow},
      {"about:blank", NavigationVerdict::Allow},
      {"https://example.com/help", NavigationVerdict::OpenExternally},
      {"http://example.com/", NavigationVerdict::OpenExternally},
      {"mailto:someone@example.com", NavigationVerdict::OpenExternally},
      {"file:///etc/passwd", NavigationVerdict::Block},
      {"javascript:alert(1)", NavigationVerdict::Block},
      {"data:text/html,<script>1</script>", NavigationVerdict::Block},
      {"velmora://evil/", NavigationVerdict::Block},
      {"ftp://example.com/", NavigationVerdict::Block},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_verdict(c.uri), c.verdict) << c.uri;
}

TEST(ServePolicyFromConfig, KeepsDirectivesAndHeaderOrder) {
  velmora::host::SecurityConfig security;
  security.csp = {{"default-src", "'self'"}, {"img-src", "'self' data:"}};
  security.headers = {{"X-Content-Type-Options", "nosniff"}, {"Permissions-Policy", "camera=()"}};
  const auto policy = serve_policy(security);
  // Stops the test before index 1 could be read out of range.
  ASSERT_EQ(policy.csp_directives.size(), 2u);
  EXPECT_EQ(policy.csp_directives[1], (std::pair<std::string, std::string>{"img-src", "'self' data:"}));
  EXPECT_EQ(policy.headers, security.headers);
}

TEST(ByteRange, ServesOneRangeAndFallsBackToTheWholeBody) {
  struct Case {
    const char* header;
    std::size_t size;
    RangeKind kind;
    // Both ends are inclusive, and they are compared for Partial rows only; the zeros elsewhere
    // are fillers.
    std::size_t first, last;
  };
  // With 100 bytes the last position is 99: "90-500" is cut to 90-99, "-30" means the last 30
  // bytes (100 - 30 = 70, so 70-99), and "-300" is cut to the whole length yet stays Partial. A
  // start at or past the size, as in any range over an empty body, is Unsatisfiable. Reversed,
  // multiple, non-numeric or foreign-unit ranges count as no range, and so does a start too large
  // for 64 bits.
  const Case cases[] = {
      {"", 100, RangeKind::Whole, 0, 0},
      {"bytes=0-", 100, RangeKind::Partial, 0, 99},
      {"bytes=10-19", 100, RangeKind::Partial, 10, 19},
      {"bytes=90-500", 100, RangeKind::Partial, 90, 99},
      {"bytes=-30", 100, RangeKind::Partial, 70, 99},
      {"bytes=-300", 100, RangeKind::Partial, 0, 99},
      {" bytes=5-5 ", 100, RangeKind::Partial, 5, 5},
      {"bytes=100-", 100, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=20-10", 100, RangeKind::Whole, 0, 0},
      {"bytes=0-1,5-6", 100, RangeKind::Whole, 0, 0},
      {"items=0-1", 100, RangeKind::Whole, 0, 0},
      {"bytes=a-b", 100, RangeKind::Whole, 0, 0},
      {"bytes=-0", 100, RangeKind::Whole, 0, 0},
      {"bytes=99999999999999999999-", 100, RangeKind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    const auto [kind, range] = parse_byte_range(c.header, c.size);
    EXPECT_EQ(kind, c.kind) << c.header;
    if (kind == RangeKind::Partial) {
      EXPECT_EQ(range.first, c.first) << c.header;
      EXPECT_EQ(range.last, c.last) << c.header;
    }
  }
}
