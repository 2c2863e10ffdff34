// The native side driven from outside through velmora-headless: the command
// table, the access list, the window fit, ordering, the AirPods source, and
// the store and file components across processes.
#include "common/JsonText.h"
#include "config/AppConfig.h"
#include "data_files.h"
#include "driver.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Every own command with arguments that reach its body.
std::vector<std::pair<std::string, Json>> own_commands() {
  // Each entry carries complete arguments of the right type, so a call gets past the argument
  // checks. The order counts when the list is sent as it stands: the save of p1/s1 comes before
  // the reads of it, and the discard comes last. The update check names a host under the reserved
  // `.invalid` domain, which does not resolve, and gives a 200 ms timeout, so no network is
  // needed. Two tests walk this list, one from the application's window and one from a foreign
  // label, so a new command added here is covered by both.
  return {
      {"scan_zuzu_imu_devices", Json::object()},
      {"connect_zuzu_imu_device", {{"deviceId", "dev-1"}}},
      {"disconnect_zuzu_imu_device", Json::object()},
      {"reset_zuzu_imu_device", Json::object()},
      {"zuzu_imu_status", Json::object()},
      {"scan_thorax_imu_devices", Json::object()},
      {"connect_thorax_imu_device", {{"deviceId", "dev-2"}}},
      {"disconnect_thorax_imu_device", Json::object()},
      {"reset_thorax_imu_device", Json::object()},
      {"thorax_imu_status", Json::object()},
      {"airpods_head_start", Json::object()},
      {"airpods_head_calibrate", Json::object()},
      {"save_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", Json::array()}}},
      {"read_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}}},
      {"read_zuzu_raw_sessions", {{"accountIds", {"p1"}}}},
      {"save_thorax_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", Json::array()}}},
      {"read_thorax_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}}},
      {"discard_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}}},
      {"app_update_check", {{"server", "https://updates.invalid"}, {"slug", "velmora"}, {"timeoutMs", 200}}},
      {"app_update_install", {{"onEvent", {{"__channel", 1}}}}},
  };
}

// Passing does not need the commands to succeed. It needs an answer for each id and, where a call
// fails, a reason that comes from the command itself and not from the lookup of its name or the
// reading of its arguments.
TEST(HeadlessCommands, EveryOwnCommandAnswers) {
  const auto commands = own_commands();
  DriverHome home;
  std::vector<Json> input;
  // The id is the index plus one, and the check loop finds each answer by the same sum. The order
  // in which the answers are printed therefore does not matter.
  for (std::size_t i = 0; i < commands.size(); ++i) input.push_back(invoke_line(i + 1, commands[i].first, commands[i].second));
  auto run = run_driver(home, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto a = run.answer(i + 1);
    ASSERT_TRUE(a.has_value()) << commands[i].first << " got no answer";
    // A failure is accepted here, since the outcome may depend on devices or a network the test
    // machine lacks. The two texts looked for mean "command not found" and "argument of", the
    // marks of a name missing from the table and of arguments that did not fit.
    if (!(*a)["ok"].get<bool>()) {
      auto error = (*a)["error"].get<std::string>();
      EXPECT_EQ(error.find("未找到命令"), std::string::npos) << commands[i].first;
      EXPECT_EQ(error.find("的参数"), std::string::npos) << commands[i].first << ": " << error;
    }
  }
}

// Command names are matched byte for byte: no case folding, no trimming of spaces, no prefix match
// and no tolerance for an added letter. The empty name takes the same path and gets the same kind
// of error.
TEST(HeadlessCommands, UnknownAndMiscasedNamesAreNotFound) {
  const std::vector<std::string> names = {"Zuzu_imu_status", "zuzu_imu_status ", " zuzu_imu_status", "zuzu_imu_statu",
                                          "ZUZU_IMU_STATUS", "airpods_head_calibratE", "", "scan_imu_devices",
                                          "restore_zuzu_training_raw_sessionsx"};
  DriverHome home;
  std::vector<Json> input;
  for (std::size_t i = 0; i < names.size(); ++i) input.push_back(invoke_line(i + 1, names[i]));
  auto run = run_driver(home, input);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto a = run.answer(i + 1);
    ASSERT_TRUE(a.has_value()) << names[i];
    EXPECT_FALSE((*a)["ok"].get<bool>()) << names[i];
    // The comparison is exact, so the name must come back unchanged, spaces included. For "
    // zuzu_imu_status" the expected text has two spaces after 未找到命令, one from the message and one
    // from the name; for the empty name it ends in the message's own space.
    EXPECT_EQ((*a)["error"], "未找到命令 " + names[i]);
  }
}

TEST(HeadlessCommands, AnUnknownNameIsQuotedOnlyAsAShortPrefix) {
  const std::string name(100000, 'x');
  DriverHome home;
  auto run = run_driver(home, {invoke_line(1, name)});
  auto a = run.answer(1);
  ASSERT_TRUE(a.has_value());
  const auto error = (*a)["error"].get<std::string>();
  // `rfind(text, 0) == 0` is a starts-with test: the search may match at position 0 only, so it
  // does not scan the rest of the string.
  EXPECT_EQ(error.rfind("未找到命令 xxx", 0), 0u) << error.substr(0, 80);
  // The name alone is 100000 bytes, so an error under 400 bytes can hold only a small part of it.
  // The limit is in bytes, and each Chinese character takes three of them in UTF-8.
  EXPECT_LT(error.size(), 400u);
}

// Covers a missing key, a value of the wrong type and an array with one wrong element (`["p1",
// 2]`). The message must hold both the command's name and the key. In the second case `samples` is
// 1 as well, yet `accountId` is the key that has to be named.
TEST(HeadlessCommands, ArgumentErrorsNameTheKey) {
  struct Case {
    const char* cmd;
    Json args;
    const char* key;
  } cases[] = {
      {"save_zuzu_raw_session", {{"accountId", "p1"}, {"samples", Json::array()}}, "sessionId"},
      {"save_zuzu_raw_session", {{"accountId", 3}, {"sessionId", "s"}, {"samples", 1}}, "accountId"},
      {"read_zuzu_raw_sessions", {{"accountIds", "p1"}}, "accountIds"},
      {"read_zuzu_raw_sessions", {{"accountIds", {"p1", 2}}}, "accountIds"},
      {"connect_zuzu_imu_device", Json::object(), "deviceId"},
      {"connect_thorax_imu_device", {{"deviceId", 12}}, "deviceId"},
      {"app_update_check", {{"slug", "velmora"}}, "server"},
      {"app_update_install", Json::object(), "onEvent"},
  };
  DriverHome home;
  std::vector<Json> input;
  std::uint64_t id = 1;
  // The ids follow the order of the table, and the loop below starts again from 1 and walks the
  // same table. Both loops must take one id per case, or an answer would be checked against the
  // wrong command and key.
  for (const auto& c : cases) input.push_back(invoke_line(id++, c.cmd, c.args));
  auto run = run_driver(home, input);
  id = 1;
  for (const auto& c : cases) {
    auto a = run.answer(id++);
    ASSERT_TRUE(a.has_value()) << c.cmd;
    ASSERT_FALSE((*a)["ok"].get<bool>()) << c.cmd;
    auto error = (*a)["error"].get<std::string>();
    EXPECT_NE(error.find(c.cmd), std::string::npos) << error;
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
  }
  // Nothing was written for the rejected save.
  EXPECT_FALSE(fs::exists(home.data() / "zuzu-raw"));
}

// A missing `timeoutMs` and an explicit null must both be taken as "not given". The check itself
// may still fail, because the host does not resolve; the test objects only to an error that
// mentions `timeoutMs`.
TEST(HeadlessCommands, OptionalTimeoutIsAccepted) {
  DriverHome home;
  auto run = run_driver(home, {invoke_line(1, "app_update_check", {{"server", "https://u.invalid"}, {"slug", "v"}}),
                               invoke_line(2, "app_update_check",
                                           {{"server", "https://u.invalid"}, {"slug", "v"}, {"timeoutMs", nullptr}})});
  for (int id : {1, 2}) {
    auto a = run.answer(id);
    ASSERT_TRUE(a.has_value());
    if (!(*a)["ok"].get<bool>()) {
      EXPECT_EQ((*a)["error"].get<std::string>().find("timeoutMs"), std::string::npos);
    }
  }
}

// The listener is registered first so that the status event has someone to name. The calibrate
// calls 2, 3 and 5 answer a running count of 1, 2 and 3, and the start sent between them as call 4
// must not reset it. The `waitFor` line holds back call 6 until the status event has gone out,
// which makes that last answer predictable where the answer to call 4 is not.
TEST(HeadlessAirPods, CalibrateCountsAndStartReportsUnavailable) {
  DriverHome home;
  auto run = run_driver(home, {invoke_line(1, "plugin:event|listen", {{"event", "airpods-head-status"}, {"handler", 4}}),
                               invoke_line(2, "airpods_head_calibrate"), invoke_line(3, "airpods_head_calibrate"),
                               invoke_line(4, "airpods_head_start"), invoke_line(5, "airpods_head_calibrate"),
                               Json{{"waitFor", {{"event", "airpods-head-status"}}}},
                               invoke_line(6, "airpods_head_start")});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.answer(2)->at("result"), 1);
  EXPECT_EQ(run.answer(3)->at("result"), 2);
  EXPECT_EQ(run.answer(5)->at("result"), 3);

  // The two states a start may answer. They differ in `authorized` and `message`: the initial one
  // has true and null, the stored one false and a text saying that only macOS is supported.
  const Json unsupported = Json::parse(R"({"available":false,"connected":false,"authorized":false,"message":"仅 macOS 支持"})");
  const Json initial = Json::parse(R"({"available":false,"connected":false,"authorized":true,"message":null})");
  auto first = run.answer(4)->at("result");
  // Call 4 races with the source thread it starts: it may be answered before or after that thread
  // has stored its status, so either state is right. Insisting on one of them would make the test
  // fail now and then.
  EXPECT_TRUE(first == unsupported || first == initial) << first;
  // Once the status has been sent, a start answers the stored one.
  EXPECT_EQ(run.answer(6)->at("result"), unsupported);

  auto events = run.events("airpods-head-status");
  // Two starts were sent, calls 4 and 6, but a second start must neither run another source nor
  // repeat the status.
  ASSERT_EQ(events.size(), 1u) << "one source thread, one status";
  EXPECT_EQ(events[0]["payload"], unsupported);
  // The handler number is the one given to the listen call, so this shows the event was addressed
  // to that registration.
  EXPECT_EQ(events[0]["listeners"][0]["handler"], 4);
  EXPECT_TRUE(run.events("airpods-head-pose").empty());
  // Keys in their documented order, message always present.
  for (const auto& line : run.raw) {
    // Key order is checked on the raw line, where it stands as printed. The matched text stops
    // right after `"authorized":` because that value depends on the race described above.
    if (line.find("\"answer\":{\"id\":4") != std::string::npos) {
      EXPECT_NE(line.find(R"({"available":false,"connected":false,"authorized":)"), std::string::npos) << line;
    }
  }
}

// Each disconnect both sends a status event and answers with the status. A page must see the event
// first, so the test compares the positions of the two lines in the output, once for each device
// kind.
TEST(HeadlessOrdering, StatusEventArrivesBeforeTheDisconnectAnswer) {
  DriverHome home;
  auto run = run_driver(home, {invoke_line(1, "plugin:event|listen", {{"event", "zuzu-imu-status"}, {"handler", 2}}),
                               invoke_line(2, "disconnect_zuzu_imu_device"),
                               invoke_line(3, "plugin:event|listen", {{"event", "thorax-imu-status"}, {"handler", 3}}),
                               invoke_line(4, "disconnect_thorax_imu_device")});
  // Each pair joins an event name to the id of the disconnect call that causes it: call 2 for the
  // zuzu status and call 4 for the thorax one. Ids 1 and 3 are the listen calls.
  for (auto [event, id] : {std::pair{"zuzu-imu-status", 2}, std::pair{"thorax-imu-status", 4}}) {
    auto e = run.index_of([&](const Json& l) { return l.contains("event") && l["event"]["name"] == event; });
    auto a = run.index_of([&](const Json& l) { return l.contains("answer") && l["answer"]["id"] == id; });
    // `index_of` returns `lines.size()` when nothing matches. These two assertions are therefore
    // the "was it found" checks, and they must come before `lines[e]` and `lines[a]` are read.
    ASSERT_LT(e, run.lines.size()) << event;
    ASSERT_LT(a, run.lines.size());
    EXPECT_LT(e, a) << event;
    // The event and the answer must carry the same status object, so a page that uses either of
    // them ends up in the same state.
    EXPECT_EQ(run.lines[e]["event"]["payload"], run.lines[a]["answer"]["result"]);
    EXPECT_EQ(run.lines[a]["answer"]["result"]["connected"], false);
  }
}

// `refused` means refused by the access list, not merely failed. A granted call may still fail for
// its own reasons, as `plugin:store|get` may with rid 99 when no store was loaded. The table
// varies one thing at a time: the command, the case of its letters, the window label and the
// origin.
TEST(HeadlessAcl, HostCommandsOnlyAsGranted) {
  // A folder outside the data folder that nothing else on the machine uses.
  DriverHome outside;
  // The path lies in a second temporary home, not in the one the driver is given. The mkdir and
  // remove cases name it, and its absence at the end shows that the refused mkdir did not run.
  const std::string stray = (outside.dir() / "stray").string();
  struct Case {
    std::string cmd;
    Json args;
    std::string window;
    std::string origin;
    bool refused;
  } cases[] = {
      {"plugin:store|get", {{"rid", 99}, {"key", "k"}}, "main", "app", false},
      {"plugin:event|listen", {{"event", "zuzu-imu-pose"}, {"handler", 1}}, "main", "app", false},
      {"plugin:dialog|save", {{"options", Json::object()}}, "main", "app", false},
      {"plugin:fs|open", Json::object(), "main", "app", false},
      {"plugin:fs|write", Json::object(), "main", "app", false},
      {"plugin:app|version", Json::object(), "main", "app", false},
      {"plugin:image|from_path", {{"path", "/etc/passwd"}}, "main", "app", false},
      {"plugin:dialog|message", Json::object(), "main", "app", true},
      {"plugin:fs|read_dir", {{"path", "/"}}, "main", "app", true},
      {"plugin:fs|exists", {{"path", "/"}}, "main", "app", true},
      {"plugin:fs|mkdir", {{"path", stray}}, "main", "app", true},
      {"plugin:fs|remove", {{"path", stray}}, "main", "app", true},
      {"plugin:window|close", Json::object(), "main", "app", true},
      {"plugin:webview|create_webview", Json::object(), "main", "app", true},
      {"plugin:updater|check", Json::object(), "main", "app", true},
      {"plugin:updater|download_and_install", Json::object(), "main", "app", true},
      {"plugin:Store|get", {{"rid", 1}, {"key", "k"}}, "main", "app", true},
      {"plugin:store|Get", {{"rid", 1}, {"key", "k"}}, "main", "app", true},
      {"plugin:store|get", {{"rid", 1}, {"key", "k"}}, "settings", "app", true},
      {"plugin:store|get", {{"rid", 1}, {"key", "k"}}, "Main", "app", true},
      {"plugin:store|get", {{"rid", 1}, {"key", "k"}}, "main", "https://example.com", true},
      {"zuzu_imu_status", Json::object(), "main", "https://example.com", true},
      {"airpods_head_calibrate", Json::object(), "main", "http://localhost:5173", true},
      {"zuzu_imu_status", Json::object(), "main", "app", false},
  };
  DriverHome home;
  std::vector<Json> input;
  std::uint64_t id = 1;
  // The window and origin are passed explicitly, in place of the "main" and "app" that
  // `invoke_line` fills in by default, because they are what many of these cases are about.
  for (const auto& c : cases) input.push_back(invoke_line(id++, c.cmd, c.args, c.window, c.origin));
  auto run = run_driver(home, input);
  id = 1;
  for (const auto& c : cases) {
    auto a = run.answer(id++);
    ASSERT_TRUE(a.has_value()) << c.cmd;
    // Counts as refused only when the call failed and its error is exactly this sentence, for
    // example "Command plugin:fs|mkdir not allowed by ACL". Any other failure leaves `refused`
    // false, which is what the granted rows expect.
    bool refused = !(*a)["ok"].get<bool>() && (*a)["error"] == "Command " + c.cmd + " not allowed by ACL";
    EXPECT_EQ(refused, c.refused) << c.cmd << " from " << c.window << " at " << c.origin << ": " << a->dump();
  }
  // The unused host commands touch no file: nothing was created outside the data folder.
  EXPECT_FALSE(fs::exists(stray));
}

// Own commands belong to the application's window: from any other label they
// are refused with the access-list text, even with the application's origin,
// and the saved sessions survive a restore sent from there.
TEST(HeadlessAcl, OwnCommandsFromAForeignWindowAreRefused) {
  DriverHome home;
  // Call 1 comes from the application's own window and stores the samples [1,2]. They are what the
  // final read looks for after the foreign calls have been sent.
  std::vector<Json> input = {
      invoke_line(1, "save_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", {1, 2}}})};
  const auto commands = own_commands();
  // The list holds a save of this same p1/s1 with an empty array and a discard of it, so a foreign
  // call that got through would alter what call 2 reads. Ids from 100 up keep these calls apart
  // from calls 1 and 2.
  for (std::size_t i = 0; i < commands.size(); ++i)
    input.push_back(invoke_line(100 + i, commands[i].first, commands[i].second, "other"));
  input.push_back(invoke_line(2, "read_zuzu_raw_session", {{"accountId", "p1"}, {"sessionId", "s1"}}));
  auto run = run_driver(home, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto a = run.answer(100 + i);
    ASSERT_TRUE(a.has_value()) << commands[i].first;
    EXPECT_EQ((*a)["ok"], false) << commands[i].first;
    EXPECT_EQ((*a)["error"], "Command " + commands[i].first + " not allowed by ACL");
  }
  auto read = run.answer(2);
  ASSERT_TRUE(read.has_value());
  // Still the samples of call 1: neither the foreign save nor the foreign discard took effect.
  EXPECT_EQ((*read)["result"], Json::parse("[1,2]"));
}

TEST(HeadlessAcl, EveryGrantedHostCommandAnswersWithoutTouchingFiles) {
  DriverHome home;
  // The names come from the application's own configuration, so a command granted there later is
  // tested without a change here. A key that is granted but has no handler behind it shows up as a
  // "not found" error.
  const auto& keys = config::main_capability_keys();
  std::vector<Json> input;
  // Arguments that would name files, where a command takes any.
  Json args = {{"path", (home.dir() / "probe").string()}, {"paths", {(home.dir() / "probe").string()}}};
  // Every command gets the same arguments, whether it takes a path or not. Errors about them are
  // fine; the checks below look for "not found", for a refusal and for files left behind.
  for (std::size_t i = 0; i < keys.size(); ++i) input.push_back(invoke_line(i + 1, keys[i], args));
  auto run = run_driver(home, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto a = run.answer(i + 1);
    ASSERT_TRUE(a.has_value()) << keys[i];
    if (!(*a)["ok"].get<bool>()) {
      // `dump()` works whatever JSON type the error has, where `get<std::string>()` would throw on
      // anything but a string. It leaves Chinese text unescaped by default, so the search below
      // still matches.
      auto error = (*a)["error"].dump();
      EXPECT_EQ(error.find("未找到命令"), std::string::npos) << keys[i];
      EXPECT_EQ(error.find("not allowed by ACL"), std::string::npos) << keys[i];
    }
  }
  EXPECT_FALSE(fs::exists(home.dir() / "probe"));
  // The data folder holds its lock only: the store, the one that writes
  // files there, was given no plain name.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home.data())) names.push_back(e.path().filename().string());
  // The whole list is compared, so one additional file or folder of any name fails the test, as
  // does a missing lock.
  EXPECT_EQ(names, std::vector<std::string>{"velmora.lock"});
}

// The window is maximized when its outer width or its outer height exceeds the monitor's; an equal
// size fits. At 1280x800, a window of 1280x800 stays and 1281x800 is maximized. On 1280x720,
// 1000x721 is maximized too, because one side over is enough. When there is no monitor, a size
// cannot be read or the maximize fails, the start goes on and prints no "window" line.
TEST(HeadlessWindow, FitsTheMainWindowToItsMonitor) {
  struct Case {
    std::vector<std::string> args;
    bool maximized;
  } cases[] = {
      {{"--monitor", "1280x800", "--outer-size", "1280x800"}, false},
      {{"--monitor", "1280x800", "--outer-size", "1281x800"}, true},
      {{"--monitor", "1280x800", "--outer-size", "1280x801"}, true},
      {{"--monitor", "1920x1040", "--outer-size", "1280x800"}, false},
      {{"--monitor", "1280x720", "--outer-size", "1000x721"}, true},
      {{"--monitor", "none", "--outer-size", "5000x5000"}, false},
      {{"--monitor", "fail", "--outer-size", "5000x5000"}, false},
      {{"--monitor", "1280x800", "--outer-size", "fail"}, false},
      {{"--monitor", "1280x800", "--outer-size", "1300x900", "--maximize-fails"}, false},
  };
  for (const auto& c : cases) {
    DriverHome home;
    auto run = run_driver(home, {invoke_line(1, "zuzu_imu_status")}, c.args);
    // The joined options serve only to tell the cases apart in failure messages.
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    EXPECT_EQ(run.exit_code, 0) << args << run.err;
    EXPECT_TRUE(run.has("ready")) << args;
    EXPECT_TRUE(run.answer(1).has_value()) << args;
    // The driver's "window" line is the sign that the window was maximized, so its presence must
    // match the expected flag in both directions.
    EXPECT_EQ(run.has("window"), c.maximized) << args;
    // The fit is part of start-up: it comes before "ready".
    if (c.maximized) {
      // Both lines are known to exist at this point if the checks above passed. Without a "ready"
      // line `index_of` would return the line count, and this comparison alone would not notice.
      EXPECT_LT(run.index_of([](const Json& l) { return l.contains("window"); }),
                run.index_of([](const Json& l) { return l.contains("ready"); }));
    }
  }
}

// Three processes run one after another over the same home. The first writes, the second reads it
// back, and the third meets a file cut off in the middle.
TEST(HeadlessStore, SurvivesARestartAndRefusesACorruptFile) {
  DriverHome home;
  auto first = run_driver(home, {invoke_line(1, "plugin:store|load", {{"path", "velmora-data.json"}}),
                                 invoke_line(2, "plugin:store|set", {{"rid", 1}, {"key", "primary"}, {"value", {{"v", 1}}}}),
                                 Json{{"close", true}}});
  // The input is written before any answer is seen, so the later lines have to assume the store
  // gets rid 1. This checks that assumption.
  ASSERT_EQ(first.answer(1)->at("result"), 1);
  struct stat st {};
  ASSERT_EQ(::stat(home.data().c_str(), &st), 0);
  // The mask keeps the nine permission bits and drops the file type. The data folder must be open
  // to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Saved at exit without an explicit save; read back by a new process.
  auto second = run_driver(home, {invoke_line(1, "plugin:store|load", {{"path", "velmora-data.json"}}),
                                  invoke_line(2, "plugin:store|get", {{"rid", 1}, {"key", "primary"}})});
  // For a key that is present, `get` answers an array of the value and true, not the bare value.
  EXPECT_EQ(second.answer(2)->at("result"), Json::parse(R"([{"v":1},true])"));

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the third process starts.
  std::ofstream(home.data() / "velmora-data.json", std::ios::trunc) << "{\"primary\": ";
  auto third = run_driver(home, {invoke_line(1, "plugin:store|load", {{"path", "velmora-data.json"}}),
                                 invoke_line(2, "plugin:store|set", {{"rid", 1}, {"key", "x"}, {"value", 1}})});
  // The load fails, so no store stands behind rid 1 and the set after it fails as well. The file
  // must then keep its damaged bytes: a save of an empty or new store at exit would destroy what
  // could still be recovered by hand.
  EXPECT_FALSE(third.answer(1)->at("ok").get<bool>());
  EXPECT_FALSE(third.answer(2)->at("ok").get<bool>());
  EXPECT_EQ(read_file(home.data() / "velmora-data.json"), "{\"primary\": ");
}

// A path becomes usable once the user has picked it. Call 1 writes before any dialog and is
// refused; call 2 picks the path through a save dialog; call 3 is the same write as call 1 and now
// succeeds. The order of the lines is what the test is about.
TEST(HeadlessFiles, DialogPickedPathsOnly) {
  DriverHome home;
  auto target = (home.dir() / "report.pdf").string();
  auto elsewhere = (home.dir() / "elsewhere.txt").string();
  auto run = run_driver(home, {invoke_line(1, "plugin:fs|write_file", {{"path", target}, {"data", {{"base64", "JVBERg=="}}}}),
                               Json{{"dialog", {{"answer", target}}}},
                               invoke_line(2, "plugin:dialog|save", {{"options", {{"defaultPath", "report.pdf"}}}}),
                               invoke_line(3, "plugin:fs|write_file", {{"path", target}, {"data", {{"base64", "JVBERg=="}}}}),
                               invoke_line(4, "plugin:fs|write_text_file", {{"path", elsewhere}, {"contents", "x"}}),
                               invoke_line(5, "plugin:dialog|open", {{"options", Json::object()}}),
                               invoke_line(6, "plugin:fs|read_text_file", {{"path", target}})});
  EXPECT_EQ(run.answer(1)->at("error"), "不允许访问该路径：" + target);
  EXPECT_EQ(run.answer(2)->at("result"), target);
  EXPECT_TRUE(run.answer(3)->at("ok").get<bool>());
  // `elsewhere` lies in the same folder as the picked file. The grant covers the one path, not its
  // folder.
  EXPECT_FALSE(run.answer(4)->at("ok").get<bool>());
  EXPECT_EQ(run.answer(5)->at("result"), nullptr);  // no scripted answer: cancelled
  EXPECT_EQ(run.answer(6)->at("result"), "%PDF");
  EXPECT_EQ(read_file(target), "%PDF");
  EXPECT_FALSE(fs::exists(elsewhere));
}

// A file the user picked to open is never written: not by the file
// component, not by the full backup's export.
TEST(HeadlessFiles, AnOpenDialogsPickIsNotWritten) {
  DriverHome home;
  auto chosen = (home.dir() / "backup.json").string();
  std::ofstream(chosen) << "原有内容";
  // A complete set of arguments, so that the refusal can be pinned to the path and not to a
  // missing key.
  const Json backup_args = {{"path", chosen},
                            {"head", "{\n  \"schema\": \"velmora-backup-v2\"\n}"},
                            {"participantCount", 0},
                            {"sessionCount", 0},
                            {"accountIds", Json::array()},
                            {"thoraxSessions", Json::array()}};
  // The dialog answer must come before the open call that uses it. The write calls 2 and 3 come
  // after the pick, when the path is already known to the application, and the read in call 4
  // shows that the same pick does allow reading.
  auto run = run_driver(home, {Json{{"dialog", {{"answer", chosen}}}},
                               invoke_line(1, "plugin:dialog|open", {{"options", Json::object()}}),
                               invoke_line(2, "write_full_backup", backup_args),
                               invoke_line(3, "plugin:fs|write_text_file", {{"path", chosen}, {"contents", "x"}}),
                               invoke_line(4, "read_full_backup", {{"path", chosen}})});
  EXPECT_EQ(run.answer(1)->at("result"), chosen);
  // Both writes get the same error as a path that was never picked, although this one was: how a
  // path was picked decides what may be done with it.
  EXPECT_EQ(run.answer(2)->at("error"), "不允许访问该路径：" + chosen);
  EXPECT_EQ(run.answer(3)->at("error"), "不允许访问该路径：" + chosen);
  // Reading it is what the open dialog was for.
  EXPECT_TRUE(run.answer(4)->at("ok").get<bool>());
  EXPECT_EQ(read_file(chosen), "原有内容");
  // No staged copy of the refused export beside it.
  for (const auto& name : velmora::testing::names_in(home.dir())) EXPECT_FALSE(name.starts_with("backup.json.")) << name;
}

TEST(HeadlessDriver, BadInputLinesAndOptions) {
  DriverHome home;
  // The first line is valid JSON but a string, the second an object with an unknown member.
  // Neither ends the driver: the call after them is answered and the exit code stays 0.
  auto run = run_driver(home, {Json("not an object"), Json{{"unknown", 1}}, invoke_line(1, "zuzu_imu_status")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.has("error"));
  EXPECT_TRUE(run.answer(1).has_value());
  // Wrong options, unlike wrong input lines, do end the driver, with code 2. That code cannot be
  // confused with the 127 that the child in `run_driver_text` returns when the program cannot be
  // started.
  EXPECT_EQ(run_driver(home, {}, {"--no-such-option"}).exit_code, 2);
  EXPECT_EQ(run_driver(home, {}, {"--monitor", "wide"}).exit_code, 2);
}

// Standard output on a full disk: the driver's first line ("ready") cannot
// be written, so it ends at once with a non-zero code and a line on standard
// error, and none of the calls waiting on its input runs.
TEST(HeadlessDriver, StandardOutputOnAFullDiskEndsTheDriverWithAnError) {
  // Every write to `/dev/full` fails with "no space left on device", which stands in for a full
  // disk. Systems without the device skip the test.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  DriverHome home;
  const fs::path input = home.dir() / "input.jsonl", errors = home.dir() / "stderr.txt";
  {
    // The inner block closes the stream, so the input is complete on disk before the child opens
    // it.
    std::ofstream in(input);
    for (const auto& l : {invoke_line(1, "plugin:store|load", {{"path", "velmora-data.json"}}),
                          invoke_line(2, "plugin:store|set", {{"rid", 1}, {"key", "k"}, {"value", 1}}),
                          invoke_line(3, "save_zuzu_raw_session",
                                      {{"accountId", "p1"}, {"sessionId", "s1"}, {"samples", Json::array()}})})
      in << l.dump() << "\n";
  }
  // `run_driver` always connects standard output to a pipe, so this test forks and sets up the
  // three descriptors itself. Input and standard error are plain files, which leaves the parent
  // nothing to feed or drain while it waits.
  pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY), out = ::open("/dev/full", O_WRONLY),
              err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Code 126 marks a failure to set up the files and 127 a failed exec. Both differ from the 74
    // expected below, so a broken test setup cannot pass as the driver's own error.
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("XDG_DATA_HOME", (home.dir() / "data").c_str(), 1);
    ::setenv("HOME", (home.dir() / "home").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.dir() / "cache").c_str(), 1);
    ::execl(VELMORA_HEADLESS_PATH, VELMORA_HEADLESS_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // An end by signal, such as SIGPIPE or a crash, fails here; the driver has to leave by its own
  // exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 74);
  // The file is compared whole, so nothing else may be printed on standard error, and the message
  // appears once.
  EXPECT_EQ(read_file(errors), "无法写入标准输出，驱动程序结束：磁盘空间不足：No space left on device (os error 28)\n");
  // The input holds a store change and a raw session save. Neither the store file nor the raw
  // folder exists, so those calls had no effect, and no save at exit made up for them.
  EXPECT_FALSE(fs::exists(home.data() / "velmora-data.json"));
  EXPECT_FALSE(fs::exists(home.data() / "zuzu-raw"));
}

// The modification time and identity of a file, for "was it written".
std::string file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  // The inode changes when a new file is moved into place, the time when the same file is written
  // again, so either way of writing gives a new stamp. The parts are only compared for equality,
  // so the nanoseconds need no padding. A real stamp contains "@" and so never equals "missing".
  return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

TEST(HeadlessStore, StartAndCloseWithoutAChangeLeaveTheFileAlone) {
  DriverHome home;
  const auto file = home.data() / "velmora-data.json";
  // The same load line opens all three runs. Each is a new process, so the store gets rid 1 each
  // time.
  const Json load = invoke_line(1, "plugin:store|load", {{"path", "velmora-data.json"}});
  auto first = run_driver(home, {load, invoke_line(2, "plugin:store|set", {{"rid", 1}, {"key", "k"}, {"value", {{"v", 1}}}})});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string written = file_stamp(file);
  // Without this check, a file that was never written would compare equal as "missing" in both
  // runs, and the test would pass for the wrong reason.
  ASSERT_NE(written, "missing");
  // A start that reads and sets what is there already, and a close.
  auto second = run_driver(home, {load, invoke_line(2, "plugin:store|get", {{"rid", 1}, {"key", "k"}}),
                                  invoke_line(3, "plugin:store|set", {{"rid", 1}, {"key", "k"}, {"value", {{"v", 1}}}}),
                                  invoke_line(4, "plugin:store|save", {{"rid", 1}})});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.answer(2)->at("result"), Json::parse(R"([{"v":1},true])"));
  EXPECT_TRUE(second.answer(4)->at("ok").get<bool>());
  // The second run sets an equal value, asks for a save and then exits. None of the three may
  // write the file, so the comparison must be on the value and not on whether `set` was called.
  EXPECT_EQ(file_stamp(file), written);
  // A change is written.
  auto third = run_driver(home, {load, invoke_line(2, "plugin:store|set", {{"rid", 1}, {"key", "k"}, {"value", 2}})});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  // The counterpart: with a value that differs, and no explicit save, the exit alone must write.
  // This also shows that the stamp does move when the file is written.
  EXPECT_NE(file_stamp(file), written);
  EXPECT_EQ(Json::parse(read_file(file)), Json::parse(R"({"k":2})"));
}

TEST(HeadlessStore, FailedSaveAtExitIsOneLineOnStandardError) {
  DriverHome home;
  // A folder where the staged file would go makes the write fail.
  fs::create_directories(home.data() / "velmora-data.json.staged" / "x");
  auto run = run_driver(home, {invoke_line(1, "plugin:store|load", {{"path", "velmora-data.json"}}),
                               invoke_line(2, "plugin:store|set", {{"rid", 1}, {"key", "k"}, {"value", 1}})});
  // A failed save at exit does not change the exit code; the line on standard error is the only
  // sign of it.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string line = "无法保存存储文件：是文件夹，不是文件：Is a directory (os error 21)\n";
  // The text is searched for and not compared whole, so other output on standard error is allowed.
  // The trailing newline in `line` makes sure the message ends there.
  EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
}

// What a store save cut short left at a store file's staged name goes at
// the next start and at the store's load by one rule: a regular file goes;
// a link or a folder there is no save's, and stays (nor is what a link
// points to touched).
TEST(HeadlessStart, AStoreSavesStagedLeftoversGoByOneRule) {
  // `goes` says whether the start removes the item, and `saved_over` whether the save of a loaded
  // store replaces it. The two differ for a link: the start leaves it alone, but a save of that
  // store puts its own file through the staged name and the link is gone afterwards. The lambdas
  // capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& outside);
    bool goes;
    bool saved_over;  // a loaded store's save at the end clears it (a folder fails that save)
  } cases[] = {
      {"a regular file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "{\"half\":"; }, true, true},
      {"a link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }, false, true},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directories(at / "x"); }, false, false},
  };
  for (const auto& c : cases) {
    for (bool load : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (load ? ", then loaded" : ", at the start"));
      DriverHome home;
      fs::create_directories(home.data());
      const fs::path outside = home.dir() / "outside.json";
      std::ofstream(outside) << "keep";
      // The first name belongs to the store that is loaded in half of the runs, the second to a
      // store that never is. The second therefore shows the rule at the start alone, with no save
      // mixed in.
      const std::vector<fs::path> staged{home.data() / "velmora-data.json.staged", home.data() / "other.json.staged"};
      for (const auto& at : staged) c.make(at, outside);
      std::vector<Json> input;
      // Without the load the input is empty, and the driver only starts and ends.
      if (load) input.push_back(invoke_line(1, "plugin:store|load", {{"path", "velmora-data.json"}}));
      auto run = run_driver(home, input);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      // `symlink_status` looks at the name itself, where a plain `exists` would follow a link. A
      // link stays without a load, as !false && !(false && true) is true, and is gone with one, as
      // !(true && true) is false. A folder stays in both runs, because `saved_over` is false for
      // it.
      EXPECT_EQ(fs::exists(fs::symlink_status(staged[0])), !c.goes && !(load && c.saved_over));
      EXPECT_EQ(fs::exists(fs::symlink_status(staged[1])), !c.goes);
      // The link points here. The contents must survive both the clean-up at the start and a save
      // over the link, so neither may write through it.
      EXPECT_EQ(read_file(outside), "keep");
    }
  }
}

// A start over folders an earlier version left at 0755 / 0644: the
// application's own folders and files end at 0700 / 0600, and nothing
// outside them changes, even through a link.
TEST(HeadlessStart, NarrowsItsOwnFoldersAndNothingElse) {
  DriverHome home;
  // The application's own folder within the cache home. Its parent `cache` is shared with other
  // programs, as `data` is, and the test expects both parents to keep their modes.
  const fs::path cache = home.dir() / "cache" / "com.korvane.velmora";
  const fs::path outside = home.dir() / "outside";
  const fs::path sibling = home.dir() / "data" / "other-app";
  for (const fs::path& dir : {home.data() / "zuzu-raw" / "p", home.data() / "thorax-raw" / "p",
                              home.data() / "webview" / "storage", home.data() / "logs", cache / "webview", outside,
                              sibling})
    fs::create_directories(dir);
  const std::vector<fs::path> own_files = {home.data() / "velmora-data.json", home.data() / "zuzu-raw" / "p" / "s.json",
                                           home.data() / "thorax-raw" / "p" / "s.json",
                                           home.data() / "webview" / "storage" / "db",
                                           home.data() / "logs" / "update.log", cache / "webview" / "entry"};
  const std::vector<fs::path> other_files = {outside / "keep.txt", sibling / "keep.txt"};
  for (const auto& f : own_files) std::ofstream(f) << (f.filename() == "velmora-data.json" ? "{}" : "[]");
  for (const auto& f : other_files) std::ofstream(f) << "x";
  // One link to a folder and one to a file, both inside the application's own tree. A walk that
  // followed them, or a chmod on their names, would change `outside`.
  fs::create_directory_symlink(outside, home.data() / "webview" / "linked");
  fs::create_symlink(outside / "keep.txt", home.data() / "logs" / "linked.log");
  // The list is filled by walking the trees after they are built, so folders in between, such as
  // `webview/storage`, are included. Links are left out because `is_directory` follows them; the
  // iterator itself does not descend into linked folders by default.
  std::vector<fs::path> own_dirs = {home.data(), cache};
  for (const auto& root : {home.data(), cache})
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_directory() && !e.is_symlink()) own_dirs.push_back(e.path());
  // The modes are set explicitly, since those given at creation depend on the umask of whoever
  // runs the tests.
  for (const auto& d : own_dirs) ::chmod(d.c_str(), 0755);
  for (const auto& f : own_files) ::chmod(f.c_str(), 0644);
  for (const fs::path& p : {outside, sibling, home.dir() / "data", home.dir() / "cache"}) ::chmod(p.c_str(), 0755);
  for (const auto& f : other_files) ::chmod(f.c_str(), 0644);

  // The input is empty, so whatever changes here is done by start-up and shutdown, not by a call.
  auto run = run_driver(home, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // `lstat` reads a name's own mode and does not follow a link. The mask 07777 also keeps the
  // set-id and sticky bits, so one of those left behind would fail the comparison. The value for a
  // failed call lies above that mask and cannot equal a real mode, so a vanished file fails both
  // kinds of check.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
  };
  for (const auto& d : own_dirs) EXPECT_EQ(mode(d), 0700u) << d;
  for (const auto& f : own_files) EXPECT_EQ(mode(f), 0600u) << f;
  for (const fs::path& p : {outside, sibling, home.dir() / "data", home.dir() / "cache"}) EXPECT_EQ(mode(p), 0755u) << p;
  for (const auto& f : other_files) EXPECT_EQ(mode(f), 0644u) << f;
}

// For a depth of 2 this gives "[[]]". The innermost array is empty, so the text is valid JSON
// whose only unusual trait is its depth.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Hostile lines, each answered with its error line and followed by a valid
// call that still works; nothing crashes and every output line is JSON. The
// error says why, and quotes only the start of the line, whatever its size.
TEST(HeadlessDriver, HostileLinesGetErrorLinesAndLaterCallsStillWork) {
  const std::string malformed = "输入行不是 JSON 对象：parse error at line 1, column ";
  const std::string too_deep = "syntax error while parsing value - nesting deeper than 512 levels";
  const std::string bad_id = "调用编号 id 无效：应为非负整数";
  const std::string bad_wait = "waitFor 的时限 timeoutMs 无效：应为 0 到 600000 之间的整数";
  const std::string bad_width = "显示器大小 无效：width 应为 0 到 4294967295 之间的整数";
  const std::string big(4 << 20, 'x');
  // Where the nesting limit is crossed in `{"invoke":{…,"args":{"v":[[[…`.
  auto deep_at = [](const std::string& head) { return std::to_string(head.size() + kJsonMaxDepth - 3 + 1) + ": "; };
  // Three objects are open where this head ends: the outer one, `invoke` and `args`. With the
  // limit of 512 named in the message, 509 arrays may follow and the 510th bracket is one too
  // many. Its column is the head's length plus 510, which is what `deep_at` works out as
  // `kJsonMaxDepth - 3 + 1`.
  const std::string head2 = R"({"invoke":{"id":2,"cmd":"airpods_head_calibrate","args":{"v":)";
  const std::string head3 = R"({"invoke":{"id":3,"cmd":"zuzu_imu_status","args":{"v":)";
  struct Case {
    std::string line;
    std::string error;  // the message, or its start when `cause` is set; empty: call 1 is answered
    std::string cause = "";
  } cases[] = {
      // Nesting: the deepest line allowed works; deeper is malformed, with
      // where and why, whatever the command, even one the access list
      // would refuse.
      {R"({"invoke":{"id":1,"cmd":"airpods_head_calibrate","args":{"v":)" + nested(kJsonMaxDepth - 3) + "}}}", ""},
      {head2 + nested(kJsonMaxDepth - 2) + "}}}", malformed + deep_at(head2) + too_deep},
      {head3 + nested(60000) + "}}}", malformed + deep_at(head3) + too_deep},
      {R"({"invoke":{"id":4,"cmd":"plugin:fs|remove","origin":"https://x.example","args":)" + nested(60000) + "}}",
       malformed, too_deep},
      {R"({"dialog":{"answer":)" + nested(100000) + "}}", malformed, too_deep},
      // Ids: only non-negative integers.
      {R"({"invoke":{"id":-1,"cmd":"airpods_head_calibrate"}})", bad_id},
      {R"({"invoke":{"cmd":"airpods_head_calibrate"}})", bad_id},
      {R"({"invoke":{"id":1.5,"cmd":"airpods_head_calibrate"}})", bad_id},
      {R"({"invoke":{"id":18446744073709551616,"cmd":"airpods_head_calibrate"}})", bad_id},
      {R"({"invoke":{"id":"7","cmd":"airpods_head_calibrate"}})", bad_id},
      // Other members of the wrong type.
      {R"({"invoke":{"id":8,"cmd":5}})", "命令名 cmd 无效：应为文字"},
      {R"({"invoke":{"id":9,"cmd":"airpods_head_calibrate","window":1}})", "窗口标签 window 无效：应为文字"},
      {R"({"invoke":{"id":12,"cmd":"airpods_head_calibrate","args":[1]}})", "调用参数 args 无效：应为 JSON 对象"},
      {R"({"invoke":{"id":13,"cmd":"airpods_head_calibrate","args":"{}"}})", "调用参数 args 无效：应为 JSON 对象"},
      {R"({"invoke":[1]})", "invoke 应为 JSON 对象"},
      {R"({"dialog":{"error":5}})", "对话框错误 error 无效：应为文字"},
      {R"(["invoke"])", "输入行不是 JSON 对象"},
      // A NUL after a complete line, and broken UTF-8.
      {std::string(R"({"invoke":{"id":10,"cmd":"airpods_head_calibrate"}})") + '\0' + R"({"x":1})",
       "输入行含有 NUL 字符"},
      {"{\"invoke\":{\"id\":11,\"cmd\":\"zuzu_\xff\xfe\"}}", malformed, "ill-formed UTF-8 byte"},
      // Megabytes in one line: the error stays short.
      {R"({"invoke":{"id":14,"cmd":")" + big + "\x01\"}}", malformed, "control character U+0001"},
      {"[\"" + big + "\"]", "输入行不是 JSON 对象"},
      {R"({"invoke":{"id":15,"cmd":"airpods_head_calibrate","args":)" + big + "}}", malformed, "invalid literal"},
      // Waits and sizes.
      {R"({"waitFor":{"event":"never","timeoutMs":1000000000000}})", bad_wait},
      {R"({"waitFor":{"event":"never","timeoutMs":-5}})", bad_wait},
      {R"({"waitFor":{"event":"never","timeoutMs":2.5}})", bad_wait},
      {R"({"waitFor":{"timeoutMs":5}})", "waitFor 的事件名 event 无效：应为文字"},
      {R"({"monitor":{"width":-1,"height":1040}})", bad_width},
      {R"({"monitor":{"width":4294967296,"height":1040}})", bad_width},
  };
  std::string text;
  std::vector<const Case*> refused;
  // The valid calls are numbered from 1000, clear of the ids inside the table, so an answer to one
  // of the bad lines cannot be taken for theirs.
  std::uint64_t next = 1000;
  for (const auto& c : cases) {
    text += c.line + "\n";
    // A valid call follows each table line directly, so a reader that lost its place after a bad
    // line would swallow or spoil the next one and be noticed.
    text += invoke_line(next++, "airpods_head_calibrate").dump() + "\n";
    // An empty `error` marks a line that must be accepted. The pointers refer to `cases`, which
    // outlives this list.
    if (!c.error.empty()) refused.push_back(&c);
  }
  DriverHome home;
  // The text goes in raw because `run_driver` builds its lines with `dump()`, which cannot produce
  // broken JSON or a bare NUL. Several lines are megabytes long, far more than a pipe holds; the
  // loop in `run_driver_text` reads output between writes, so neither side blocks the other for
  // good.
  auto run = run_driver_text(home, text);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<Json> errors;
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    // `run_driver_text` parses without exceptions and stores a discarded value for a line that is
    // not JSON. This check must come before `contains`, which would just answer false for such a
    // value and hide the bad line.
    ASSERT_FALSE(run.lines[i].is_discarded()) << run.raw[i].substr(0, 200);
    if (run.lines[i].contains("error")) {
      EXPECT_LT(run.raw[i].size(), 2048u) << run.raw[i].substr(0, 200);
      errors.push_back(run.lines[i]["error"]);
    }
  }
  // Errors and refused lines are paired by position below, which works only if each refused line
  // gives exactly one error and they come out in input order.
  ASSERT_EQ(errors.size(), refused.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const Case& c = *refused[i];
    SCOPED_TRACE(c.line.substr(0, 80));
    const std::string message = errors[i]["message"];
    // Without a `cause` the message is compared whole. With one, the start and the cause are
    // checked separately, because the column between them is not spelled out in the table.
    if (c.cause.empty()) {
      EXPECT_EQ(message, c.error);
    } else {
      EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
    // The start of the line and its length, never the whole of a long one.
    EXPECT_EQ(errors[i]["length"], c.line.size());
    const std::string quoted = errors[i]["line"];
    // The 3 is the size of "…" in UTF-8, which is added to a quote that was cut.
    EXPECT_LE(quoted.size(), kQuoteMaxBytes + 3);
    std::string shown = quoted;
    // Only a line longer than the limit is cut, and then the mark must be there. It is taken off
    // so that the rest can be compared with the start of the line.
    if (c.line.size() > kQuoteMaxBytes) {
      ASSERT_TRUE(shown.ends_with("…")) << shown;
      shown.resize(shown.size() - std::string("…").size());
    }
    // The line with broken UTF-8 is left out: its bytes cannot appear unchanged inside valid JSON,
    // so its quote is not a byte-for-byte prefix.
    if (c.line.find('\xff') == std::string::npos) {
      EXPECT_EQ(c.line.rfind(shown, 0), 0u) << shown;
    }
  }
  for (std::uint64_t id = 1000; id < next; ++id) {
    auto a = run.answer(id);
    ASSERT_TRUE(a.has_value()) << id;
    EXPECT_EQ((*a)["ok"], true) << id;
  }
  ASSERT_TRUE(run.answer(1).has_value());
  EXPECT_EQ((*run.answer(1))["ok"], true);
  // A refused line gets its error line and nothing more. An answer under the id it carries would
  // mean that the call ran, or was reported twice.
  for (std::uint64_t id : {2, 3, 4, 10, 11, 12, 13, 14, 15}) EXPECT_FALSE(run.answer(id).has_value()) << id;
}

// A burst of calls answered on the main thread and on worker threads at
// once: every line comes out whole, and every call is answered exactly once.
TEST(HeadlessDriver, BurstOfCallsGivesEveryAnswerOnceOnWholeLines) {
  const std::uint64_t calls = 3000;
  const char* commands[] = {"zuzu_imu_status", "airpods_head_calibrate", "thorax_imu_status", "plugin:app|version"};
  std::vector<Json> input;
  // The index `id % 4` takes the four commands in turn: id 1 is the calibrate, id 4 the zuzu
  // status, and each command is sent 750 times.
  for (std::uint64_t id = 1; id <= calls; ++id) input.push_back(invoke_line(id, commands[id % 4]));
  DriverHome home;
  auto run = run_driver(home, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::map<std::uint64_t, int> answered;
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    // Two answers mixed into one line would not parse, and arrive here as a discarded value.
    ASSERT_FALSE(run.lines[i].is_discarded()) << "torn line: " << run.raw[i];
    ASSERT_FALSE(run.lines[i].contains("error")) << run.raw[i];
    // Counts the answers for each id. `operator[]` starts a new id at 0, so the first answer makes
    // it 1 and a repeated one 2.
    if (run.lines[i].contains("answer")) ++answered[run.lines[i]["answer"]["id"].get<std::uint64_t>()];
  }
  // As many different ids as calls, together with a count of 1 for each, rules out both lost and
  // doubled answers. The order of the answers is left open, since they come from several threads.
  EXPECT_EQ(answered.size(), calls);
  for (const auto& [id, count] : answered) EXPECT_EQ(count, 1) << id;
}

}  // namespace
}  // namespace velmora::testing
