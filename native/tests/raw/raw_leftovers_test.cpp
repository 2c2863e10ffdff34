// What an interrupted restore or export leaves in the data folder and beside
// the chosen file, and how the next start settles it: a restore's journal
// goes forward or back by the store file's mark (and waits while that file
// cannot be read), and only staged files this application recorded as its
// own are ever removed.
#include "raw/OwnedStaging.h"
#include "raw/RawBackup.h"
#include "raw/RestoreJournal.h"

#include "RawFolderFixture.h"
#include "RawMaps.h"

#include <gtest/gtest.h>

namespace velmora::raw {
namespace {

using namespace velmora::raw::testing;

struct JournalFixture : RawFolderFixture {
  const Json old_head = make_map(1, 2, 2, "old"), new_head = make_map(2, 1, 3, "new");
  const RestoreDocument document{"velmora-data.json", "primary", "restoreMark"};

  // A live head root holding the old map and a staged tree holding the new
  // one, exchanged under a journal; answers the restore's uuid.
  std::string begun() {
    seed_root(head, old_head);
    auto uuid = stage_raw_session_maps(ctx, new_head, nullptr);
    EXPECT_TRUE(uuid) << uuid.error();
    auto begun = begin_document_restore(ctx, *uuid, false, document, false);
    EXPECT_TRUE(begun) << begun.error();
    release_restore_dirs(*uuid);  // as after a restart: no hold
    return *uuid;
  }
  void store(const std::string& text) { write_text(data + "/velmora-data.json", text); }
  std::vector<std::string> leftovers() const { return staged_names({".restore-", ".previous-", "raw-restore-"}); }
};

TEST_F(JournalFixture, TheStoreFileDecidesForwardOrBack) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& uuid)> store;  // empty text: no store file
    RestoreOutcome outcome;
  } cases[] = {
      {"the document carries this restore's mark",
       [](const std::string& u) { return R"({"primary":{"participants":[],"restoreMark":")" + u + R"("},"lastSavedAt":"x"})"; },
       RestoreOutcome::forward},
      {"the document before the restore", [](const std::string&) { return R"({"primary":{"participants":[]}})"; },
       RestoreOutcome::back},
      {"the mark of another restore",
       [](const std::string&) { return R"({"primary":{"restoreMark":"00000000-0000-4000-8000-000000000000"}})"; },
       RestoreOutcome::back},
      {"the mark outside the document",
       [](const std::string& u) { return R"({"restoreMark":")" + u + R"(","primary":{"x":{"restoreMark":")" + u + R"("}}})"; },
       RestoreOutcome::back},
      {"no store file yet", [](const std::string&) { return std::string(); }, RestoreOutcome::back},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data);
    const std::string uuid = begun();
    if (auto text = c.store(uuid); !text.empty()) store(text);
    auto settled = settle_document_restores(ctx);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].second, c.outcome);
    EXPECT_EQ(snapshot(head), tree_of(c.outcome == RestoreOutcome::forward ? new_head : old_head));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(JournalFixture, AStoreFileThatCannotBeReadKeepsBothTreesUntilItCan) {
  const std::string uuid = begun();
  store("{\"primary\":{\"restoreMark\":");  // cut short
  EXPECT_EQ(settle_document_restore(ctx, uuid), RestoreOutcome::unsettled);
  // Nothing is lost while the file cannot decide: the raw reads' settling
  // leaves the journal and both trees too.
  recover_raw_dirs(ctx);
  EXPECT_EQ(snapshot(head), tree_of(new_head));
  EXPECT_EQ(snapshot(data + "/zuzu-raw.previous-" + uuid), tree_of(old_head));
  EXPECT_EQ(names_containing(data, "raw-restore-").size(), 1u);
  store(R"({"primary":{"restoreMark":")" + uuid + R"("}})");
  EXPECT_EQ(settle_document_restore(ctx, uuid), RestoreOutcome::forward);
  EXPECT_EQ(snapshot(head), tree_of(new_head));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(JournalFixture, ARestoreNamedByAnythingButAUuidIsNeverSettled) {
  const std::string uuid = begun();
  const std::string journal = data + "/raw-restore-" + uuid + ".document";
  const std::string before = read_text(journal);
  store(R"({"primary":{"restoreMark":"x"}})");
  // A folder whose name begins as a journal's does: through it, a token
  // that climbs back out names the real journal.
  std::filesystem::create_directories(data + "/raw-restore-x");
  for (const std::string& token : std::vector<std::string>{"x/../raw-restore-" + uuid, "../" + uuid.substr(0, 33) + "/..", "",
                                                           uuid + "/", uuid.substr(1) + "A"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(settle_document_restore(ctx, token), RestoreOutcome::unsettled);
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(read_text(journal), before);  // not even its direction written
  }
  EXPECT_EQ(snapshot(head), tree_of(new_head));
  EXPECT_EQ(snapshot(data + "/zuzu-raw.previous-" + uuid), tree_of(old_head));
}

// The commit's settle cannot remove the old root (a file the user may not
// delete, a busy folder): the page has shown the restore as done, so the
// next ordinary save (without the mark), the sessions recorded after it and
// the next start keep the restored root, and the old one goes once it can.
TEST_F(JournalFixture, ARestoreSeenForwardStaysForwardWhateverTheStoreFileSaysLater) {
  const std::string uuid = begun();
  const std::string previous = "zuzu-raw.previous-" + uuid;
  store(R"({"primary":{"participants":[],"restoreMark":")" + uuid + R"("}})");
  fs.fail("remove_all", previous, 0);
  EXPECT_EQ(settle_document_restore(ctx, uuid), RestoreOutcome::forward_pending);  // the page's commit

  store(R"({"primary":{"participants":["after"]},"lastSavedAt":"y"})");  // the next save drops the mark
  const Json later = Json::parse(R"([{"timestampMs":5,"valid":true}])");
  ASSERT_TRUE(save_raw_session(ctx, RawDevice::zuzu, "p0", "later", later));  // settles again on the way
  Json expected = new_head;
  expected["p0"]["later"] = later;
  EXPECT_EQ(snapshot(head), tree_of(expected));
  EXPECT_EQ(snapshot(data + "/" + previous), tree_of(old_head));  // waits, never put back

  // The next starts: still forward while the old root stands, then it goes.
  recover_raw_dirs(ctx);
  EXPECT_EQ(snapshot(head), tree_of(expected));
  fs.clear();
  auto settled = settle_document_restores(ctx);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].second, RestoreOutcome::forward);
  EXPECT_EQ(snapshot(head), tree_of(expected));
  EXPECT_TRUE(leftovers().empty());
}

// A rollback that cannot finish now (the new root will not go) is finished
// back later, even should a store file carrying the mark turn up meanwhile.
TEST_F(JournalFixture, ARestoreSeenBackStaysBack) {
  const std::string uuid = begun();
  store(R"({"primary":{"participants":[]}})");
  fs.fail("remove_all", "=data/zuzu-raw", 0);
  EXPECT_EQ(settle_document_restore(ctx, uuid), RestoreOutcome::back_pending);
  store(R"({"primary":{"restoreMark":")" + uuid + R"("}})");
  fs.clear();
  EXPECT_EQ(settle_document_restore(ctx, uuid), RestoreOutcome::back);
  EXPECT_EQ(snapshot(head), tree_of(old_head));
  EXPECT_TRUE(leftovers().empty());
}

// The direction's rewrite of the journal, failed at each of its steps: the
// journal stays as it was (or already says the direction), never torn, and
// the next settle decides the same way.
TEST_F(JournalFixture, AFailedRecordOfTheDirectionLeavesAJournalThatSettlesTheSameWay) {
  struct Case {
    const char* op;
    const char* path;
  } cases[] = {{"create_file", ".document.staged"}, {"write", ".document.staged"}, {"sync", ".document.staged"},
               {"rename", ".document.staged"},      {"sync_dir", "=data"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    std::filesystem::remove_all(data);
    fs.clear();
    const std::string uuid = begun();
    store(R"({"primary":{"restoreMark":")" + uuid + R"("}})");
    fs.fail(c.op, c.path);
    EXPECT_EQ(settle_document_restore(ctx, uuid), RestoreOutcome::unsettled);
    EXPECT_EQ(snapshot(data + "/zuzu-raw.previous-" + uuid), tree_of(old_head));
    fs.clear();
    EXPECT_EQ(settle_document_restore(ctx, uuid), RestoreOutcome::forward);
    EXPECT_EQ(snapshot(head), tree_of(new_head));
    EXPECT_TRUE(leftovers().empty());
  }
}

// A session saved while a restore cannot be settled lands in the live root:
// it is refused when that root is to go (the session would go with it), and
// saved when the root stays.
TEST_F(JournalFixture, ASessionIsSavedOnlyIntoALiveRootThatStays) {
  struct Case {
    const char* name;
    bool marked;  // the store file carries the restore's mark
    const char* op;
    const char* path;
    bool saved;
  } cases[] = {
      {"no direction written, the store file with the mark", true, "create_file", ".document.staged", true},
      {"no direction written, the store file without it", false, "create_file", ".document.staged", false},
      {"forward, the old root still there", true, "remove_all", ".previous-", true},
      {"back, the restored root still there", false, "remove_all", "=data/zuzu-raw", false},
  };
  const Json later = Json::parse(R"([{"timestampMs":5,"valid":true}])");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data);
    fs.clear();
    const std::string uuid = begun();
    store(c.marked ? R"({"primary":{"restoreMark":")" + uuid + R"("}})" : R"({"primary":{}})");
    fs.fail(c.op, c.path, 0);
    const auto before = snapshot(head);
    auto saved = save_raw_session(ctx, RawDevice::zuzu, "p0", "later", later);
    EXPECT_EQ(static_cast<bool>(saved), c.saved);
    if (!c.saved) {
      EXPECT_NE(saved.error().find("无法保存颈部训练原始数据：上一次备份恢复尚未撤销完成"), std::string::npos) << saved.error();
      EXPECT_EQ(snapshot(head), before);
    }
    // Once the restore can settle, the session is where the direction put it.
    fs.clear();
    auto settled = settle_document_restores(ctx);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].second, c.marked ? RestoreOutcome::forward : RestoreOutcome::back);
    Json expected = c.marked ? new_head : old_head;
    if (c.saved) expected["p0"]["later"] = later;
    EXPECT_EQ(snapshot(head), tree_of(expected));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(JournalFixture, AJournalCutShortBeforeAnyRootMovedDropsTheStagedTree) {
  seed_root(head, old_head);
  auto uuid = stage_raw_session_maps(ctx, new_head, nullptr);
  ASSERT_TRUE(uuid);
  release_restore_dirs(*uuid);
  write_text(data + "/raw-restore-" + *uuid + ".document", "{\"store\":\"velm");
  store(R"({"primary":{"restoreMark":")" + *uuid + R"("}})");
  EXPECT_EQ(settle_document_restore(ctx, *uuid), RestoreOutcome::back);
  EXPECT_EQ(snapshot(head), tree_of(old_head));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(JournalFixture, AJournalNamesOnlyAStoreFileInTheDataFolder) {
  const std::string outside = tmp / "elsewhere.json";
  for (const char* name : {"../elsewhere.json", "/tmp/x.json", "", "..", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_plain_file_name(name));
  }
  seed_root(head, old_head);
  auto uuid = stage_raw_session_maps(ctx, new_head, nullptr);
  ASSERT_TRUE(uuid);
  auto begun = begin_document_restore(ctx, *uuid, false, RestoreDocument{"../elsewhere.json", "primary", "m"}, false);
  EXPECT_FALSE(begun);
  // A hand-made journal that points outside is read as cut short.
  BackupRead staged;
  staged.uuid = *uuid;
  staged.data_dir = data;
  discard_staged_raw_sessions(ctx, staged);
  write_text(outside, R"({"primary":{"m":")" + *uuid + R"("}})");
  write_text(data + "/raw-restore-" + *uuid + ".document",
             R"({"store":"../elsewhere.json","key":"primary","member":"m","roots":{"zuzu-raw":true}})");
  EXPECT_EQ(settle_document_restore(ctx, *uuid), RestoreOutcome::back);
  EXPECT_EQ(snapshot(head), tree_of(old_head));
  EXPECT_TRUE(leftovers().empty());
}

// ---------------------------------------------------------------------------
// Staged files of exports

struct StagedFileFixture : RawFolderFixture {
  std::string out = tmp / "out";
  void SetUp() override { std::filesystem::create_directories(out); }
  std::vector<std::string> records() const { return names_containing(data, "staged-export-"); }
};

TEST_F(StagedFileFixture, EachExportStagesUnderANameOfItsOwnRecordedUntilItEnds) {
  const std::string target = out + "/backup.json";
  auto first = own_staged_file(ctx, target);
  auto second = own_staged_file(ctx, target);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(records().size(), 2u);
  write_text(*first, "one");
  write_text(*second, "two");
  disown_staged_file(ctx, *first);  // moved into place, say
  EXPECT_EQ(records().size(), 1u);
  // The next start removes what is still recorded, and only that.
  remove_owned_leftovers(ctx);
  EXPECT_TRUE(std::filesystem::exists(*first));
  EXPECT_FALSE(std::filesystem::exists(*second));
  EXPECT_TRUE(records().empty());
}

TEST_F(StagedFileFixture, AHandMadeRecordNeverRemovesAnotherFile) {
  const std::string tag = "0123456789ab";
  const std::string record = data + "/staged-export-" + tag;
  struct Case {
    const char* name;
    std::string points_to;
    bool removed;
  } cases[] = {
      {"its own staged file", out + "/backup.json." + tag + ".staged", true},
      {"a staged file of another tag", out + "/backup.json.ba9876543210.staged", false},
      {"a file that is not staged", out + "/backup.json", false},
      {"a relative path", "out/backup.json." + tag + ".staged", false},
      {"a name without a tag", out + "/backup.json.staged", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.points_to.front() == '/' ? c.points_to : tmp / c.points_to;
    write_text(path, "user's file");
    write_text(record, c.points_to);
    remove_owned_leftovers(ctx);
    EXPECT_EQ(std::filesystem::exists(path), !c.removed);
    EXPECT_TRUE(records().empty());  // a record is read once, whatever it says
    std::filesystem::remove(path);
  }
  // A record under a name that is not one of this application's stays.
  write_text(data + "/staged-export-notatag", out + "/backup.json.staged");
  write_text(out + "/backup.json.staged", "x");
  remove_owned_leftovers(ctx);
  EXPECT_TRUE(std::filesystem::exists(out + "/backup.json.staged"));
}

TEST_F(StagedFileFixture, StaleStagedFilesNeverMakeAnExportFailAndStayUntouched) {
  write_text(head + "/p1/s0.json", R"([{"timestampMs":1,"valid":true,"filteredAngles":{"yaw":0,"pitch":0,"roll":0}}])");
  const std::string target = out + "/backup.json";
  write_text(target + ".staged", "an earlier version's");
  write_text(target + ".0123456789ab.staged", "another run's");
  BackupExport request{target, "{\n  \"schema\": \"velmora-backup-v2\"\n}", 1, 1, {"p1"}, {}};
  auto written = write_backup(ctx, request);
  ASSERT_FALSE(written.write_error) << *written.write_error;
  ASSERT_TRUE(finish_backup(fs, written.staged, target, true));
  disown_staged_file(ctx, written.staged);
  EXPECT_EQ(read_text(target + ".staged"), "an earlier version's");
  EXPECT_EQ(read_text(target + ".0123456789ab.staged"), "another run's");
  EXPECT_TRUE(records().empty());
}

TEST_F(StagedFileFixture, AnExportWhoseCreateFailedRemovesNoFile) {
  const std::string target = out + "/backup.json";
  fs.fail("create_file", "out/backup.json.", 1, EEXIST);
  BackupExport request{target, "{\n  \"schema\": \"velmora-backup-v2\"\n}", 1, 0, {"p1"}, {}};
  auto written = write_backup(ctx, request);
  ASSERT_TRUE(written.write_error);
  EXPECT_TRUE(written.staged.empty());
  for (const auto& call : fs.calls()) EXPECT_EQ(call.find("remove_file out/"), std::string::npos) << call;
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace velmora::raw
