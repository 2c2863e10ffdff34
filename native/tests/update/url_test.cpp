// Expected hrefs were checked against Node's URL class, which follows the
// WHATWG URL Standard; where Node refuses an address, the fault text is the
// kind of fault the standard's host or port parser reports.
#include "update/Url.h"

#include <gtest/gtest.h>

namespace velmora::update {
namespace {

struct UrlCase {
  const char* input;
  const char* href;   // the serialised URL, or
  const char* fault;  // the fault text
};

const UrlCase kCases[] = {
    {"https://h/base/api/x/{{target}}", "https://h/base/api/x/%7B%7Btarget%7D%7D", nullptr},
    {"HTTPS://H/x", "https://h/x", nullptr},
    {"https://EXAMPLE.com:443/a", "https://example.com/a", nullptr},
    {"http://example.com:80/a", "http://example.com/a", nullptr},
    {"https://example.com:8443/a", "https://example.com:8443/a", nullptr},
    {"https://example.com:/a", "https://example.com/a", nullptr},
    {"https://example.com:65536/a", nullptr, "invalid port number"},
    {"https://example.com:12a/a", nullptr, "invalid port number"},
    {"https://:443/a", nullptr, "empty host"},
    {"https:///example.com/a", "https://example.com/a", nullptr},
    {"https://\\example.com\\a\\b", "https://example.com/a/b", nullptr},
    {"https://user:pa ss@example.com/a", "https://user:pa%20ss@example.com/a", nullptr},
    {"https://a@b@example.com/a", "https://a%40b@example.com/a", nullptr},
    {"https://user@/a", nullptr, "empty host"},
    {"https://@example.com/a", "https://example.com/a", nullptr},
    {"https://bücher.de/a", "https://xn--bcher-kva.de/a", nullptr},
    {"https://BÜCHER.de/a", "https://xn--bcher-kva.de/a", nullptr},
    {"https://xn--bcher-kva.de/a", "https://xn--bcher-kva.de/a", nullptr},
    {"https://xn--a.com/a", nullptr, "invalid international domain name"},
    {"https://例え.テスト/a", "https://xn--r8jz45g.xn--zckzah/a", nullptr},
    {"https://example。com/a", "https://example.com/a", nullptr},
    {"https://ex%61mple.com/a", "https://example.com/a", nullptr},
    {"https://exa mple.com/a", nullptr, "invalid domain character"},
    {"https://exa<mple.com/a", nullptr, "invalid domain character"},
    {"https://exa%25mple.com/a", nullptr, "invalid domain character"},
    {"https://exa^mple.com/a", nullptr, "invalid domain character"},
    {"https://exa|mple.com/a", nullptr, "invalid domain character"},
    {"https://under_score.com/a", "https://under_score.com/a", nullptr},
    {"https://192.168.0.1/a", "https://192.168.0.1/a", nullptr},
    {"https://0x7f.1/a", "https://127.0.0.1/a", nullptr},
    {"https://0177.0.0.1/a", "https://127.0.0.1/a", nullptr},
    {"https://4294967295/a", "https://255.255.255.255/a", nullptr},
    {"https://4294967296/a", nullptr, "invalid IPv4 address"},
    {"https://1.2.3.256/a", nullptr, "invalid IPv4 address"},
    {"https://1.2.3.4.5/a", nullptr, "invalid IPv4 address"},
    {"https://1.2.3.4./a", "https://1.2.3.4/a", nullptr},
    {"https://foo.1a/a", "https://foo.1a/a", nullptr},
    {"https://foo.0x/a", nullptr, "invalid IPv4 address"},
    {"https://foo.09/a", nullptr, "invalid IPv4 address"},
    {"https://[::1]/a", "https://[::1]/a", nullptr},
    {"https://[::1]:8443/a", "https://[::1]:8443/a", nullptr},
    {"https://[2001:DB8:0:0:1:0:0:1]/a", "https://[2001:db8::1:0:0:1]/a", nullptr},
    {"https://[0:0:0:0:0:0:0:0]/a", "https://[::]/a", nullptr},
    {"https://[::ffff:192.168.1.1]/a", "https://[::ffff:c0a8:101]/a", nullptr},
    {"https://[1:2:3:4:5:6:7:8:9]/a", nullptr, "invalid IPv6 address"},
    {"https://[::1/a", nullptr, "invalid IPv6 address"},
    {"https://[:1]/a", nullptr, "invalid IPv6 address"},
    {"https://[1::2::3]/a", nullptr, "invalid IPv6 address"},
    {"https://[::1.2.3.256]/a", nullptr, "invalid IPv6 address"},
    {"https://h/a/./b/../c", "https://h/a/c", nullptr},
    {"https://h/a/%2e/b/%2E%2e/c", "https://h/a/c", nullptr},
    {"https://h/a/..", "https://h/", nullptr},
    {"https://h/sp ace/\"q\"/<>/`/{x}/é", "https://h/sp%20ace/%22q%22/%3C%3E/%60/%7Bx%7D/%C3%A9", nullptr},
    {"https://h/a?q=1 2'\"#frag `x`", "https://h/a?q=1%202%27%22#frag%20%60x%60", nullptr},
    {"https://h?x", "https://h/?x", nullptr},
    {"https://h#f", "https://h/#f", nullptr},
    {"https://h/a\tb\nc", "https://h/abc", nullptr},
    {"https://h/%zz/%41", "https://h/%zz/%41", nullptr},
};

TEST(Url, ParsesAsTheUrlStandardDoes) {
  for (const auto& c : kCases) {
    auto url = parse_url(c.input);
    if (c.href) {
      ASSERT_TRUE(url) << c.input << ": " << url.error();
      EXPECT_EQ(url->href(), c.href) << c.input;
    } else {
      ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
      EXPECT_EQ(url.error(), c.fault) << c.input;
    }
  }
}

TEST(Url, RedactedFormDropsUserInformation) {
  auto url = parse_url("https://user:secret@example.com:8443/a?b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->redacted(), "https://example.com:8443/a?b");
  EXPECT_EQ(url->username, "user");
  EXPECT_EQ(url->password, "secret");
}

}  // namespace
}  // namespace velmora::update
