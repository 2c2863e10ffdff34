// The loopback server's request parsing and responses over the fixture
// table: the same serving rules as the window, GET and HEAD only.
#include <gtest/gtest.h>

#include "desktop/LoopbackServer.h"

namespace velmora::assets {
// Declared by hand, so the namespace and signature must stay equal to the definition's or the test
// no longer links.
const AssetTable& fixture_asset_table();
}

using namespace velmora;

TEST(LoopbackRequestLine, TakesOriginFormTargetsWithoutQuery) {
  struct Case {
    const char* head;
    std::optional<std::pair<std::string, std::string>> parsed;
  };
  // The path ends before the query, so "/assets/a.js?v=1#x" becomes "/assets/a.js". Absolute and
  // asterisk targets, a missing version and a protocol other than HTTP give no result.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::pair<std::string, std::string>{"GET", "/"}},
      {"GET /assets/a.js?v=1#x HTTP/1.1\r\n\r\n", std::pair<std::string, std::string>{"GET", "/assets/a.js"}},
      {"HEAD /index.html HTTP/1.0\r\n\r\n", std::pair<std::string, std::string>{"HEAD", "/index.html"}},
      {"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET * HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /\r\n\r\n", std::nullopt},
      {"GET / SPDY/3\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = desktop::parse_request_line(c.head);
    // Once both sides are known to agree, a parsed request implies an expected one, so c.parsed
    // can be dereferenced below.
    ASSERT_EQ(got.has_value(), c.parsed.has_value()) << c.head;
    if (got) {
      EXPECT_EQ(got->method, c.parsed->first);
      EXPECT_EQ(got->path, c.parsed->second);
    }
  }
}

TEST(LoopbackResponse, CarriesTypeLengthHeadersAndPolicy) {
  const assets::TableAssetProvider provider(assets::fixture_asset_table());
  const assets::ServePolicy policy{{{"default-src", "'self'"}}, {{"X-Content-Type-Options", "nosniff"}}};
  // "/" is answered with the bytes of /index.html, which the lookup below fetches for comparison.
  const std::string page = desktop::http_response(provider, policy, {"GET", "/"});
  const auto body = provider.lookup("/index.html").value();
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n"));
  EXPECT_NE(page.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  // The policy above sets only default-src; the script-src with its hash is added while the
  // response is built.
  EXPECT_NE(page.find("\r\nContent-Security-Policy: default-src 'self'; script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_TRUE(page.ends_with(std::string(body.begin(), body.end())));

  const std::string head = desktop::http_response(provider, policy, {"HEAD", "/assets/data.json"});
  EXPECT_NE(head.find("Content-Type: application/json\r\n"), std::string::npos);
  // The content policy goes with the HTML page, not with JSON.
  EXPECT_EQ(head.find("Content-Security-Policy"), std::string::npos);
  // A HEAD response stops at the blank line after its headers, with no body behind it.
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
}
