// The pure pieces of the updater: the endpoint, the time limit, versions,
// release descriptions, minisign signatures, package recognition, the log.
#include "update/Http.h"
#include "update/Minisign.h"
#include "update/UpdateCommands.h"
#include "update/UpdateLog.h"
#include "update/Updater.h"
#include "update/Version.h"

#include "TestHttpsServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::update {
namespace {

UpdaterSettings settings_for(std::string version = "0.3.211") {
  UpdaterSettings s;
  s.current_version = std::move(version);
  return s;
}

TEST(UpdateEndpoint, BuildsTheEndpointOrNamesTheFault) {
  struct Case {
    const char* server;
    const char* slug;
    const char* href;  // after the tokens are filled, or
    const char* error;
  } cases[] = {
      {" https://h/base/// ", "velmora", "https://h/base/api/software/updates/velmora/linux/x86_64/0.3.211", nullptr},
      {"https://h", "velmora", "https://h/api/software/updates/velmora/linux/x86_64/0.3.211", nullptr},
      {"\u3000https://h/\t\n", "velmora", "https://h/api/software/updates/velmora/linux/x86_64/0.3.211", nullptr},
      {"https://h:8443", "a-1", "https://h:8443/api/software/updates/a-1/linux/x86_64/0.3.211", nullptr},
      {"http://h", "velmora", "http://h/api/software/updates/velmora/linux/x86_64/0.3.211", nullptr},
      {"HTTPS://h", "velmora", nullptr, "更新服务器地址必须是 http 或 https"},
      {"h.example", "velmora", nullptr, "更新服务器地址必须是 http 或 https"},
      {"https://", "velmora", nullptr, "更新服务器地址必须是 http 或 https"},
      {"ftp://h", "velmora", nullptr, "更新服务器地址必须是 http 或 https"},
      {"https://h", "", nullptr, "软件标识无效"},
      {"https://h", "Velmora", nullptr, "软件标识无效"},
      {"https://h", "vel_mora", nullptr, "软件标识无效"},
      {"https://h", " velmora", nullptr, "软件标识无效"},
      {"https://h", "velmora ", nullptr, "软件标识无效"},
      {"https://h:99999", "velmora", nullptr, "更新地址无效：invalid port number"},
      {"https://exa mple.com", "velmora", nullptr, "更新地址无效：invalid domain character"},
      {"https://[::1", "velmora", nullptr, "更新地址无效：invalid IPv6 address"},
      {"https://1.2.3.999", "velmora", nullptr, "更新地址无效：invalid IPv4 address"},
      {"https://xn--a.com", "velmora", nullptr, "更新地址无效：invalid international domain name"},
      {"https://user@", "velmora", nullptr, "更新地址无效：empty host"},
  };
  for (const auto& c : cases) {
    auto url = update_endpoint_url(c.server, c.slug);
    if (c.href) {
      ASSERT_TRUE(url) << c.server << ": " << url.error();
      EXPECT_EQ(fill_endpoint(url->href(), settings_for()), c.href) << c.server;
    } else {
      ASSERT_FALSE(url) << c.server;
      EXPECT_EQ(url.error(), c.error) << c.server;
    }
  }
}

// An address longer than the HTTP client takes is refused by name, whether
// it is long as given or only once percent-encoded; one just under the limit
// is built as any other.
TEST(UpdateEndpoint, AddressLongerThanTheClientTakesIsNamed) {
  const std::string too_long = "更新服务器地址过长：上限为 " + std::to_string(kMaxUrlBytes) + " 字节";
  const std::string head = "https://h/";
  std::string encoded_past;  // short enough as given, too long percent-encoded
  while (encoded_past.size() < kMaxUrlBytes / 2) encoded_past += "\u00e9";
  struct Case {
    std::string server;
    bool fits;
  } cases[] = {
      {head + std::string(10'000'000, 'a'), false},
      {head + std::string(kMaxUrlBytes - head.size() + 1, 'a'), false},
      {head + std::string(kMaxUrlBytes - head.size(), 'a'), false},  // fits as given, not with the endpoint's path
      {head + encoded_past, false},
      {head + std::string(kMaxUrlBytes - 200, 'a'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server.size());
    auto url = update_endpoint_url(c.server, "velmora");
    if (c.fits) {
      ASSERT_TRUE(url) << url.error();
      EXPECT_LE(url->href().size(), kMaxUrlBytes);
    } else {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error(), too_long);
    }
  }
}

TEST(UpdateEndpoint, TimeLimitIsClamped) {
  struct Case {
    std::optional<uint64_t> in;
    long out;
  } cases[] = {{std::nullopt, 5000}, {0, 1000}, {1000, 1000}, {5000, 5000}, {30000, 30000}, {999999, 30000}};
  for (const auto& c : cases) EXPECT_EQ(update_time_limit(c.in), c.out);
}

TEST(UpdateVersion, ComparesBySemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"0.3.212", "0.3.211", 1},       {"0.3.211", "0.3.211", 0},         {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},         {"1.0.0-alpha", "1.0.0", -1},      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},     {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int r = compare_semver(*a, *b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(ReleaseDescription, ReadsTheDocumentedFormat) {
  const std::string sig =
      "untrusted comment: x\nRUTZa31ZSjKroAgSHiHcMD4jSC3gX4Rim1/aNOQJ9HSdfQWBbyEplxsWMl/RxT0VFbzXgpJt8F+8bdXUkPA33RqCBtqudMAJuww=\n"
      "trusted comment: tc\ntFuGBjxLc59L9f1fj3jK+Tf+z5hCzBWl59lGJnvlNrw1cEvgNMQ6wawUlEtu6BudMrBsXbVsA+2T7ItqmsLYCw==\n";
  auto body = [&](const std::string& version, const std::string& extra = "") {
    return nlohmann::json{{"version", version}, {"url", "https://h/pkg"}, {"signature", sig}}.dump().insert(1, extra);
  };
  struct Case {
    HttpResponse response;
    bool update;
    const char* error;
  } cases[] = {
      {{204, ""}, false, nullptr},
      {{200, body("0.3.211")}, false, nullptr},
      {{200, body("0.3.210")}, false, nullptr},
      {{200, body("0.3.212")}, true, nullptr},
      {{200, body("0.3.212", "\"notes\":\"修复\",")}, true, nullptr},
      {{500, "oops"}, false, "the update server answered with status 500"},
      {{200, "not json"}, false, "the release description is not valid JSON"},
      {{200, "{}"}, false, "the release description has no version"},
      {{200, body("next")}, false, "the release description's version is not a semantic version: next"},
      {{200, R"({"version":"0.4.0","url":"http://h/pkg","signature":"x"})"}, false, "the package url must be an https address"},
      {{200, R"({"version":"0.4.0","url":"https://h/pkg","signature":"x"})"}, false, "invalid signature: not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response.body);
    auto r = read_release_description(c.response, "0.3.211");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->has_value(), c.update);
  }
  auto with_notes = read_release_description({200, body("0.3.212", "\"notes\":\"修复\",")}, "0.3.211");
  ASSERT_TRUE(with_notes && *with_notes);
  EXPECT_EQ((*with_notes)->notes, std::optional<std::string>("修复"));
  EXPECT_EQ((UpdateCheckResult{"0.3.212", "0.3.211", std::nullopt}.json()),
            R"({"version":"0.3.212","currentVersion":"0.3.211","notes":null})");
}

struct SignedFixture : ::testing::Test {
  std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-sig-XXXXXX").string();
    return std::string(::mkdtemp(tmpl.data()));
  }();
  testing::TestSigner signer{dir};
  testing::TestSigner other{dir, "other"};
  ~SignedFixture() override { std::filesystem::remove_all(dir); }
};

TEST_F(SignedFixture, VerifiesBothSignatureFormsAndRefusesTampering) {
  ASSERT_TRUE(signer.ok && other.ok) << "minisign is needed for these tests";
  auto key = parse_minisign_key(signer.config_pubkey);
  ASSERT_TRUE(key) << key.error();
  const std::string message = testing::fake_elf("payload");
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "plain" : "prehashed");
    auto text = signer.sign(message, legacy, "trusted words");
    auto sig = parse_minisign_signature(text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "trusted words");
    EXPECT_TRUE(verify_minisign(*key, *sig, message));
    // The same signature handed over in Base64.
    auto wrapped = parse_minisign_signature(testing::base64(text));
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(verify_minisign(*key, *wrapped, message));

    EXPECT_EQ(verify_minisign(*key, *sig, message + "x").error(), "the signature does not match the package");
    auto comment = *sig;
    comment.trusted_comment = "other words";
    EXPECT_EQ(verify_minisign(*key, comment, message).error(), "the signature's trusted comment does not match");
    auto foreign = parse_minisign_signature(other.sign(message, legacy));
    ASSERT_TRUE(foreign);
    auto wrong = verify_minisign(*key, *foreign, message);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().rfind("the signature was made with another key (key id ", 0), 0u) << wrong.error();
  }
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  for (const char* bad : {"", "!!!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldUPQo="})
    EXPECT_FALSE(parse_minisign_key(bad)) << bad;
  for (const char* bad : {"", "untrusted comment: x\nabc\ntrusted comment: y\nabc\n", "trusted comment: only"})
    EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
}

TEST(Package, RecognisesOnlyX86_64Executables) {
  std::string elf = testing::fake_elf("");
  EXPECT_TRUE(is_x86_64_executable(elf));
  auto pie = elf;
  pie[16] = 3;
  EXPECT_TRUE(is_x86_64_executable(pie));
  auto arm = elf;
  arm[18] = static_cast<char>(183);  // AArch64
  auto lib32 = elf;
  lib32[4] = 1;
  auto object = elf;
  object[16] = 1;  // relocatable
  for (const auto& bad : {arm, lib32, object, std::string("MZ\x90\x00", 4) + std::string(60, '\0'), std::string("#!/bin/sh\n")})
    EXPECT_FALSE(is_x86_64_executable(bad));
}

TEST(UpdateLogFile, AppendsTimedLinesAndEchoes) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-log-XXXXXX").string();
  std::string dir = ::mkdtemp(tmpl.data());
  std::string echoed;
  UpdateLog log{[&]() -> Result<std::string> { return dir + "/logs/deeper"; }, [] { return int64_t{1766000000}; },
                [&](std::string_view t) { echoed += t; }};
  const mode_t mask = ::umask(0);
  log("检查失败：x");
  ::umask(mask);
  log("已安装 0.3.212，重新启动");
  // Private to the user whatever the process's mask.
  for (const auto& [path, mode] : {std::pair{dir + "/logs", 0700u}, {dir + "/logs/deeper", 0700u},
                                   {dir + "/logs/deeper/update.log", 0600u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
  std::ifstream in(dir + "/logs/deeper/update.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "1766000000 检查失败：x\n1766000000 已安装 0.3.212，重新启动\n");
  EXPECT_EQ(echoed, "自动更新：检查失败：x\n自动更新：已安装 0.3.212，重新启动\n");

  // A folder that cannot be made, or a clock before the epoch: no failure.
  std::ofstream(dir + "/blocker") << "file";
  UpdateLog blocked{[&]() -> Result<std::string> { return dir + "/blocker/logs"; }, [] { return int64_t{-5}; }, nullptr};
  blocked("x");
  UpdateLog unresolved{[]() -> Result<std::string> { return make_error("no folder"); }, nullptr, nullptr};
  unresolved("x");
  UpdateLog early{[&]() -> Result<std::string> { return dir + "/early"; }, [] { return int64_t{-5}; }, nullptr};
  early("y");
  std::ifstream e(dir + "/early/update.log");
  std::string line;
  std::getline(e, line);
  EXPECT_EQ(line, "0 y");
  std::filesystem::remove_all(dir);
}

namespace fs = std::filesystem;

// The clean-up at start takes only what an install staged and no running
// install holds: a held staged file, a file of another name and a folder of
// the staged form stay.
TEST(InstallLeftovers, OnlyStagedPackagesNoInstallHoldsAreRemoved) {
  std::string tmpl = (fs::temp_directory_path() / "velmora-leftovers-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path bin = fs::path(tmpl) / "bin";
  fs::create_directories(bin / ".velmora-update-dir123");
  auto write = [&](const std::string& name) { std::ofstream(bin / name) << "x"; };
  for (const char* name : {".velmora-update-a1B2c3", ".velmora-update-zzzzzz", ".velmora-update-held00", ".velmora-update-",
                           ".velmora-update-abc", ".velmora-update-abcdefg", "velmora-update-abcdef", "velmora"})
    write(name);
  fs::create_symlink(bin / "velmora", bin / ".velmora-update-link00");
  const int held = ::open((bin / ".velmora-update-held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  remove_install_leftovers((bin / "velmora").string());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(bin)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".velmora-update-", ".velmora-update-abc", ".velmora-update-abcdefg",
                                            ".velmora-update-dir123", ".velmora-update-held00", ".velmora-update-link00",
                                            "velmora", "velmora-update-abcdef"}));
  ::close(held);
  remove_install_leftovers((bin / "velmora").string());
  EXPECT_FALSE(fs::exists(bin / ".velmora-update-held00"));
  EXPECT_TRUE(fs::exists(bin / "velmora"));
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace velmora::update
