// The end of the application and the works on threads of their own: the end
// waits until each work's task has taken its result, wakes a work that only
// waits, gives up on one that never ends after its limit, and a backup
// stream cut off by the end removes what it made.
#include "app/Blocking.h"
#include "raw/RawBackup.h"

#include "../host/temp_dir.h"
#include "data_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(BlockingWorks, TheEndWaitsForRunningWorksAndWakesSleepingOnes) {
  BlockingWorks works;
  std::vector<std::string> order;
  std::mutex order_mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  works.at_finish([&] { note("clean-up"); });
  works.begin();
  std::thread sleeper([&] {
    // As an update's restart waits: long, unless the application ends.
    bool ending = works.sleep_unless_stopping(std::chrono::hours(1));
    note(ending ? "woken" : "slept");
    works.end();
  });
  EXPECT_TRUE(works.finish(std::chrono::minutes(5)));
  sleeper.join();
  EXPECT_EQ(order, (std::vector<std::string>{"woken", "clean-up"}));
  EXPECT_EQ(works.running(), 0u);
}

TEST(BlockingWorks, AWorkThatNeverEndsIsLeftAfterTheLimitAndTheCleanUpsStillRun) {
  BlockingWorks works;
  bool cleaned = false;
  works.at_finish([&] { cleaned = true; });
  works.begin();
  EXPECT_FALSE(works.finish(20ms));
  EXPECT_TRUE(cleaned);
  EXPECT_EQ(works.running(), 1u);
}

TEST(BlockingWorks, ATaskCountsUntilItHasTakenItsResult) {
  // The work's result reaches a place only the task knows (as a staged
  // file's token reaches the backup state): the end must not come between.
  // The task runs on an executor of the test's own, which does not run the
  // task's resumption until the test says so.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto taken = std::make_shared<std::atomic<bool>>(false);
  std::function<int()> work = [released] {
    released.wait();
    return 7;
  };
  auto task = [](std::function<int()> work, std::shared_ptr<std::atomic<bool>> taken) -> rt::Task<void> {
    int value = co_await run_blocking<int>(std::move(work));
    if (value == 7) taken->store(true);
  };
  asio::io_context io;
  auto busy = asio::make_work_guard(io);
  asio::co_spawn(io, task(std::move(work), taken), asio::detached);
  while (blocking_works().running() == 0) io.poll();
  release.set_value();
  // The work has its result, the task has not taken it: still running.
  EXPECT_FALSE(blocking_works().finish(200ms));
  EXPECT_FALSE(taken->load());
  io.run_one();
  EXPECT_TRUE(blocking_works().finish(std::chrono::minutes(5)));
  EXPECT_TRUE(taken->load());
}

// --- a backup stream cut off by the end -------------------------------------

using velmora::testing::names_in;
using velmora::testing::session_text;
using velmora::testing::write_text;

struct CutOff : ::testing::Test {
  velmora::testing::TempDir tmp{"velmora-blocking"};
  std::string data = (tmp.dir() / "data").string();
  // Works of this test's own, as the application's are.
  BlockingWorks works;
  std::unique_ptr<raw::FileSystem> fs_ = make_stopping_file_system(raw::posix_file_system(), works);
  raw::RawContext ctx{*fs_, [this]() -> Result<std::string> { return data; }};
  // The application ends once the stream reports some of its work done.
  int calls = 0;
  raw::Progress end_after_first() {
    return [this](std::uint64_t done, std::uint64_t total) {
      ++calls;
      if (done > 0 && done < total) works.finish(0ms);
    };
  }
};

TEST_F(CutOff, AnExportCutOffByTheEndLeavesNoFile) {
  for (int s = 0; s < 6; ++s) write_text(data + "/zuzu-raw/p1/s" + std::to_string(s) + ".json", session_text(2000));
  const fs::path out = tmp.dir() / "out";
  fs::create_directories(out);
  raw::BackupExport request{(out / "backup.json").string(), "{\n  \"schema\": \"velmora-backup-v2\"\n}", 1, 6, {"p1"}, {}};
  auto written = raw::write_backup(ctx, request, end_after_first());
  ASSERT_TRUE(works.stopping()) << "the stream never reported a session done (" << calls << " reports)";
  // The next session's read or the next write is the one that fails.
  std::string error = written.head_error.value_or(written.write_error.value_or(""));
  EXPECT_NE(error.find("程序正在退出"), std::string::npos) << error;
  EXPECT_TRUE(written.staged.empty());
  EXPECT_EQ(names_in(out), std::vector<std::string>{});
  EXPECT_EQ(names_in(data + "/zuzu-raw/p1").size(), 6u);
}

TEST_F(CutOff, ARestoreCutOffByTheEndLeavesNoStagedTreeAndReplacesNothing) {
  write_text(data + "/zuzu-raw/old/x.json", session_text(1));
  std::string text = R"({"schema":"velmora-backup-v2","data":{},"rawSessions":{"p1":{)";
  // About 10 MB: the read reports its progress every few MB, so that one
  // report comes in the middle.
  for (int s = 0; s < 6; ++s) text += std::string(s ? "," : "") + "\"s" + std::to_string(s) + "\":" + session_text(20000);
  text += R"(}},"thoraxRawSessions":{"p1":{"s0":)" + session_text(1) + R"(}},"integrity":{}})";
  const fs::path chosen = tmp.dir() / "chosen.json";
  write_text(chosen, text);
  auto read = raw::read_backup(ctx, chosen.string(), end_after_first());
  ASSERT_TRUE(works.stopping()) << "the stream never reported a session done (" << calls << " reports)";
  ASSERT_TRUE(read.stage_error);
  EXPECT_NE(read.stage_error->first.find("程序正在退出"), std::string::npos) << read.stage_error->first;
  // What was staged is gone, and the live root is as it was.
  EXPECT_EQ(names_in(data), std::vector<std::string>{"zuzu-raw"});
  EXPECT_EQ(names_in(data + "/zuzu-raw"), std::vector<std::string>{"old"});
}

}  // namespace
}  // namespace velmora::app
