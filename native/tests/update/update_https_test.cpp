// The update check and install end to end against a real HTTPS server on
// 127.0.0.1, whose certificate authority is made at test time and trusted
// only through the test setting, with packages signed at test time.
#include "update/UpdateCommands.h"

#include "TestHttpsServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using testing::Route;

const char* kEndpoint = "/api/software/updates/velmora/linux/x86_64/0.3.211";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct UpdateFixture : ::testing::Test {
  std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "velmora-update-XXXXXX").string();
    return std::string(::mkdtemp(tmpl.data()));
  }();
  testing::TestPki pki{dir};
  testing::TestSigner signer{dir};
  std::unique_ptr<testing::TestHttpsServer> server = std::make_unique<testing::TestHttpsServer>(pki);
  UpdaterSettings settings;
  PendingUpdateState state;
  std::string echoed;
  UpdateLog log{[this]() -> Result<std::string> { return dir + "/logs"; }, [] { return int64_t{1766000000}; },
                [this](std::string_view t) { echoed += t; }};
  std::string exe = dir + "/bin/velmora";
  std::vector<std::string> messages;
  int restarts = 0;

  void SetUp() override {
    ASSERT_TRUE(pki.ok) << "openssl is needed for these tests";
    ASSERT_TRUE(signer.ok) << "minisign is needed for these tests";
    settings.pubkey = signer.config_pubkey;
    settings.current_version = "0.3.211";
    settings.http.ca_file = pki.ca_file;
    settings.download.low_speed_seconds = 1;  // short limits: a stall is found within seconds
    settings.download.low_speed_bytes = 64 * 1024;
    fs::create_directories(dir + "/bin");
    std::ofstream(exe) << "old executable";
    ::chmod(exe.c_str(), 0751);
  }
  void TearDown() override {
    server.reset();
    fs::remove_all(dir);
  }

  std::string log_text() { return read_file(dir + "/logs/update.log"); }

  // A release of `version` whose package is `package`, signed over `signed_data`.
  void publish(const std::string& version, const std::string& package, Route package_route = {},
               std::optional<std::string> signed_data = std::nullopt, bool legacy = false) {
    std::string sig = signer.sign(signed_data.value_or(package), legacy);
    nlohmann::json release{{"version", version}, {"notes", "修复若干问题"}, {"pub_date", "2026-12-01T00:00:00Z"},
                           {"url", server->base() + "/pkg"}, {"signature", sig}};
    server->route(kEndpoint, Route::with_status(200, release.dump()));
    package_route.body = package;
    package_route.content_type = "application/octet-stream";
    server->route("/pkg", package_route);
  }

  Result<std::optional<UpdateCheckResult>> check(const std::string& server_address, std::optional<uint64_t> timeout = 5000,
                                                 bool configured = true) {
    return check_for_update(configured, settings, server_address, "velmora", timeout, state, log);
  }

  Result<void> install(std::function<Result<void>()> restart = nullptr) {
    InstallHooks hooks;
    hooks.send = [this](std::string m) { messages.push_back(std::move(m)); };
    hooks.executable = exe;
    hooks.restart = restart ? restart : [this]() -> Result<void> {
      ++restarts;
      return {};
    };
    return install_update(settings, state, log, hooks);
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir + "/bin"))
      if (e.path().filename() != "velmora") out.push_back(e.path().filename());
    return out;
  }
};

// --- check -------------------------------------------------------------------

TEST_F(UpdateFixture, CheckFindsANewerReleaseAtTheEndpoint) {
  publish("0.3.212", testing::fake_elf("new"));
  auto r = check(" " + server->base() + "/base/// ");
  // The base path stays in front of the endpoint path.
  EXPECT_EQ(server->requests(), std::vector<std::string>{"/base" + std::string(kEndpoint)});
  ASSERT_FALSE(r);  // nothing is published under /base
  EXPECT_EQ(r.error(), "the update server answered with status 404");

  auto found = check(server->base() + "//");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->json(), R"({"version":"0.3.212","currentVersion":"0.3.211","notes":"修复若干问题"})");
  std::lock_guard lock(state.mutex);
  ASSERT_TRUE(state.slot);
  EXPECT_EQ(state.slot->version, "0.3.212");
  EXPECT_EQ(state.slot->timeout_ms, 5000);
}

TEST_F(UpdateFixture, CheckOutcomesAndTheirLogLines) {
  server->route("/slow" + std::string(kEndpoint), Route::silent());
  server->route("/gone" + std::string(kEndpoint), Route::with_status(204));
  server->route("/same" + std::string(kEndpoint),
                Route::with_status(200, R"({"version":"0.3.211","url":"https://x/p","signature":"x"})"));
  server->route("/broken" + std::string(kEndpoint), Route::with_status(500, "oops"));
  struct Case {
    std::string server;
    std::optional<uint64_t> timeout;
    std::string error;  // empty: no update, and no log line
    bool prefix = false;
  } cases[] = {
      {server->base() + "/gone", 5000, ""},
      {server->base() + "/same", 5000, ""},
      {server->base() + "/broken", 5000, "the update server answered with status 500"},
      {"http://127.0.0.1:" + std::to_string(server->port()), 5000,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {server->base() + "/slow", 0, "Operation timed out after", true},
      {"https://user:secret@127.0.0.1:1/x", 5000, "Failed to connect to 127.0.0.1 port 1", true},
      {"ftp://h", 5000, "更新服务器地址必须是 http 或 https"},
      // Past what the client can ask for: the real cause, not the client's
      // "No URL set".
      {"https://h/" + std::string(10'000'000, 'a'), 5000, "更新服务器地址过长：上限为 8000000 字节"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server.substr(0, 80));
    fs::remove_all(dir + "/logs");
    echoed.clear();
    auto r = check(c.server, c.timeout);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(*r);
      EXPECT_EQ(log_text(), "");
      continue;
    }
    ASSERT_FALSE(r);
    if (c.prefix)
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(log_text(), "1766000000 检查失败：" + r.error() + "\n");
    EXPECT_EQ(echoed, "自动更新：检查失败：" + r.error() + "\n");
    // User information in the address reaches neither the answer nor the log.
    EXPECT_EQ(log_text().find("secret"), std::string::npos);
    EXPECT_EQ(log_text().find("user"), std::string::npos);
  }
  EXPECT_FALSE(state.slot);
}

TEST_F(UpdateFixture, CheckWithoutAKeyDoesNothing) {
  publish("0.3.212", testing::fake_elf("new"));
  auto r = check(server->base(), 5000, /*configured=*/false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "本构建未启用自动更新");
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(fs::exists(dir + "/logs/update.log"));
}

TEST_F(UpdateFixture, TheTestAuthorityIsTrustedOnlyThroughTheSetting) {
  publish("0.3.212", testing::fake_elf("new"));
  settings.http.ca_file.clear();  // the system's store
  auto r = check(server->base());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}

TEST_F(UpdateFixture, PendingUpdateIsKeptByANoUpdateCheckAndReplacedByALaterFind) {
  publish("0.3.212", testing::fake_elf("a"));
  ASSERT_TRUE(check(server->base()));
  server->route(kEndpoint, Route::with_status(204));
  auto none = check(server->base());
  ASSERT_TRUE(none && !*none);
  {
    std::lock_guard lock(state.mutex);
    ASSERT_TRUE(state.slot);
    EXPECT_EQ(state.slot->version, "0.3.212");
  }
  // An install afterwards installs that earlier update.
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(exe), testing::fake_elf("a"));

  publish("0.3.212", testing::fake_elf("a"));
  ASSERT_TRUE(check(server->base()));
  publish("0.3.213", testing::fake_elf("b"));
  ASSERT_TRUE(check(server->base()));
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.slot->version, "0.3.213");
}

// --- install -------------------------------------------------------------------

TEST_F(UpdateFixture, InstallReplacesTheExecutableAndRestarts) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "plain signature" : "prehashed signature");
    std::ofstream(exe) << "old executable";
    messages.clear();
    restarts = 0;
    fs::remove_all(dir + "/logs");
    std::string package = testing::fake_elf(std::string(300000, 'x'));
    publish("0.3.212", package, {}, std::nullopt, legacy);
    ASSERT_TRUE(check(server->base()));
    auto r = install();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(exe), package);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(log_text(), "1766000000 已安装 0.3.212，重新启动\n");

    // started, one progress per piece with a running total, finished.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), R"({"event":"started","contentLength":)" + std::to_string(package.size()) + "}");
    EXPECT_EQ(messages.back(), R"({"event":"finished"})");
    uint64_t last = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
      auto m = nlohmann::ordered_json::parse(messages[i]);
      EXPECT_EQ(m.begin().key(), "event");
      EXPECT_EQ(m["event"], "progress");
      EXPECT_EQ(m["contentLength"], package.size());
      EXPECT_GT(m["downloaded"].get<uint64_t>(), last);
      last = m["downloaded"].get<uint64_t>();
    }
    EXPECT_EQ(last, package.size());
    auto again = install();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "没有待安装的更新");
  }
}

TEST_F(UpdateFixture, PackageWithoutLengthReportsNullLength) {
  publish("0.3.212", testing::fake_elf(std::string(5000, 'y')), Route::chunked());
  ASSERT_TRUE(check(server->base()));
  ASSERT_TRUE(install());
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), R"({"event":"started","contentLength":null})");
  EXPECT_NE(messages[1].find(R"("contentLength":null)"), std::string::npos);
}

TEST_F(UpdateFixture, FailedInstallsReplaceNothing) {
  const std::string package = testing::fake_elf(std::string(200000, 'z'));
  testing::TestSigner other(dir, "other");
  ASSERT_TRUE(other.ok);
  enum Seen { nothing, partial, all };
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string error;  // after "安装 0.3.212 失败："
    bool prefix;
    Seen seen;
    uint64_t limit = 1000;  // the check's time limit, which the download's header limit takes over
  } cases[] = {
      {"tampered package", [&] { publish("0.3.212", package, {}, package + "!"); },
       "the signature does not match the package", false, all},
      {"tampered package, plain signature", [&] { publish("0.3.212", package, {}, package + "!", true); },
       "the signature does not match the package", false, all},
      {"another key",
       [&] {
         publish("0.3.212", package);
         nlohmann::json release{{"version", "0.3.212"}, {"url", server->base() + "/pkg"}, {"signature", other.sign(package)}};
         server->route(kEndpoint, Route::with_status(200, release.dump()));
       },
       "the signature was made with another key", true, all},
      {"not an executable", [&] { publish("0.3.212", "#!/bin/sh\necho hi\n"); },
       "the package is not an x86-64 Linux executable", false, all},
      {"empty package", [&] { publish("0.3.212", ""); }, "the package is not an x86-64 Linux executable", false, all},
      {"server error", [&] { publish("0.3.212", package, Route::with_status(404)); },
       "Download request failed with status: 404", false, nothing},
      {"truncated", [&] { publish("0.3.212", package, Route::cut_off(100000, false)); }, "transfer closed with", true,
       partial},
      {"stalled", [&] { publish("0.3.212", package, Route::cut_off(3000, true)); },
       "Operation too slow", true, partial},
      // A header limit longer than the stall rule's second: a server that never
      // answers still fails on the header limit.
      {"no answer", [&] { publish("0.3.212", package, Route::silent()); },
       "Timeout was reached: no response within 2000 ms", false, nothing, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(exe) << "old executable";
    messages.clear();
    fs::remove_all(dir + "/logs");
    c.publish();
    ASSERT_TRUE(check(server->base(), c.limit));
    auto r = install();
    ASSERT_FALSE(r);
    std::string head = "安装 0.3.212 失败：";
    ASSERT_EQ(r.error().rfind(head, 0), 0u) << r.error();
    if (c.prefix)
      EXPECT_EQ(r.error().substr(head.size()).rfind(c.error, 0), 0u) << r.error();
    else
      EXPECT_EQ(r.error(), head + c.error);
    EXPECT_EQ(log_text(), "1766000000 " + r.error() + "\n");
    EXPECT_EQ(read_file(exe), "old executable");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(restarts, 0);
    bool finished = !messages.empty() && messages.back() == R"({"event":"finished"})";
    switch (c.seen) {
      case nothing: EXPECT_TRUE(messages.empty()); break;
      case partial:
        EXPECT_FALSE(messages.empty());
        EXPECT_FALSE(finished);
        break;
      case all: EXPECT_TRUE(finished); break;
    }
    EXPECT_FALSE(state.slot);  // a retry needs a new check
  }
}

TEST_F(UpdateFixture, EmptyPackageSendsOnlyFinished) {
  publish("0.3.212", "");
  ASSERT_TRUE(check(server->base()));
  ASSERT_FALSE(install());
  EXPECT_EQ(messages, std::vector<std::string>{R"({"event":"finished"})"});
}

TEST_F(UpdateFixture, InstallWithoutPendingUpdateLogsNothing) {
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "没有待安装的更新");
  EXPECT_FALSE(fs::exists(dir + "/logs/update.log"));
}

TEST_F(UpdateFixture, AFailedRestartIsLoggedAndAnswered) {
  publish("0.3.212", testing::fake_elf("new"));
  ASSERT_TRUE(check(server->base()));
  auto r = install([]() -> Result<void> { return make_error("程序没有重新启动"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已安装 0.3.212，但重新启动失败：程序没有重新启动");
  EXPECT_EQ(log_text(), "1766000000 已安装 0.3.212，重新启动\n1766000000 已安装 0.3.212，但重新启动失败：程序没有重新启动\n");
}

}  // namespace
}  // namespace velmora::update
