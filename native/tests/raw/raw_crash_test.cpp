#include "RawCrashHarness.h"
#include "RawMaps.h"
#include "RawRestoreSteps.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::raw::testing {
namespace {

// A handful of kills at random moments here; the benchmark runs many more.
TEST(RawRestoreCrash, EveryKillLeavesEachRootOldOrNew) {
  TempDir tmp;
  CrashLoopParams params;
  params.kills = 8;
  params.seed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()) + 7u;
  auto report = run_crash_loop(tmp.path(), params);
  EXPECT_EQ(report.kills, params.kills);
  for (const auto& v : report.violations) ADD_FAILURE() << v;
  RecordProperty("restore_ms", std::to_string(report.restore_ms));
}

// The real file system, with the process killed just before call `kill_at`.
class KillingFileSystem final : public FileSystem {
 public:
  explicit KillingFileSystem(int kill_at) : kill_at_(kill_at) {}
  Result<std::vector<std::string>> create_dirs(const std::string& p) override { return step(), real_.create_dirs(p); }
  Result<void> create_dir(const std::string& p) override { return step(), real_.create_dir(p); }
  bool exists(const std::string& p) override { return real_.exists(p); }
  Result<int> create_file(const std::string& p) override { return step(), real_.create_file(p); }
  Result<void> write(int h, std::string_view b) override {
    // A kill in the middle of a write leaves part of it.
    if (due()) (void)real_.write(h, b.substr(0, b.size() / 2)), ::_exit(3);
    return real_.write(h, b);
  }
  Result<void> sync(int h) override { return step(), real_.sync(h); }
  Result<void> close(int h) override { return real_.close(h); }
  Result<void> rename(const std::string& a, const std::string& b) override { return step(), real_.rename(a, b); }
  Result<void> sync_dir(const std::string& p) override { return step(), real_.sync_dir(p); }
  Result<std::string> read_file(const std::string& p) override { return step(), real_.read_file(p); }
  Result<std::vector<DirEntry>> list_dir(const std::string& p) override { return step(), real_.list_dir(p); }
  Result<void> remove_all(const std::string& p) override { return step(), real_.remove_all(p); }
  Result<void> remove_file(const std::string& p) override { return step(), real_.remove_file(p); }
  std::int64_t changed_at(const std::string& p) override { return real_.changed_at(p); }
  std::array<uint8_t, 16> random16() override { return real_.random16(); }

 private:
  bool due() { return ++calls_ == kill_at_; }
  void step() {
    if (due()) ::_exit(3);
  }
  int kill_at_;
  int calls_ = -1;
  PosixFileSystem real_;
};

// A kill before every single file-system call of each restore in turn: what
// the application reads afterwards is all old or all new, for both devices
// together (the head-only restore leaves the chest old).
TEST(RawRestoreCrash, AKillBeforeAnyCallReadsBackOldOrNewForBothDevices) {
  TempDir tmp;
  const std::string data = tmp / "data";
  const Json old_head = make_map(3, 2, 3, "old"), new_head = make_map(3, 2, 3, "new");
  const Json old_chest = make_map(2, 2, 2, "old"), new_chest = make_map(2, 2, 2, "new");
  for (bool two_device : {false, true}) {
    for (int k = 0;; ++k) {
      SCOPED_TRACE((two_device ? "two-device, kill before call " : "head-only, kill before call ") + std::to_string(k));
      std::filesystem::remove_all(data);
      seed_root(data + "/zuzu-raw", old_head);
      seed_root(data + "/thorax-raw", old_chest);
      pid_t pid = ::fork();
      if (pid == 0) {
        KillingFileSystem fs(k);
        RawContext ctx{fs, [data]() -> Result<std::string> { return data; }};
        auto r = restore_maps(ctx, new_head, two_device ? &new_chest : nullptr);
        ::_exit(r ? 0 : 1);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      auto [head, chest] = read_back(data, old_head, new_head, old_chest, new_chest);
      const bool head_old = head == old_head, head_new = head == new_head;
      const bool chest_old = chest == old_chest, chest_new = chest == new_chest;
      if (two_device) EXPECT_TRUE((head_old && chest_old) || (head_new && chest_new)) << head.dump() << chest.dump();
      else EXPECT_TRUE((head_old || head_new) && chest_old) << head.dump() << chest.dump();
      EXPECT_TRUE(names_containing(data, ".restore-").empty());
      EXPECT_TRUE(names_containing(data, ".previous-").empty());
      if (code != 3) {  // the restore ran to its end without reaching call k
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(head_new);
        EXPECT_GT(k, 20);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::raw::testing
