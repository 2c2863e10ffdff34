/*
 * Kills restores running in a child process at random moments and checks what a later read finds.
 * The loop times one undisturbed restore, then for each kill puts the old maps back on disk, forks
 * a restore of the new ones, kills it after a random delay and reads both devices back. Each
 * device must hold its old or new map whole, and a two-device restore must leave both on the same
 * side. Folder checks depend on order: missing roots are counted before the read, leftovers after
 * it.
 */
#include "RawCrashHarness.h"

#include "RawMaps.h"
#include "RawRestoreSteps.h"
#include "RawTestSupport.h"
#include "raw/RawSessions.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace velmora::raw::testing {

namespace {

// Runs one restore in a child process; returns its pid.
pid_t spawn_restore(const std::string& data, const Json& head, const Json& chest, bool two_device) {
  // The child inherits the maps through fork's copy of memory, so only its exit status has to come
  // back.
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  RawContext ctx{posix_file_system(), [data]() -> Result<std::string> { return data; }};
  auto r = restore_maps(ctx, head, two_device ? &chest : nullptr);
  ::_exit(r ? 0 : 1);
}

}  // namespace

std::pair<Json, Json> read_back(const std::string& data, const Json& head_a, const Json& head_b, const Json& chest_a,
                                const Json& chest_b) {
  RawContext ctx{posix_file_system(), [data]() -> Result<std::string> { return data; }};
  std::vector<std::string> accounts;
  for (const Json* m : {&head_a, &head_b})
    for (const auto& [account, sessions] : m->items())
      if (std::find(accounts.begin(), accounts.end(), account) == accounts.end()) accounts.push_back(account);
  // A failed read puts the error in place of the object, so it matches neither map and is reported
  // rather than passing for an empty result.
  Json head = Json::object(), chest = Json::object();
  if (auto all = read_raw_sessions(ctx, accounts)) {
    for (const auto& [account, sessions] : all->items())
      if (!sessions.empty()) head[account] = sessions;
  } else {
    head = Json(all.error());
  }
  // Both maps are walked so that a session found in only one is still tried; one that can't be
  // read is left out and shows up as a difference.
  for (const Json* m : {&chest_a, &chest_b})
    for (const auto& [account, sessions] : m->items())
      for (const auto& [session, samples] : sessions.items())
        if (auto value = read_raw_session(ctx, RawDevice::thorax, account, session)) chest[account][session] = *value;
  return {head, chest};
}

CrashLoopReport run_crash_loop(const std::string& base, const CrashLoopParams& p) {
  CrashLoopReport report;
  const std::string data = base + "/data";
  const Json old_head = make_map(p.accounts, p.sessions, p.samples, "old");
  const Json new_head = make_map(p.accounts, p.sessions, p.samples, "new");
  const Json old_chest = make_map(p.accounts / 2 + 1, p.sessions, p.samples / 2, "old");
  const Json new_chest = make_map(p.accounts / 2 + 1, p.sessions, p.samples / 2, "new");

  // Both roots are seeded even for a head-only round, whose check needs the old chest map there.
  auto reset = [&] {
    std::filesystem::remove_all(data);
    seed_root(data + "/zuzu-raw", old_head);
    seed_root(data + "/thorax-raw", old_chest);
  };

  // One uninterrupted two-device restore gives the window to kill in.
  reset();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = spawn_restore(data, new_head, new_chest, true);
  int status = 0;
  ::waitpid(pid, &status, 0);
  report.restore_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report.violations.push_back("the uninterrupted restore failed");

  std::mt19937 rng(p.seed);
  // The delay may run a tenth past the measured time: 200 ms gives 0 to 220, so some kills can
  // land after the restore has ended.
  std::uniform_real_distribution<double> when(0.0, report.restore_ms * 1.1);
  for (int i = 0; i < p.kills; ++i) {
    bool two_device = i % 2 == 0;
    reset();
    pid = spawn_restore(data, new_head, new_chest, two_device);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(when(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ++report.kills;

    for (const char* root : {"zuzu-raw", "thorax-raw"})
      if (!std::filesystem::exists(data + "/" + root)) ++report.previous_only;
    const std::string what = "kill " + std::to_string(i) + (two_device ? " (two-device)" : " (head-only)") + ": ";
    auto [head, chest] = read_back(data, old_head, new_head, old_chest, new_chest);
    const bool head_old = head == old_head, head_new = head == new_head;
    const bool chest_old = chest == old_chest, chest_new = chest == new_chest;
    report.live_old += head_old + chest_old;
    report.live_new += head_new + chest_new;
    if (!head_old && !head_new) report.violations.push_back(what + "the head sessions read are neither old nor new");
    // With a new head and an old chest, a two-device round is a violation, while a head-only round
    // passes.
    if (two_device ? !(head_old && chest_old) && !(head_new && chest_new) : !chest_old)
      report.violations.push_back(what + "the chest sessions read do not go with the head ones");
    if (!names_containing(data, ".restore-").empty())
      report.violations.push_back(what + "a .restore- folder is left after the next read");
    if (!names_containing(data, ".previous-").empty())
      report.violations.push_back(what + "a .previous- copy is left after the next read");
  }
  std::filesystem::remove_all(data);
  return report;
}

}  // namespace velmora::raw::testing
