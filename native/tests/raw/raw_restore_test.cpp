// What an interrupted restore leaves beside the roots (an older version's
// journals included) and how the next raw command settles it, and a restore
// failed at each of its steps: every root reads back old or new.
#include "raw/RawSessions.h"

#include "FaultyFileSystem.h"
#include "RawMaps.h"
#include "RawFolderFixture.h"
#include "RawRestoreSteps.h"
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
};

// An older version's journals (".forward", ".back") beside the roots it was
// exchanging must still settle.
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
      auto r = restore_maps(ctx, kNewHead, two_device ? &kNewChest : nullptr);
      bool reached = static_cast<int>(fs.calls().size()) > k;
      Tree h = snapshot(head), c = snapshot(chest);
      bool head_old = h == tree_of(kOldHead), head_new = h == tree_of(kNewHead);
      bool chest_old = c == tree_of(kOldChest), chest_new = two_device && c == tree_of(kNewChest);
      EXPECT_TRUE(head_old || head_new);
      EXPECT_TRUE(chest_old || chest_new);
      if (r) {
        EXPECT_TRUE(head_new);
        EXPECT_TRUE(!two_device || chest_new);
      } else if (r.error().find("回退异常") == std::string::npos && r.error().find("did not settle") == std::string::npos) {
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
