// The raw-session commands through the real dispatcher and host, driven as a
// separate process (the headless driver): argument decoding, answers, and
// the files they leave in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "driver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// All four commands go to one driver run, so the order of the lines matters: the reads with ids 2
// and 4 look for what the saves before them wrote.
TEST(RawCommands, SaveAndReadThroughTheDispatcher) {
  DriverHome home;
  // The key b stands before a here, while the texts expected below have a first, so the comparison
  // also shows that keys come back sorted.
  Json samples = Json::parse(R"([{"b":1,"a":2.5,"c":"颈"}])");
  auto run = run_driver(
      home, {invoke_line(1, "save_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", samples}}),
             invoke_line(2, "read_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}}),
             invoke_line(3, "save_thorax_raw_session", {{"accountId", "p1"}, {"sessionId", "t1"}, {"samples", Json::array()}}),
             invoke_line(4, "read_zuzu_raw_sessions", {{"accountIds", {"p1", "nobody"}}})});
  // A missing or refused answer is recorded as a failure with its id. Without an answer the lambda
  // gives a null Json, so the comparisons below fail rather than reading an empty optional.
  auto result = [&](int id) {
    auto a = run.answer(id);
    EXPECT_TRUE(a && (*a)["ok"].get<bool>()) << id << ": " << (a ? a->dump() : "no answer");
    return a ? (*a)["result"] : Json();
  };
  EXPECT_EQ(result(1), "zuzu-raw/p1/s1.json");
  EXPECT_EQ(result(2).dump(), R"([{"a":2.5,"b":1,"c":"颈"}])");
  EXPECT_EQ(result(3), "thorax-raw/p1/t1.json");
  // An account without raw files still gets an entry, an empty object. The thorax session t1 of p1
  // must not turn up among the zuzu sessions.
  EXPECT_EQ(result(4), Json::parse(R"({"sessions":{"p1":{"s1":[{"a":2.5,"b":1,"c":"颈"}]},"nobody":{}},"next":null})"));
  // An empty sample list is a session like another: its file is written and holds an empty list.
  EXPECT_EQ(read_file(home.data() / "thorax-raw" / "p1" / "t1.json"), "[]");
}

// A session's raw save over an earlier one, killed before each of its file
// calls (the test build's kill points, counted only under the session's
// folder); the next start reads the file old or new, and its own staged
// file is gone once that start has settled the data folder.
TEST(RawCommands, ASaveKilledAtAnyFileCallLeavesTheSessionOldOrNewAndNothingStaged) {
  const Json before = Json::parse(R"([{"v":"old"}])");
  // The two values share no element, so a file that mixed old and new, or held part of either,
  // would equal neither.
  const Json samples = Json::parse(R"([{"n":[1,2,3],"v":"new"},{"v":"new"}])");
  bool killed_once = false;
  // The loop has no upper bound and ends only at the break below, when a save gets through. If a
  // save made five counted calls, passes 1 to 5 would be killed and pass 6 would finish.
  for (int kill = 1;; ++kill) {
    SCOPED_TRACE("kill before call " + std::to_string(kill));
    // Each pass has a home of its own, so nothing left by an earlier kill can help or spoil this
    // one.
    DriverHome home;
    const fs::path folder = home.data() / "zuzu-raw" / "p1";
    fs::create_directories(folder);
    { std::ofstream(folder / "s1.json") << before.dump(); }
    ::setenv("VELMORA_KILL_AT", std::to_string(kill).c_str(), 1);
    ::setenv("VELMORA_KILL_ONLY", "/zuzu-raw/p1", 1);
    // The kill variables are set only around this run. They are cleared before the next one, which
    // has to start and settle the folder without being killed itself.
    auto run = run_driver(home, {invoke_line(1, "save_zuzu_raw_session",
                                             {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", samples}})});
    ::unsetenv("VELMORA_KILL_AT");
    ::unsetenv("VELMORA_KILL_ONLY");
    // This second start is the one that settles what the kill left, so the folder is listed only
    // after it has run.
    auto again = run_driver(home, {invoke_line(1, "read_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}})});
    auto read = again.answer(1);
    ASSERT_TRUE(read && (*read)["ok"].get<bool>()) << again.err;
    EXPECT_TRUE((*read)["result"] == before || (*read)["result"] == samples) << (*read)["result"].dump();
    // Exactly one name is expected, so the order in which the directory is listed does not matter,
    // and a staged file still there makes the vectors differ.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"s1.json"});
    if (run.exit_code != 86) {  // the save ran to its end before call `kill`
      // Only a save that was not killed owes an answer. Once it has answered ok, the old samples
      // are no longer acceptable and the new ones must be read back.
      ASSERT_TRUE(run.answer(1) && (*run.answer(1))["ok"].get<bool>()) << run.err;
      EXPECT_EQ((*read)["result"], samples);
      break;
    }
    killed_once = true;
  }
  // Were the kill points never to fire, the first pass would finish and break with every check
  // above met. This line makes such a run fail.
  EXPECT_TRUE(killed_once);
}

TEST(RawCommands, DiscardRemovesOneSessionOfBothDevicesAndNothingElse) {
  DriverHome home;
  const Json one = Json::array({1});
  auto run = run_driver(
      home, {invoke_line(1, "save_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", one}}),
             invoke_line(2, "save_thorax_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", one}}),
             invoke_line(3, "save_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s2"}, {"samples", one}}),
             invoke_line(4, "save_zuzu_raw_session", {{"accountId", "p2"}, {"sessionId", "s1"}, {"samples", one}}),
             invoke_line(5, "discard_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}}),
             invoke_line(6, "discard_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}}),
             invoke_line(7, "discard_raw_session", {{"accountId", "p1"}, {"sessionId", "../s2"}}),
             invoke_line(8, "discard_raw_session", {{"accountId", ".."}, {"sessionId", "s2"}}),
             invoke_line(9, "discard_raw_session", {{"accountId", "p1"}})});
  // Unlike the helper of the first test, this one does not ask for ok, because ids 7 to 9 are
  // meant to be refused.
  auto answer = [&](int id) {
    auto a = run.answer(id);
    EXPECT_TRUE(a.has_value()) << id;
    return a ? *a : Json();
  };
  // The result counts the files removed: one of zuzu and one of thorax make 2.
  EXPECT_EQ(answer(5)["result"], 2);
  EXPECT_EQ(answer(6)["result"], 0);  // nothing there: nothing removed
  // Ids 7 and 8 carry names that would climb out of their folder, and id 9 has no sessionId. Each
  // must be answered with a refusal, not dropped.
  for (int id : {7, 8, 9}) EXPECT_FALSE(answer(id)["ok"].get<bool>()) << id;
  EXPECT_FALSE(fs::exists(home.data() / "zuzu-raw" / "p1" / "s1.json"));
  EXPECT_FALSE(fs::exists(home.data() / "thorax-raw" / "p1" / "s1.json"));
  EXPECT_TRUE(fs::exists(home.data() / "zuzu-raw" / "p1" / "s2.json"));
  EXPECT_TRUE(fs::exists(home.data() / "zuzu-raw" / "p2" / "s1.json"));
}

// A read refused says of what kind: a file that is not there (never
// written: raw files are staged and renamed into place) or one that is there
// and does not read, which the page keeps.
TEST(RawCommands, ARefusedReadSaysWhetherTheFileIsMissingOrThereButUnreadable) {
  struct Case {
    const char* what;
    // Receives the participant's folder, which does not exist yet; each case decides whether to
    // create it.
    std::function<void(const fs::path& folder)> make;
    const char* kind;
  };
  const Case cases[] = {
      {"no file", [](const fs::path& folder) { fs::create_directories(folder); }, "not-found"},
      {"no folder of the participant", [](const fs::path&) {}, "not-found"},
      {"cut short by 3 bytes",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         std::ofstream(folder / "s1.json") << R"([{"a":1},{"a":2}])" << std::flush;
         // The text is 17 bytes long. Without its last three, 2}], 14 remain and the second object
         // has no value, so it no longer parses.
         fs::resize_file(folder / "s1.json", fs::file_size(folder / "s1.json") - 3);
       },
       "unreadable"},
      {"not a list",
       [](const fs::path& folder) {
         fs::create_directories(folder);
         // This is valid JSON, but an object where a raw file holds a list, so parsing alone is
         // not enough to accept it.
         std::ofstream(folder / "s1.json") << R"({"a":1})";
       },
       "unreadable"},
      {"a folder at its name", [](const fs::path& folder) { fs::create_directories(folder / "s1.json"); }, "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverHome home;
    fs::create_directories(home.data() / "zuzu-raw");
    c.make(home.data() / "zuzu-raw" / "p1");
    auto run = run_driver(home, {invoke_line(1, "read_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}})});
    auto a = run.answer(1);
    ASSERT_TRUE(a) << run.err;
    EXPECT_FALSE((*a)["ok"].get<bool>());
    // The default turns an answer without a kind into an empty string, which then shows up as a
    // plain mismatch.
    EXPECT_EQ((*a).value("kind", ""), c.kind) << a->dump();
    EXPECT_FALSE((*a)["error"].get<std::string>().empty());
  }
}

// The raw files of a session the store file's document names, or a line of
// the journal beside it adds, are never discarded, nor any while either
// file cannot be read.
TEST(RawCommands, DiscardKeepsTheFilesOfASessionTheStoreFileNames) {
  const Json one = Json::array({1});
  struct Case {
    const char* what;
    const char* store;  // nullptr: no store file
    // True means the discard is refused and the files of both devices stay; false means it
    // succeeds and both go.
    bool s1_kept;
    // Empty when the answer carries no kind. That includes the refusal of a session that is named,
    // as only a file that cannot be read gives one.
    const char* kind;
    std::string journal = {};  // empty: no journal file; "-": an empty one; "/": a folder
  };
  // A whole journal line, newline included, that adds only s0. It serves as a sound neighbour
  // before or after the line under test.
  const std::string put_s0 = R"({"generation":3,"savedAt":"2026-01-02T03:04:05Z","change":{"zuzuSessions":{"put":[{"id":"s0"}]}}})"
                             "\n";
  // A session counts as named by its id in the zuzuSessions of primary, or in a zuzuSessions put
  // of the journal. The same text under backupPrevious, participants, remove, order or another
  // member does not count. A last line without its newline is passed over, even if it would parse,
  // while an empty or damaged line that does end in one refuses the discard.
  const Case cases[] = {
      {"named by the document", R"({"primary":{"zuzuSessions":[{"id":"s0"},{"id":"s1","participantId":"p1"}]}})", true, ""},
      {"named only elsewhere", R"({"backupPrevious":{"zuzuSessions":[{"id":"s1"}]},"primary":{"participants":[{"id":"s1"}],"zuzuSessions":[]}})", false, ""},
      {"no store file", nullptr, false, ""},
      {"a damaged store file", R"({"primary":{"zuzuSessions":[{"id":"s)", true, "unreadable"},
      // The journal, line by line, whatever a line's generation.
      {"added by a journal line", nullptr, true, "",
       put_s0 + R"({"change":{"participants":{"put":[{"id":"p1"}]},"zuzuSessions":{"remove":["s9"],"put":[{"startedAt":1,"id":"s1"}]}},"generation":2})" "\n"},
      {"named elsewhere in the journal", nullptr, false, "",
       put_s0 + R"({"generation":4,"change":{"participants":{"put":[{"id":"s1"}],"remove":["s1"],"order":["s1"]},"zuzuSessions":{"remove":["s1"],"put":[{"id":"s2","sessionId":"s1"}]}}})" "\n"},
      {"added only by a torn last line", nullptr, false, "", put_s0 + R"({"change":{"zuzuSessions":{"put":[{"id":"s1"}]}}})"},
      {"an empty journal", nullptr, false, "", "-"},
      {"an empty journal line", nullptr, true, "unreadable", "\n"},
      {"a damaged journal line", nullptr, true, "unreadable", "{\"change\":\n" + put_s0},
      {"a journal line that is no object", nullptr, true, "unreadable", put_s0 + "[]\n" + put_s0},
      {"a journal that is no file", nullptr, true, "unreadable", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverHome home;
    fs::create_directories(home.data());
    if (c.store) std::ofstream(home.data() / "velmora-data.json") << c.store;
    // Opening the stream without writing is enough to create the empty journal. The last branch
    // writes in binary so that the newlines ending the lines reach the file unchanged.
    if (c.journal == "/") fs::create_directories(home.data() / "velmora-journal.jsonl");
    else if (c.journal == "-") std::ofstream(home.data() / "velmora-journal.jsonl");
    else if (!c.journal.empty()) std::ofstream(home.data() / "velmora-journal.jsonl", std::ios::binary) << c.journal;
    auto run = run_driver(
        home, {invoke_line(1, "save_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", one}}),
               invoke_line(2, "save_thorax_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", one}}),
               invoke_line(3, "discard_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}})});
    auto a = run.answer(3);
    ASSERT_TRUE(a) << run.err;
    EXPECT_EQ((*a)["ok"].get<bool>(), !c.s1_kept) << a->dump();
    EXPECT_EQ((*a).value("kind", ""), c.kind) << a->dump();
    EXPECT_EQ(fs::exists(home.data() / "zuzu-raw" / "p1" / "s1.json"), c.s1_kept);
    // The store file and journal list s1 only under zuzuSessions, yet that protects its thorax
    // file as well.
    EXPECT_EQ(fs::exists(home.data() / "thorax-raw" / "p1" / "s1.json"), c.s1_kept);
  }
}

TEST(RawCommands, AStartRemovesWhatAStoreFileWriteCutShortLeftAndNothingElse) {
  DriverHome home;
  fs::create_directories(home.data());
  // Every file gets the same single byte, so the start can tell them apart only by name.
  auto put = [&](const std::string& name) {
    std::ofstream(home.data() / name) << "{";
    return home.data() / name;
  };
  const auto staged = {put("velmora-data.json.staged"), put("velmora-mirror.json.staged"), put("velmora-pending.json.staged")};
  // Not a store file's staged write: a backup's own name, another file, a link to one.
  const auto kept = {put("backup.json.1a2b.staged"), put("velmora-data.json"), put("notes.staged")};
  fs::create_symlink(home.data() / "velmora-data.json", home.data() / "linked.json.staged");
  // The account list is empty, so the command itself has nothing to read; it is the driver's start
  // that does the removing.
  auto run = run_driver(home, {invoke_line(1, "read_zuzu_raw_sessions", {{"accountIds", Json::array()}})});
  ASSERT_TRUE(run.answer(1));
  for (const auto& path : staged) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  // Asks about the link itself, where exists would follow it to its target.
  EXPECT_TRUE(fs::is_symlink(home.data() / "linked.json.staged"));
}

// Compares the bytes on disk, which a read command would parse and write anew: keys sorted, no
// spaces, no newline at the end and the Chinese character unescaped.
TEST(RawCommands, FileHoldsExactlyTheCanonicalText) {
  DriverHome home;
  auto run = run_driver(home, {invoke_line(1, "save_zuzu_raw_session",
                                           {{"accountId", "p"}, {"sessionId", "s"},
                                            {"samples", Json::parse(R"([{"b":1,"a":2.5,"c":"颈"}])")}})});
  ASSERT_TRUE(run.answer(1));
  EXPECT_EQ(read_file(home.data() / "zuzu-raw" / "p" / "s.json"), R"([{"a":2.5,"b":1,"c":"颈"}])");
}

// Each map must be an object of objects, account over session, so an array or number at either
// level is refused. The last two cases pass a valid empty sessions map, which leaves
// thoraxSessions as the only thing to complain about.
TEST(RawCommands, SessionMapsOfTheWrongShapeAreArgumentErrors) {
  DriverHome home;
  struct Case {
    const char* cmd;
    Json args;
    const char* key;
  } cases[] = {
      {"stage_full_backup_raw_sessions", {{"sessions", Json::array()}}, "sessions"},
      {"stage_full_backup_raw_sessions", {{"sessions", {{"p", Json::array()}}}}, "sessions"},
      {"stage_full_backup_raw_sessions", {{"sessions", Json::object()}, {"thoraxSessions", 5}}, "thoraxSessions"},
      {"stage_full_backup_raw_sessions", {{"sessions", Json::object()}, {"thoraxSessions", {{"p", 1}}}}, "thoraxSessions"},
  };
  std::vector<Json> input;
  std::uint64_t id = 1;
  for (const auto& c : cases) input.push_back(invoke_line(id++, c.cmd, c.args));
  auto run = run_driver(home, input);
  // Ids were given in case order from 1, so counting again from 1 pairs each answer with its case.
  id = 1;
  for (const auto& c : cases) {
    auto a = run.answer(id++);
    ASSERT_TRUE(a);
    ASSERT_FALSE((*a)["ok"].get<bool>()) << c.cmd;
    auto error = (*a)["error"].get<std::string>();
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    EXPECT_NE(error.find(c.cmd), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(home.data() / "zuzu-raw"));
}

}  // namespace
}  // namespace velmora::testing
