#include "RawCrashHarness.h"

#include "RawMaps.h"
#include "RawTestSupport.h"
#include "raw/RawSessions.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace velmora::raw::testing {

namespace {

// Runs one restore in a child process; returns its pid.
pid_t spawn_restore(const std::string& data, const Json& head, const Json& chest, bool two_device) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  RawContext ctx{posix_file_system(), [data]() -> Result<std::string> { return data; }};
  auto r = two_device ? restore_training_raw_sessions(ctx, head, chest) : restore_raw_sessions(ctx, head);
  ::_exit(r ? 0 : 1);
}

enum class RootState { old_data, new_data, previous_only, broken };

RootState classify(const std::string& data, const std::string& root, const Tree& old_tree, const Tree& new_tree) {
  std::string live = data + "/" + root;
  if (std::filesystem::exists(live)) {
    Tree t = snapshot(live);
    if (t == old_tree) return RootState::old_data;
    if (t == new_tree) return RootState::new_data;
    return RootState::broken;
  }
  auto previous = names_containing(data, root + ".previous-");
  if (previous.size() == 1 && snapshot(data + "/" + previous[0]) == old_tree) return RootState::previous_only;
  return RootState::broken;
}

}  // namespace

CrashLoopReport run_crash_loop(const std::string& base, const CrashLoopParams& p) {
  CrashLoopReport report;
  const std::string data = base + "/data";
  const Json old_head = make_map(p.accounts, p.sessions, p.samples, "old");
  const Json new_head = make_map(p.accounts, p.sessions, p.samples, "new");
  const Json old_chest = make_map(p.accounts / 2 + 1, p.sessions, p.samples / 2, "old");
  const Json new_chest = make_map(p.accounts / 2 + 1, p.sessions, p.samples / 2, "new");
  const Tree old_head_tree = tree_of(old_head), new_head_tree = tree_of(new_head);
  const Tree old_chest_tree = tree_of(old_chest), new_chest_tree = tree_of(new_chest);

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
  std::uniform_real_distribution<double> when(0.0, report.restore_ms * 1.1);
  for (int i = 0; i < p.kills; ++i) {
    bool two_device = i % 2 == 0;
    reset();
    pid = spawn_restore(data, new_head, new_chest, two_device);
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(when(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ++report.kills;

    auto head = classify(data, "zuzu-raw", old_head_tree, new_head_tree);
    auto chest = classify(data, "thorax-raw", old_chest_tree, two_device ? new_chest_tree : old_chest_tree);
    for (auto [name, state] : {std::pair{"zuzu-raw", head}, {"thorax-raw", chest}}) {
      switch (state) {
        case RootState::old_data: ++report.live_old; break;
        case RootState::new_data: ++report.live_new; break;
        case RootState::previous_only: ++report.previous_only; break;
        case RootState::broken:
          report.violations.push_back("kill " + std::to_string(i) + (two_device ? " (two-device)" : " (head-only)") +
                                      ": " + name + " is neither the old nor the new data");
          break;
      }
    }
  }
  std::filesystem::remove_all(data);
  return report;
}

}  // namespace velmora::raw::testing
