// Updater benchmark: signature checks over a large package (both forms), a
// whole download-check-install of it from a local HTTPS server, and how long
// the shipped stall limit (under 1 KiB/s for 30 s) takes to give up on a
// download that stops.
//
//   update_bench [--no-stall]
#include "TestHttpsServer.h"
#include "update/Minisign.h"
#include "update/UpdateCommands.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace velmora;
using namespace velmora::update;
namespace fs = std::filesystem;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at, and it must match exactly; anything else leaves the
  // stall part switched on.
  bool stall = !(argc > 1 && std::strcmp(argv[1], "--no-stall") == 0);
  std::string tmpl = (fs::temp_directory_path() / "velmora-update-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
  // writable buffer, not a constant.
  std::string dir = ::mkdtemp(tmpl.data());
  testing::TestPki pki(dir);
  testing::TestSigner signer(dir);
  // Keys, certificates and signatures all come from these two helpers, so nothing further can run
  // without them.
  if (!pki.ok || !signer.ok) {
    std::fprintf(stderr, "openssl and minisign are needed\n");
    return 1;
  }
  const std::size_t kSize = 64u << 20;
  std::string package = testing::fake_elf(std::string(kSize - 64, 'p'));
  auto key = *parse_minisign_key(signer.config_pubkey);

  // The same package is signed and checked in both forms. Signing happens before the clock starts,
  // so only the check is timed.
  for (bool legacy : {false, true}) {
    auto sig = *parse_minisign_signature(signer.sign(package, legacy));
    auto t0 = std::chrono::steady_clock::now();
    auto ok = verify_minisign(key, sig, package);
    std::printf("signature check, %s form, %zu MiB: %.1f ms (%s)\n", legacy ? "plain" : "prehashed", kSize >> 20,
                ms_since(t0), ok ? "valid" : ok.error().c_str());
  }

  testing::TestHttpsServer server(pki);
  UpdaterSettings settings;
  settings.pubkey = signer.config_pubkey;
  // This version also ends the path of the release route below. The two must stay equal, or the
  // check asks for a path the server does not have.
  settings.current_version = "0.3.211";
  settings.http.ca_file = pki.ca_file;
  nlohmann::json release{{"version", "0.3.212"}, {"url", server.base() + "/pkg"}, {"signature", signer.sign(package)}};
  server.route("/api/software/updates/velmora/linux/x86_64/0.3.211", testing::Route::with_status(200, release.dump()));
  auto route = testing::Route::with_status(200, package);
  route.content_type = "application/octet-stream";
  server.route("/pkg", route);

  UpdateLog log = make_update_log([&]() -> Result<std::string> { return dir + "/logs"; });
  log.echo = nullptr;
  PendingUpdateState state;
  std::string exe = dir + "/velmora";
  // The unnamed stream is closed at the end of this statement, so the old program is on disk
  // before the install starts.
  std::ofstream(exe) << "old";
  auto t0 = std::chrono::steady_clock::now();
  // The check and the install share `state`: the release found here is what install_update works
  // on, so the order cannot be swapped.
  auto found = check_for_update(true, settings, server.base(), "velmora", 5000, state, log);
  double check_ms = ms_since(t0);
  std::size_t messages = 0;
  InstallHooks hooks{[&](std::string) { ++messages; }, exe, [] { return Result<void>(); }};
  auto t1 = std::chrono::steady_clock::now();
  auto installed = install_update(settings, state, log, hooks);
  double install_ms = ms_since(t1);
  std::printf("check %.1f ms (%s); download, check and install of %zu MiB: %.1f ms, %zu channel messages (%s)\n",
              check_ms, found ? "found" : found.error().c_str(), kSize >> 20, install_ms, messages,
              installed ? "installed" : installed.error().c_str());

  if (stall) {
    settings.download = DownloadLimits{};  // the shipped limits
    auto stalling = testing::Route::cut_off(4096, true);
    stalling.body = package;
    // Replaces the package route under the same address. The check is then run again to fill
    // `state` for a second install, and is left out of the timing.
    server.route("/pkg", stalling);
    (void)check_for_update(true, settings, server.base(), "velmora", 5000, state, log);
    auto t2 = std::chrono::steady_clock::now();
    auto stalled = install_update(settings, state, log, hooks);
    // Here a failure is the expected outcome, so the error text is the normal result and success
    // is the odd case.
    std::printf("stalled download given up after %.1f s: %s\n", ms_since(t2) / 1000,
                stalled ? "(no failure?)" : stalled.error().c_str());
  }
  fs::remove_all(dir);
  return 0;
}
