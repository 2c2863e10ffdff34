#include "raw/RawSessions.h"

#include "FaultyFileSystem.h"
#include "RawMaps.h"
#include "RawFolderFixture.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::raw {
namespace {

using namespace velmora::raw::testing;

const Json kOldHead = Json::parse(R"({"a":{"s1":[{"v":1}],"s2":[]},"b":{"s3":[2]}})");
const Json kOldChest = Json::parse(R"({"a":{"t1":[{"c":1}]}})");
const Json kNewHead = Json::parse(R"({"a":{"n1":[{"b":1,"a":2}]},"c":{"n2":[3]},"empty":{}})");
const Json kNewChest = Json::parse(R"({"c":{"m1":[4]}})");

struct RestoreFixture : RawFolderFixture {

  void seed(bool with_chest = true) {
    seed_root(head, kOldHead);
    if (with_chest) seed_root(chest, kOldChest);
  }
  // The one ".previous-" folder's tree (there must be exactly one of the root).
  Tree previous_of(const std::string& root) {
    auto names = names_containing(data, root + ".previous-");
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? Tree{} : snapshot(data + "/" + names[0]);
  }
};

// --- head-only --------------------------------------------------------------

TEST_F(RestoreFixture, HeadRestoreReplacesTheHeadRootOnly) {
  seed();
  ASSERT_TRUE(restore_raw_sessions(ctx, kNewHead));
  EXPECT_EQ(snapshot(head), tree_of(kNewHead));
  EXPECT_EQ(snapshot(head).count("empty"), 0u);  // an account without sessions gets no folder
  EXPECT_EQ(snapshot(chest), tree_of(kOldChest));
  EXPECT_TRUE(staged_names().empty());
  EXPECT_EQ(testing::read_text(head + "/a/n1.json"), R"([{"a":2,"b":1}])");
}

TEST_F(RestoreFixture, EmptyMapLeavesAnEmptyRoot) {
  seed();
  ASSERT_TRUE(restore_raw_sessions(ctx, Json::object()));
  EXPECT_TRUE(std::filesystem::is_directory(head));
  EXPECT_TRUE(snapshot(head).empty());
  EXPECT_TRUE(staged_names().empty());
}

TEST_F(RestoreFixture, WithoutALiveRootNoPreviousFolderIsMade) {
  ASSERT_TRUE(restore_raw_sessions(ctx, kNewHead));
  EXPECT_EQ(snapshot(head), tree_of(kNewHead));
  for (const auto& call : fs.calls()) EXPECT_EQ(call.find(".previous-"), std::string::npos) << call;
}

TEST_F(RestoreFixture, InvalidMapsChangeNothing) {
  struct Case {
    bool two_device;
    const char* head;
    const char* chest;
    const char* text;
  } cases[] = {
      {false, R"({"a":{"s":{"x":1}}})", "{}", "备份中的颈部训练原始数据格式无效"},
      {false, R"({"a.b":{"s":[]}})", "{}", "颈部训练原始数据标识无效"},
      {false, R"({"a":{"s 1":[]}})", "{}", "颈部训练原始数据标识无效"},
      {true, R"({"a":{"s":[]}})", R"({"a":{"t":5}})", "备份中的原始姿态数据格式无效"},
      {true, R"({"a":{"s":"x"}})", R"({})", "备份中的原始姿态数据格式无效"},
      // An id in the chest map is a chest id.
      {true, R"({})", R"({"颈":{"t":[]}})", "胸口训练原始数据标识无效"},
      {true, R"({"a":{"s":[]}})", R"({"b":{"t.u":[]}})", "胸口训练原始数据标识无效"},
  };
  seed();
  Tree before = snapshot(tmp.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto r = c.two_device ? restore_training_raw_sessions(ctx, Json::parse(c.head), Json::parse(c.chest))
                          : restore_raw_sessions(ctx, Json::parse(c.head));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
}

TEST_F(RestoreFixture, NewTreeIsFlushedBeforeTheLiveRootMovesAndTheExchangeBeforeRemoval) {
  seed();
  ASSERT_TRUE(restore_raw_sessions(ctx, kNewHead));
  const auto& calls = fs.calls();
  int stash = -1, enable = -1, removal = -1;
  for (int i = 0; i < static_cast<int>(calls.size()); ++i) {
    if (calls[i].rfind("rename data/zuzu-raw -> data/zuzu-raw.previous-", 0) == 0) stash = i;
    if (calls[i].rfind("rename data/zuzu-raw.restore-", 0) == 0) enable = i;
    if (calls[i].rfind("remove_all data/zuzu-raw.previous-", 0) == 0) removal = i;
  }
  ASSERT_GE(stash, 0);
  ASSERT_GT(enable, stash);
  ASSERT_GT(removal, enable);
  auto last_before = [&](const std::string& prefix, int limit) {
    int found = -1;
    for (int i = 0; i < limit; ++i)
      if (calls[i].rfind(prefix, 0) == 0) found = i;
    return found;
  };
  // Every file of the new tree, its participant folders, the tree and the
  // data folder are flushed before the stash.
  EXPECT_GE(last_before("sync data/zuzu-raw.restore-", stash), 0);
  EXPECT_GE(last_before("sync_dir data/zuzu-raw.restore-", stash), 0);
  EXPECT_GT(last_before("sync_dir data", stash), last_before("sync_dir data/zuzu-raw.restore-", stash));
  EXPECT_EQ(calls[last_before("sync_dir data", stash)], "sync_dir data");
  // The exchange is flushed between the second move and the removal.
  int flush = -1;
  for (int i = enable + 1; i < removal; ++i)
    if (calls[i] == "sync_dir data") flush = i;
  EXPECT_GT(flush, enable);
}

// Each row fails one step of a head-only restore over an existing root.
TEST_F(RestoreFixture, HeadRestoreFailureTable) {
  enum Outcome { old_data, new_data, old_in_previous };
  struct Fault {
    const char* op;
    const char* path;
    int nth;
  };
  struct Case {
    std::vector<Fault> faults;
    std::string text;  // empty: the restore succeeds
    Outcome live;
    bool previous_kept;  // a ".previous-" folder with the old data remains
  } cases[] = {
      {{{"create_dirs", "data", 1}}, "无法创建颈部训练数据目录：磁盘读写错误：Input/output error (os error 5)", old_data, false},
      {{{"create_dir", ".restore-", 1}}, "无法创建原始数据恢复目录：磁盘读写错误：Input/output error (os error 5)", old_data, false},
      {{{"create_file", ".restore-", 2}}, "无法写入颈部训练原始数据：磁盘读写错误：Input/output error (os error 5)", old_data, false},
      {{{"write", ".restore-", 1}}, "无法写入颈部训练原始数据：磁盘读写错误：Input/output error (os error 5)", old_data, false},
      {{{"rename", ".staged", 1}}, "无法保存颈部训练原始数据：磁盘读写错误：Input/output error (os error 5)", old_data, false},
      {{{"sync_dir", ".restore-", 1}}, "无法写入颈部训练原始数据：磁盘读写错误：Input/output error (os error 5)", old_data, false},
      {{{"rename", "data/zuzu-raw -> ", 1}}, "无法暂存现有原始数据：磁盘读写错误：Input/output error (os error 5)", old_data, false},
      {{{"rename", "-> data/zuzu-raw$", 1}}, "无法启用恢复后的原始数据：磁盘读写错误：Input/output error (os error 5)", old_data, false},
      // The move back at the first attempt fails; the clean-up brings it back.
      {{{"rename", "-> data/zuzu-raw$", 1}, {"rename", "-> data/zuzu-raw$", 2}},
       "无法启用恢复后的原始数据：磁盘读写错误：Input/output error (os error 5)",
       old_data,
       false},
      // Both moves back fail: no live root, the old data in ".previous-".
      {{{"rename", "-> data/zuzu-raw$", 1}, {"rename", "-> data/zuzu-raw$", 0}},
       "无法启用恢复后的原始数据：磁盘读写错误：Input/output error (os error 5)",
       old_in_previous,
       true},
      {{{"remove_all", ".previous-", 1}}, "", new_data, true},
      {{{"sync_dir", "=data", 2}}, "", new_data, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults[0].op + std::string(" ") + c.faults[0].path + " " + c.text);
    std::filesystem::remove_all(data);
    seed();
    fs.clear();
    for (const auto& f : c.faults) fs.fail(f.op, f.path, f.nth);
    auto r = restore_raw_sessions(ctx, kNewHead);
    EXPECT_TRUE(fs.injected());
    if (c.text.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
    }
    switch (c.live) {
      case old_data: EXPECT_EQ(snapshot(head), tree_of(kOldHead)); break;
      case new_data: EXPECT_EQ(snapshot(head), tree_of(kNewHead)); break;
      case old_in_previous: EXPECT_FALSE(std::filesystem::exists(head)); break;
    }
    EXPECT_TRUE(names_containing(data, ".restore-").empty());
    if (c.previous_kept) {
      EXPECT_EQ(previous_of("zuzu-raw"), tree_of(kOldHead));
    } else {
      EXPECT_TRUE(names_containing(data, ".previous-").empty());
    }
    EXPECT_EQ(snapshot(chest), tree_of(kOldChest));
    // The next raw command settles what is left: the data as answered, and
    // no old copy beside it.
    fs.clear();
    ASSERT_TRUE(read_raw_sessions(ctx, {"a"}));
    EXPECT_EQ(snapshot(head), tree_of(c.live == new_data ? kNewHead : kOldHead));
    EXPECT_TRUE(staged_names().empty());
  }
}

// --- head and chest -----------------------------------------------------------

TEST_F(RestoreFixture, TwoDeviceRestoreReplacesBothRoots) {
  seed();
  ASSERT_TRUE(restore_training_raw_sessions(ctx, kNewHead, kNewChest));
  EXPECT_EQ(snapshot(head), tree_of(kNewHead));
  EXPECT_EQ(snapshot(chest), tree_of(kNewChest));
  EXPECT_TRUE(staged_names().empty());

  ASSERT_TRUE(restore_training_raw_sessions(ctx, kOldHead, Json::object()));
  EXPECT_EQ(snapshot(head), tree_of(kOldHead));
  EXPECT_TRUE(std::filesystem::is_directory(chest));
  EXPECT_TRUE(snapshot(chest).empty());
}

TEST_F(RestoreFixture, TwoDeviceRestoreUsesOneUuidForBothRoots) {
  seed();
  fs.fail("rename", "thorax-raw.restore-");
  ASSERT_FALSE(restore_training_raw_sessions(ctx, kNewHead, kNewChest));
  std::string head_uuid, chest_uuid;
  for (const auto& call : fs.calls()) {
    if (call.rfind("create_dir data/zuzu-raw.restore-", 0) == 0) head_uuid = call.substr(call.size() - 36);
    if (call.rfind("create_dir data/thorax-raw.restore-", 0) == 0) chest_uuid = call.substr(call.size() - 36);
  }
  EXPECT_EQ(head_uuid.size(), 36u);
  EXPECT_EQ(head_uuid, chest_uuid);
}

TEST_F(RestoreFixture, TwoDeviceFailureTable) {
  const std::string prefix = "双设备原始数据恢复失败：";
  const std::string eio = "磁盘读写错误：Input/output error (os error 5)";
  struct Fault {
    const char* op;
    const char* path;
    int nth;
  };
  struct Case {
    bool chest_before;  // whether a chest root exists before the restore
    std::vector<Fault> faults;
    std::string text;  // empty: the restore succeeds
    bool new_data;     // both roots new (else both old)
    std::vector<std::string> previous_kept;
  } cases[] = {
      {true, {{"create_dirs", "data", 1}}, eio, false, {}},
      {true, {{"create_dir", "zuzu-raw.restore-", 1}}, prefix + eio, false, {}},
      {true, {{"create_dir", "thorax-raw.restore-", 1}}, prefix + eio, false, {}},
      {true, {{"write", "zuzu-raw.restore-", 1}}, prefix + "无法写入颈部训练原始数据：" + eio, false, {}},
      {true, {{"write", "thorax-raw.restore-", 1}}, prefix + "无法写入胸口训练原始数据：" + eio, false, {}},
      {true, {{"sync_dir", "thorax-raw.restore-", 1}}, prefix + "无法写入胸口训练原始数据：" + eio, false, {}},
      {true, {{"rename", "data/zuzu-raw -> ", 1}}, prefix + eio, false, {}},
      {true, {{"rename", "-> data/zuzu-raw$", 1}}, prefix + eio, false, {}},
      // The chest exchange fails after the head exchange succeeded.
      {true, {{"rename", "data/thorax-raw -> ", 1}}, prefix + eio, false, {}},
      {true, {{"rename", "-> data/thorax-raw$", 1}}, prefix + eio, false, {}},
      // A chest root that did not exist is removed again.
      {false, {{"rename", "-> data/thorax-raw$", 1}}, prefix + eio, false, {}},
      // The rollback itself fails for the head: its old copy stays behind.
      {true,
       {{"rename", "-> data/thorax-raw$", 1}, {"remove_all", "=data/zuzu-raw", 1}},
       prefix + eio + "；恢复前副本保留，回退异常：" + eio + "；Directory not empty (os error 39)",
       false,
       {"zuzu-raw"}},
      {true, {{"remove_all", "thorax-raw.previous-", 1}}, "", true, {"thorax-raw"}},
      {true, {{"sync_dir", "=data", 2}}, "", true, {"zuzu-raw", "thorax-raw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults[0].op + std::string(" ") + c.faults[0].path + " " + c.text);
    std::filesystem::remove_all(data);
    seed(c.chest_before);
    fs.clear();
    for (const auto& f : c.faults) fs.fail(f.op, f.path, f.nth);
    auto r = restore_training_raw_sessions(ctx, kNewHead, kNewChest);
    EXPECT_TRUE(fs.injected());
    if (c.text.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
    }
    if (c.new_data) {
      EXPECT_EQ(snapshot(head), tree_of(kNewHead));
      EXPECT_EQ(snapshot(chest), tree_of(kNewChest));
    } else if (c.previous_kept.empty()) {
      EXPECT_EQ(snapshot(head), tree_of(kOldHead));
      if (c.chest_before)
        EXPECT_EQ(snapshot(chest), tree_of(kOldChest));
      else
        EXPECT_FALSE(std::filesystem::exists(chest));
    }
    EXPECT_TRUE(names_containing(data, ".restore-").empty());
    EXPECT_EQ(names_containing(data, ".previous-").size(), c.previous_kept.size());
    for (const auto& root : c.previous_kept) {
      EXPECT_EQ(previous_of(root), tree_of(root == "zuzu-raw" ? kOldHead : kOldChest));
    }
    // The next raw command settles what is left (a rollback that went wrong
    // is finished from its journal): both roots as answered, no old copy.
    fs.clear();
    ASSERT_TRUE(read_raw_sessions(ctx, {"a"}));
    EXPECT_EQ(snapshot(head), tree_of(c.new_data ? kNewHead : kOldHead));
    if (c.new_data || c.chest_before)
      EXPECT_EQ(snapshot(chest), tree_of(c.new_data ? kNewChest : kOldChest));
    else
      EXPECT_FALSE(std::filesystem::exists(chest));
    EXPECT_TRUE(staged_names().empty());
    EXPECT_TRUE(names_containing(data, "raw-restore-").empty());
  }
}

// A backup with head sessions only still replaces both roots (the chest's
// becomes empty), but its failures name no second device: the head's texts,
// as a head-only restore words them. Chest data brings the two-device text.
TEST_F(RestoreFixture, TwoRootFailuresNameTheChestOnlyWhenItHasData) {
  const std::string full = "磁盘空间不足：No space left on device (os error 28)";
  const Json no_chest = Json::parse(R"({"c":{}})");
  struct Case {
    const char* op;
    const char* path;
    const Json* chest_map;
    std::string text;
  } cases[] = {
      {"write", "zuzu-raw.restore-", &no_chest, "无法写入颈部训练原始数据：" + full},
      {"sync_dir", "zuzu-raw.restore-", &no_chest, "无法写入颈部训练原始数据：" + full},
      {"rename", "-> data/zuzu-raw$", &no_chest, full},
      {"write", "zuzu-raw.restore-", &kNewChest, "双设备原始数据恢复失败：无法写入颈部训练原始数据：" + full},
      {"sync_dir", "thorax-raw.restore-", &kNewChest, "双设备原始数据恢复失败：无法写入胸口训练原始数据：" + full},
      {"rename", "-> data/thorax-raw$", &kNewChest, "双设备原始数据恢复失败：" + full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + std::string(" ") + c.path + " " + c.text);
    std::filesystem::remove_all(data);
    seed();
    fs.clear();
    fs.fail(c.op, c.path, 1, ENOSPC);
    auto r = restore_training_raw_sessions(ctx, kNewHead, *c.chest_map);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(snapshot(head), tree_of(kOldHead));
    EXPECT_EQ(snapshot(chest), tree_of(kOldChest));
    EXPECT_TRUE(staged_names().empty());
  }
}

// What an interrupted restore can leave, and what the next read finds once
// it has been settled: per case both roots old, or both new.
TEST_F(RestoreFixture, LeftoversAreSettledBeforeTheNextRead) {
  const std::string u = "01234567-89ab-4cde-8f01-23456789abcd";
  const std::string v = "fedcba98-7654-4321-8fed-cba987654321";
  auto at = [&](const std::string& name) { return data + "/" + name; };
  auto journal = [&](const std::string& phase, const std::string& text) { write_text(at("raw-restore-" + u + phase), text); };
  const std::string both_existed = R"({"thorax-raw":true,"zuzu-raw":true})";
  enum Expect { old_data, new_data, absent };
  struct Case {
    const char* name;
    std::function<void()> leave;
    Expect head, chest;
    std::size_t previous_left;
  } cases[] = {
      {"head root between its two moves",
       [&] {
         seed_root(at("zuzu-raw.previous-" + u), kOldHead);
         seed_root(at("zuzu-raw.restore-" + u), kNewHead);
         seed_root(chest, kOldChest);
       },
       old_data, old_data, 0},
      {"a new tree cut short",
       [&] {
         seed();
         write_text(at("zuzu-raw.restore-" + u) + "/a/n1.json.staged", "[{\"b\"");
       },
       old_data, old_data, 0},
      {"journal: head exchanged, chest between its moves",
       [&] {
         seed_root(head, kNewHead);
         seed_root(at("zuzu-raw.previous-" + u), kOldHead);
         seed_root(at("thorax-raw.previous-" + u), kOldChest);
         seed_root(at("thorax-raw.restore-" + u), kNewChest);
         journal(".forward", both_existed);
       },
       new_data, new_data, 0},
      {"journal cut short, nothing moved yet",
       [&] {
         seed();
         seed_root(at("zuzu-raw.restore-" + u), kNewHead);
         seed_root(at("thorax-raw.restore-" + u), kNewChest);
         journal(".forward", "{\"thor");
       },
       new_data, new_data, 0},
      {"rolling back: head exchanged, chest aside",
       [&] {
         seed_root(head, kNewHead);
         seed_root(at("zuzu-raw.previous-" + u), kOldHead);
         seed_root(at("thorax-raw.previous-" + u), kOldChest);
         seed_root(at("thorax-raw.restore-" + u), kNewChest);
         journal(".back", both_existed);
       },
       old_data, old_data, 0},
      {"rolling back: new chest root that did not exist, head half removed",
       [&] {
         write_text(head + "/c/n2.json", "[3]");
         seed_root(at("zuzu-raw.previous-" + u), kOldHead);
         seed_root(chest, kNewChest);
         journal(".back", R"({"thorax-raw":false,"zuzu-raw":true})");
       },
       old_data, absent, 0},
      // The newest comes back; the other is stale once the root stands.
      {"two old copies: the newest comes back",
       [&] {
         seed_root(at("zuzu-raw.previous-" + v), kNewHead);
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         seed_root(at("zuzu-raw.previous-" + u), kOldHead);
         seed_root(chest, kOldChest);
       },
       old_data, old_data, 0},
      // A restore that finished but could not clear its old copies away.
      {"whole old copies beside both live roots",
       [&] {
         seed_root(head, kNewHead);
         seed_root(chest, kNewChest);
         seed_root(at("zuzu-raw.previous-" + u), kOldHead);
         seed_root(at("thorax-raw.previous-" + u), kOldChest);
       },
       new_data, new_data, 0},
      {"an old copy partly removed beside the live root",
       [&] {
         seed_root(head, kNewHead);
         write_text(at("zuzu-raw.previous-" + v) + "/b/s3.json", "[2]");
         std::filesystem::create_directories(at("zuzu-raw.previous-" + v) + "/a");
         seed_root(chest, kOldChest);
       },
       new_data, old_data, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data);
    c.leave();
    ASSERT_TRUE(read_raw_sessions(ctx, {"a"}));
    EXPECT_EQ(snapshot(head), tree_of(c.head == new_data ? kNewHead : kOldHead));
    if (c.chest == absent) EXPECT_FALSE(std::filesystem::exists(chest));
    else EXPECT_EQ(snapshot(chest), tree_of(c.chest == new_data ? kNewChest : kOldChest));
    EXPECT_TRUE(names_containing(data, ".restore-").empty());
    EXPECT_TRUE(names_containing(data, "raw-restore-").empty());
    EXPECT_EQ(names_containing(data, ".previous-").size(), c.previous_left);
  }
}

TEST_F(RestoreFixture, TwoDeviceUnresolvableDataFolderGivesTheHostText) {
  RawContext broken{fs, []() -> Result<std::string> { return make_error("no home folder"); }};
  EXPECT_EQ(restore_training_raw_sessions(broken, kNewHead, kNewChest).error(), "no home folder");
  EXPECT_EQ(restore_raw_sessions(broken, kNewHead).error(), "无法确定颈部训练数据目录：no home folder");
}

// A failure at every single step, one at a time: per root the live folder
// holds the old or the new map, and an error leaves both roots as they were
// unless the rollback reports a failure of its own.
TEST_F(RestoreFixture, AFailureAtAnyStepLeavesEachRootOldOrNew) {
  for (bool two_device : {false, true}) {
    for (int k = 0;; ++k) {
      SCOPED_TRACE((two_device ? "two-device, call " : "head-only, call ") + std::to_string(k));
      std::filesystem::remove_all(data);
      seed();
      fs.clear();
      fs.fail_call(k);
      auto r = two_device ? restore_training_raw_sessions(ctx, kNewHead, kNewChest) : restore_raw_sessions(ctx, kNewHead);
      bool reached = static_cast<int>(fs.calls().size()) > k;
      Tree h = snapshot(head), c = snapshot(chest);
      bool head_old = h == tree_of(kOldHead), head_new = h == tree_of(kNewHead);
      bool chest_old = c == tree_of(kOldChest), chest_new = two_device && c == tree_of(kNewChest);
      EXPECT_TRUE(head_old || head_new);
      EXPECT_TRUE(chest_old || chest_new);
      if (r) {
        EXPECT_TRUE(head_new);
        EXPECT_TRUE(!two_device || chest_new);
      } else if (r.error().find("回退异常") == std::string::npos) {
        EXPECT_TRUE(head_old);
        EXPECT_TRUE(chest_old);
        EXPECT_TRUE(staged_names().empty());
      }
      // Whatever is left, the next raw command settles it without a copy
      // beside the roots.
      fs.clear();
      ASSERT_TRUE(read_raw_sessions(ctx, {"a"}));
      EXPECT_TRUE(staged_names().empty());
      h = snapshot(head);
      EXPECT_TRUE(h == tree_of(kOldHead) || h == tree_of(kNewHead));
      if (!reached) {  // the whole restore ran without reaching call k
        EXPECT_GT(k, 20);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::raw
