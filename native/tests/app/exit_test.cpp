// The end of the driver while a page's backup waits for its keep or discard:
// the staged backup file and the staged raw trees go with the application.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data_files.h"
#include "driver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;


TEST(HeadlessExit, AStagedExportNoPageKeptIsRemoved) {
  DriverHome home;
  // Appended, not "s" + ...: GCC 12 at -O3 sees an overlap in that insert (-Wrestrict, a false positive).
  for (int s = 0; s < 3; ++s)
    write_text(home.data() / "zuzu-raw/p1" / (std::string("s").append(std::to_string(s)) + ".json"), session_text(200));
  const fs::path out = home.dir() / "out";
  fs::create_directories(out);
  const std::string target = (out / "backup.json").string();
  auto run = run_driver(home, {Json{{"dialog", {{"answer", target}}}},
                               invoke_line(1, "plugin:dialog|save", {{"options", {{"defaultPath", "backup.json"}}}}),
                               invoke_line(2, "write_full_backup",
                                           {{"path", target},
                                            {"head", "{\n  \"schema\": \"velmora-backup-v2\"\n}"},
                                            {"participantCount", 1},
                                            {"sessionCount", 3},
                                            {"accountIds", {"p1"}},
                                            {"thoraxSessions", Json::array()},
                                            {"onProgress", {{"__channel", 9}}}})});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto written = run.answer(2);
  ASSERT_TRUE(written) << run.err;
  ASSERT_TRUE((*written)["ok"].get<bool>()) << written->dump();
  EXPECT_TRUE((*written)["result"]["token"].is_string()) << written->dump();
  EXPECT_EQ(names_in(out), std::vector<std::string>{});
  EXPECT_EQ(names_in(home.data() / "zuzu-raw/p1").size(), 3u);
}

TEST(HeadlessExit, StagedTreesNoPageRestoredAreRemoved) {
  DriverHome home;
  write_text(home.data() / "zuzu-raw/old/x.json", session_text(1));
  std::string text = R"({"schema":"velmora-backup-v2","data":{},"rawSessions":{"p1":{)";
  for (int s = 0; s < 3; ++s) text += std::string(s ? "," : "") + "\"s" + std::to_string(s) + "\":" + session_text(200);
  text += R"(}},"thoraxRawSessions":{"p1":{"s0":)" + session_text(1) + R"(}},"integrity":{}})";
  const std::string chosen = (home.dir() / "chosen.json").string();
  write_text(chosen, text);
  auto run = run_driver(home, {Json{{"dialog", {{"answer", chosen}}}},
                               invoke_line(1, "plugin:dialog|open", {{"options", Json::object()}}),
                               invoke_line(2, "read_full_backup", {{"path", chosen}, {"onProgress", {{"__channel", 9}}}})});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto read = run.answer(2);
  ASSERT_TRUE(read) << run.err;
  ASSERT_TRUE((*read)["ok"].get<bool>()) << read->dump();
  EXPECT_TRUE((*read)["result"]["token"].is_string()) << read->dump().substr(0, 400);
  // Only the live roots (and the store's own files) are left.
  for (const auto& name : names_in(home.data()))
    EXPECT_TRUE(name.find(".restore-") == std::string::npos && name.find(".previous-") == std::string::npos) << name;
  EXPECT_EQ(names_in(home.data() / "zuzu-raw"), std::vector<std::string>{"old"});
}

// A window closed while a long backup read runs: the read is told to stop
// at the close, before the host's wait for running calls begins, so it
// answers that the application is ending instead of reading on through the
// wait, and leaves no staged tree.
TEST(HeadlessExit, ACloseStopsALongReadAtOnce) {
  DriverHome home;
  write_text(home.data() / "zuzu-raw/old/x.json", session_text(1));
  const std::string session = session_text(2000);  // about 150 kB
  std::string text = R"({"schema":"velmora-backup-v2","data":{},"rawSessions":{"p1":{)";
  for (int s = 0; s < 400; ++s) text += std::string(s ? "," : "") + "\"s" + std::to_string(s) + "\":" + session;
  text += R"(}},"thoraxRawSessions":{},"integrity":{}})";
  const std::string chosen = (home.dir() / "chosen.json").string();
  write_text(chosen, text);
  auto run = run_driver(home, {Json{{"dialog", {{"answer", chosen}}}},
                               invoke_line(1, "plugin:dialog|open", {{"options", Json::object()}}),
                               invoke_line(2, "read_full_backup", {{"path", chosen}, {"onProgress", {{"__channel", 9}}}}),
                               Json{{"close", true}}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto read = run.answer(2);
  ASSERT_TRUE(read) << run.err;
  ASSERT_TRUE((*read)["ok"].get<bool>()) << read->dump().substr(0, 400);
  EXPECT_NE((*read)["result"].value("readError", "").find("程序正在退出"), std::string::npos) << read->dump().substr(0, 400);
  for (const auto& name : names_in(home.data()))
    EXPECT_TRUE(name.find(".restore-") == std::string::npos && name.find(".previous-") == std::string::npos) << name;
  EXPECT_EQ(names_in(home.data() / "zuzu-raw"), std::vector<std::string>{"old"});
}

}  // namespace
}  // namespace velmora::testing
