// The two update commands through the real dispatcher and host, driven as a
// separate process (the headless driver, run from a copy so that an install
// replaces the copy), against the local HTTPS server and the test build's
// own signing key.
#include "TestHttpsServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

static std::string g_headless;
#define VELMORA_HEADLESS_PATH g_headless
#include "driver.h"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using velmora::testing::DriverHome;
using velmora::testing::invoke_line;
using velmora::testing::read_file;
using velmora::testing::run_driver;
using Json = velmora::testing::Json;

const char* kEndpoint = "/api/software/updates/velmora/linux/x86_64/0.3.211";

struct CommandsFixture : ::testing::Test {
  DriverHome home;
  std::string dir = (home.dir() / "srv").string();
  std::unique_ptr<testing::TestPki> pki;
  std::unique_ptr<testing::TestHttpsServer> server;
  std::unique_ptr<testing::TestSigner> signer;
  std::string original;

  void SetUp() override {
    fs::create_directories(dir);
    fs::create_directories(home.dir() / "bin");
    pki = std::make_unique<testing::TestPki>(dir);
    ASSERT_TRUE(pki->ok);
    server = std::make_unique<testing::TestHttpsServer>(*pki);
    signer = std::make_unique<testing::TestSigner>(dir, VELMORA_TEST_SIGNING_SECRET_KEY, VELMORA_TEST_SIGNING_PUBLIC_KEY);
    ASSERT_TRUE(signer->ok) << "the test build's signing key is missing";
    g_headless = (home.dir() / "bin" / "velmora-headless").string();
    fs::copy_file(VELMORA_HEADLESS_BUILT, g_headless);
    original = read_file(g_headless);
    ::setenv("VELMORA_TEST_UPDATE_CA", pki->ca_file.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELMORA_TEST_UPDATE_CA");
    server.reset();
  }

  void publish(const std::string& package, const std::string& signed_data) {
    Json release{{"version", "0.3.212"}, {"url", server->base() + "/pkg"}, {"signature", signer->sign(signed_data)}};
    server->route(kEndpoint, testing::Route::with_status(200, release.dump()));
    auto r = testing::Route::with_status(200, package);
    r.content_type = "application/octet-stream";
    server->route("/pkg", r);
  }

  // A check, a pause for its answer, then an install on channel 7.
  velmora::testing::DriverRun check_then_install() {
    return run_driver(home, {invoke_line(1, "app_update_check", {{"server", server->base()}, {"slug", "velmora"}, {"timeoutMs", 5000}}),
                             Json{{"waitFor", {{"event", "never"}, {"timeoutMs", 1500}}}},
                             invoke_line(2, "app_update_install", {{"onEvent", {{"__channel", 7}}}})});
  }

  std::string log_text() { return read_file(home.data() / "logs" / "update.log"); }
};

TEST_F(CommandsFixture, CheckAnswersTheResultInItsKeyOrder) {
  publish(testing::fake_elf("new"), testing::fake_elf("new"));
  auto run = run_driver(home, {invoke_line(1, "app_update_check", {{"server", server->base() + "/"}, {"slug", "velmora"}})});
  auto a = run.answer(1);
  ASSERT_TRUE(a) << run.err;
  ASSERT_TRUE((*a)["ok"].get<bool>()) << a->dump();
  EXPECT_EQ((*a)["result"].dump(), R"({"version":"0.3.212","currentVersion":"0.3.211","notes":null})");
}

TEST_F(CommandsFixture, TimeLimitArgumentMustBeAnUnsignedInteger) {
  auto run = run_driver(home, {invoke_line(1, "app_update_check", {{"server", "https://u.invalid"}, {"slug", "v"}, {"timeoutMs", -1}}),
                               invoke_line(2, "app_update_check", {{"server", "https://u.invalid"}, {"slug", "v"}, {"timeoutMs", 1.5}}),
                               invoke_line(3, "app_update_check", {{"server", "http://127.0.0.1:1"}, {"slug", "v"}})});
  for (int id : {1, 2}) {
    auto a = run.answer(id);
    ASSERT_TRUE(a);
    ASSERT_FALSE((*a)["ok"].get<bool>());
    EXPECT_NE((*a)["error"].get<std::string>().find("timeoutMs"), std::string::npos);
  }
  auto http = run.answer(3);
  ASSERT_TRUE(http);
  EXPECT_EQ((*http)["error"], "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(run.err, "自动更新：检查失败：The configured updater endpoint must use a secure protocol like `https`.\n");
}

TEST_F(CommandsFixture, TamperedPackageIsRefusedAndNothingIsReplaced) {
  publish(testing::fake_elf("evil"), testing::fake_elf("good"));
  auto run = check_then_install();
  auto a = run.answer(2);
  ASSERT_TRUE(a) << run.err;
  EXPECT_EQ((*a)["error"], "安装 0.3.212 失败：the signature does not match the package");
  EXPECT_EQ(read_file(g_headless), original);
  EXPECT_FALSE(run.has("restart"));
  // The messages reached the page's channel, "finished" last.
  std::vector<std::string> events;
  for (const auto& l : run.lines)
    if (l.contains("channel")) {
      const auto& m = l["channel"]["message"];
      events.push_back((m.is_string() ? Json::parse(m.get<std::string>()) : m)["event"]);
    }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "started");
  EXPECT_EQ(events.back(), "finished");
  EXPECT_NE(log_text().find(" 安装 0.3.212 失败：the signature does not match the package\n"), std::string::npos);
}

TEST_F(CommandsFixture, InstallReplacesTheRunningExecutableAndRestarts) {
  std::string package = testing::fake_elf(std::string(100000, 'n'));
  publish(package, package);
  auto run = check_then_install();
  EXPECT_TRUE(run.has("restart")) << run.err;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(g_headless), package);
  struct stat st {};
  ASSERT_EQ(::stat(g_headless.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_NE(log_text().find(" 已安装 0.3.212，重新启动\n"), std::string::npos);
}

// The install killed before each of its file calls (the test build's kill
// points, counted only beside the executable): the executable is the old
// one or the whole new package, and once the application has started again
// nothing the killed install staged is left beside it.
TEST_F(CommandsFixture, AnInstallKilledAtAnyFileCallLeavesTheOldOrNewExecutableAndNothingStaged) {
  const std::string package = testing::fake_elf(std::string(3000, 'k'));
  publish(package, package);
  // The updater names the files beside the executable by its resolved path
  // (the test's temporary folder may be reached through a link).
  const fs::path bin = fs::canonical(fs::path(g_headless).parent_path());
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin)) out.push_back(e.path().filename().string());
    return out;
  };
  bool killed_once = false;
  for (int kill = 1;; ++kill) {
    SCOPED_TRACE("kill before call " + std::to_string(kill));
    fs::remove_all(home.data());
    fs::copy_file(VELMORA_HEADLESS_BUILT, g_headless, fs::copy_options::overwrite_existing);
    ::setenv("VELMORA_KILL_AT", std::to_string(kill).c_str(), 1);
    ::setenv("VELMORA_KILL_ONLY", bin.c_str(), 1);
    auto run = check_then_install();
    ::unsetenv("VELMORA_KILL_AT");
    ::unsetenv("VELMORA_KILL_ONLY");
    const std::string now = read_file(g_headless);
    ASSERT_TRUE(now == original || now == package) << "the executable is neither old nor new: " << now.size() << " bytes";
    if (run.exit_code != 86) {  // the install ran to its end before call `kill`
      EXPECT_TRUE(run.has("restart")) << run.err;
      EXPECT_EQ(now, package);
      EXPECT_EQ(names(), std::vector<std::string>{"velmora-headless"});
      break;
    }
    killed_once = true;
    // The next start, where the old executable still stands (a new one
    // in place left nothing beside it).
    if (now == original) {
      auto next = run_driver(home, {});
      EXPECT_EQ(next.exit_code, 0) << next.err;
    }
    EXPECT_EQ(names(), std::vector<std::string>{"velmora-headless"});
  }
  EXPECT_TRUE(killed_once);
}

}  // namespace
}  // namespace velmora::update
