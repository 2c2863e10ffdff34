// The streamed full backup: the page's number forms, a disk that fills up
// in the middle of an export or a restore, and staged trees that other raw
// commands leave alone while they are held.
#include "raw/RawBackup.h"

#include "raw/PieceFile.h"

#include "FaultyFileSystem.h"
#include "RawMaps.h"
#include "RawFolderFixture.h"
#include "RawRestoreSteps.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <limits>

namespace velmora::raw {
namespace {

using namespace velmora::raw::testing;

TEST(JsNumber, WritesNumbersAsThePageDoes) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-12.5, "-12.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e300, "1e+300"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1760000000000.25, "1760000000000.25"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_number(c.value), c.text) << c.text;
}

TEST(JsJson, IndentsAndOrdersMembersAsThePageDoes) {
  auto value = OrderedJson::parse(R"({"b":[1,{}],"10":"\u0001\"é\n","a":[],"2":{"x":null}})");
  std::string out;
  append_js_json(out, value, 1);
  EXPECT_EQ(out,
            "{\n    \"2\": {\n      \"x\": null\n    },\n    \"10\": \"\\u0001\\\"é\\n\",\n"
            "    \"b\": [\n      1,\n      {}\n    ],\n    \"a\": []\n  }");
}

const char* kSample = R"({"timestampMs":1,"valid":true,"filteredAngles":{"yaw":0,"pitch":0,"roll":0}})";

struct BackupFixture : RawFolderFixture {

  // A backup file with `sessions` head sessions of `samples` samples each, and
  // one chest session (or an empty chest map).
  std::string backup_file(int sessions, int samples, bool chest_session = true) {
    std::string text = R"({"schema":"velmora-backup-v2","data":{},"rawSessions":{"p1":{)";
    for (int s = 0; s < sessions; ++s) {
      if (s) text += ',';
      text += "\"s" + std::to_string(s) + "\":[";
      for (int i = 0; i < samples; ++i) text += std::string(i ? "," : "") + kSample;
      text += ']';
    }
    text += R"(}},"thoraxRawSessions":)";
    text += chest_session ? R"({"p1":{"s0":[)" + std::string(kSample) + "]}}" : std::string("{}");
    text += R"(,"integrity":{}})";
    std::string path = tmp / "chosen.json";
    write_text(path, text);
    return path;
  }
  // A data folder of nothing but old head and chest roots, and their trees.
  std::pair<Tree, Tree> seed_old_roots() {
    std::filesystem::remove_all(data);
    seed_root(head, Json::parse(R"({"old":{"x":[1]}})"));
    seed_root(chest, Json::parse(R"({"old":{"y":[2]}})"));
    return {snapshot(head), snapshot(chest)};
  }
};

TEST_F(BackupFixture, ReadStagesEverySessionAndTheExchangeReplacesBothRoots) {
  seed_root(head, Json::parse(R"({"old":{"x":[1]}})"));
  auto read = read_backup(ctx, backup_file(3, 4));
  ASSERT_TRUE(read.json);
  EXPECT_FALSE(read.stage_error);
  ASSERT_EQ(read.head.participants.size(), 1u);
  EXPECT_EQ(read.head.participants[0].sessions.size(), 3u);
  EXPECT_EQ(read.head.participants[0].sessions[2].length, 4u);
  EXPECT_TRUE(read.head.participants[0].sessions[2].usable);
  // Another raw command meanwhile leaves the held trees alone.
  recover_raw_dirs(ctx);
  EXPECT_EQ(names_containing(data, ".restore-").size(), 2u);
  ASSERT_TRUE(restore_read(ctx, read, true));
  EXPECT_EQ(snapshot(head).count("old"), 0u);
  EXPECT_EQ(read_text(head + "/p1/s1.json"),
            R"([{"filteredAngles":{"pitch":0,"roll":0,"yaw":0},"timestampMs":1,"valid":true},)"
            R"({"filteredAngles":{"pitch":0,"roll":0,"yaw":0},"timestampMs":1,"valid":true},)"
            R"({"filteredAngles":{"pitch":0,"roll":0,"yaw":0},"timestampMs":1,"valid":true},)"
            R"({"filteredAngles":{"pitch":0,"roll":0,"yaw":0},"timestampMs":1,"valid":true}])");
  EXPECT_TRUE(std::filesystem::exists(chest + "/p1/s0.json"));
  EXPECT_TRUE(staged_names().empty());
}

TEST_F(BackupFixture, ADiskFullWhileStagingReplacesNothingAndLeavesNothing) {
  seed_root(head, Json::parse(R"({"old":{"x":[1]}})"));
  seed_root(chest, Json::parse(R"({"old":{"y":[2]}})"));
  const Tree before_head = snapshot(head), before_chest = snapshot(chest);
  fs.fail("write", "/p1/s2.json.staged", 1, ENOSPC);
  auto read = read_backup(ctx, backup_file(4, 2000));
  ASSERT_TRUE(read.json);
  // The outline is whole for the page's checks, which come first.
  EXPECT_EQ(read.head.participants[0].sessions.size(), 4u);
  ASSERT_TRUE(read.stage_error);
  EXPECT_EQ(read.stage_error->first, "无法写入颈部训练原始数据：磁盘空间不足：No space left on device (os error 28)");
  EXPECT_EQ(read.stage_error->second, "双设备原始数据恢复失败：无法写入颈部训练原始数据：磁盘空间不足：No space left on device (os error 28)");
  EXPECT_TRUE(staged_names().empty());  // freed at once
  auto swapped = restore_read(ctx, read, true);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), read.stage_error->second);
  EXPECT_EQ(snapshot(head), before_head);
  EXPECT_EQ(snapshot(chest), before_chest);
  EXPECT_TRUE(staged_names().empty());
}

// The exchange and the discard work in the data folder the read staged
// under, also when the folder resolves elsewhere by then (or not at all).
TEST_F(BackupFixture, TheExchangeAndTheDiscardUseTheFolderTheReadStagedUnder) {
  enum class Then { head_only, both, discard };
  for (Then then : {Then::head_only, Then::both, Then::discard}) {
    SCOPED_TRACE(static_cast<int>(then));
    const auto [before_head, before_chest] = seed_old_roots();
    const std::string folder = data;
    data = folder + "//";
    auto read = read_backup(ctx, backup_file(2, 3));
    ASSERT_TRUE(read.json);
    ASSERT_FALSE(read.stage_error);
    data = tmp / "moved";
    if (then == Then::discard) {
      discard_staged_raw_sessions(ctx, read);
      EXPECT_EQ(snapshot(head), before_head);
    } else {
      ASSERT_TRUE(restore_read(ctx, read, then == Then::both));
      EXPECT_TRUE(std::filesystem::exists(head + "/p1/s1.json"));
    }
    EXPECT_EQ(snapshot(chest) == before_chest, then != Then::both);
    data = folder;
    EXPECT_TRUE(staged_names().empty());
    EXPECT_FALSE(std::filesystem::exists(tmp / "moved"));
  }
}

// A failure while staging or exchanging is worded for the device whose tree
// failed, and names both devices only when the backup holds chest sessions:
// a head-only backup (its chest map empty) answers as a head-only restore.
TEST_F(BackupFixture, StagingFailuresNameTheDeviceTheyAreAbout) {
  const std::string full = "磁盘空间不足：No space left on device (os error 28)";
  const std::string both = "双设备原始数据恢复失败：";
  struct Case {
    const char* op;
    const char* path;
    bool chest_session;
    std::string text;
  } cases[] = {
      {"write", "zuzu-raw.restore-", false, "无法写入颈部训练原始数据：" + full},
      {"sync_dir", "zuzu-raw.restore-", false, "无法写入颈部训练原始数据：" + full},
      {"rename", "-> data/zuzu-raw$", false, "无法启用恢复后的原始数据：" + full},
      {"write", "zuzu-raw.restore-", true, both + "无法写入颈部训练原始数据：" + full},
      {"write", "thorax-raw.restore-", true, both + "无法写入胸口训练原始数据：" + full},
      {"sync_dir", "thorax-raw.restore-", true, both + "无法写入胸口训练原始数据：" + full},
      {"sync_dir", "=data", true, both + full},
      {"rename", "-> data/thorax-raw$", true, both + "无法启用恢复后的原始数据：" + full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + std::string(" ") + c.path + " " + c.text);
    const auto [before_head, before_chest] = seed_old_roots();
    const std::string path = backup_file(2, 3, c.chest_session);
    fs.clear();
    fs.fail(c.op, c.path, 1, ENOSPC);
    auto read = read_backup(ctx, path);
    ASSERT_TRUE(read.json);
    auto swapped = restore_read(ctx, read, true);
    EXPECT_TRUE(fs.injected());
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), c.text);
    EXPECT_EQ(snapshot(head), before_head);
    EXPECT_EQ(snapshot(chest), before_chest);
    fs.clear();
    recover_raw_dirs(ctx);
    EXPECT_TRUE(staged_names().empty());
  }
}

TEST_F(BackupFixture, ATruncatedFileStagesNothing) {
  std::string path = backup_file(2, 3);
  std::string text = read_text(path);
  write_text(path, text.substr(0, text.size() - 40));
  auto read = read_backup(ctx, path);
  EXPECT_FALSE(read.json);
  EXPECT_TRUE(read.uuid.empty());
  EXPECT_TRUE(staged_names().empty());
}

// What cannot be a backup is refused where its text shows it, the file read
// no further: a file of zeros (sparse: 4 GiB on disk cost
// nothing), a backup's start followed by zeros, a whole backup followed by
// zeros, text nested deeper than any backup (said so), and a byte that is
// not UTF-8 (said so).
TEST_F(BackupFixture, TextThatCannotBeABackupIsRefusedWhereItShowsIt) {
  constexpr std::uint64_t kHuge = std::uint64_t{4} << 30;
  const std::string deep(200'000, '[');
  struct Case {
    const char* name;
    std::string start;  // then zeros up to kHuge (none: the text alone)
    bool zeros;
    bool too_deep;
    const char* read_error;
  };
  const std::string backup = read_text(backup_file(2, 3));
  const Case cases[] = {
      {"zeros from the first byte", "", true, false, nullptr},
      {"zeros after a backup's first member", R"({"schema":"velmora-backup-v2","data":)", true, false, nullptr},
      {"zeros after a whole backup", backup, true, false, nullptr},
      {"nesting 200,000 deep", deep + std::string(200'000, ']'), false, true, nullptr},
      {"nesting 200,000 deep, then zeros", deep, true, true, nullptr},
      {"nesting deep inside a backup's document", R"({"schema":"velmora-backup-v2","data":)" + deep, true, true, nullptr},
      {"a byte that is not UTF-8, then zeros", "\xff", true, false, "无法读取文件：文件不是有效的 UTF-8 文本"},
  };
  const std::string path = tmp / "chosen.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(path, c.start);
    if (c.zeros) std::filesystem::resize_file(path, kHuge);
    const auto [before_head, before_chest] = seed_old_roots();
    fs.clear();
    std::uint64_t shown = 0;  // the most the progress ever said was read
    auto read = read_backup(ctx, path, [&](std::uint64_t done, std::uint64_t) { shown = std::max(shown, done); });
    if (c.read_error) {
      ASSERT_TRUE(read.read_error);
      EXPECT_EQ(*read.read_error, c.read_error);
    } else {
      EXPECT_FALSE(read.read_error);
    }
    EXPECT_FALSE(read.json);
    EXPECT_EQ(read.too_deep, c.too_deep);
    // The piece that shows it, not the 4 GiB.
    EXPECT_LE(fs.bytes_read, c.start.size() + kFlushBytes);
    EXPECT_LE(shown, fs.bytes_read);
    EXPECT_TRUE(read.uuid.empty());
    EXPECT_TRUE(staged_names().empty());
    EXPECT_EQ(fs.open_handles(), 0u);
    EXPECT_EQ(snapshot(head), before_head);
    EXPECT_EQ(snapshot(chest), before_chest);
  }
  std::filesystem::remove(path);
}

// A chosen name that is no regular file says what it is, in Chinese first,
// and nothing of it is read.
TEST_F(BackupFixture, AChosenNameThatIsNoRegularFileSaysWhatItIs) {
  // A socket's name must be short (whatever TMPDIR is): it lives in a folder
  // of its own right under /tmp.
  std::string sockets = "/tmp/velmora-sock-XXXXXX";
  ASSERT_NE(::mkdtemp(sockets.data()), nullptr);
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove_sockets{sockets};
  const std::string socket_path = sockets + "/s";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string fifo = tmp / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = tmp / "folder.json";
  std::filesystem::create_directory(folder);
  const std::string link = tmp / "zero.json";
  std::filesystem::create_symlink("/dev/zero", link);
  const std::string not_regular = "无法读取文件：不是普通文件（设备、管道或套接字）：";
  const struct {
    std::string path;
    std::string read_error;
  } cases[] = {
      {fifo, not_regular + "Invalid argument (os error 22)"},
      {"/dev/zero", not_regular + "Invalid argument (os error 22)"},
      {link, not_regular + "Invalid argument (os error 22)"},
      {socket_path, not_regular + "No such device or address (os error 6)"},
      {folder, "无法读取文件：是文件夹，不是文件：Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs.clear();
    auto read = read_backup(ctx, c.path);
    ASSERT_TRUE(read.read_error);
    EXPECT_EQ(*read.read_error, c.read_error);
    EXPECT_EQ(fs.bytes_read, 0u);
    EXPECT_EQ(fs.open_handles(), 0u);
    EXPECT_TRUE(staged_names().empty());
  }
  ::close(sock);
}

// A backup file that changes or fails under its reader: cut (shrunk after it
// was opened, before the first read or in the middle of the stream), a read
// error, a device that is gone, a file that cannot be opened or is no file.
// Each ends in a message, replaces nothing and leaves nothing staged.
TEST_F(BackupFixture, AFileThatFailsOrShrinksWhileItIsReadReplacesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> arrange;
    const char* read_error;  // nullptr: the text is not valid JSON
  };
  auto cut_before_read = [this](int nth, std::uintmax_t size) {
    return [this, nth, size](const std::string& path) {
      auto reads = std::make_shared<int>(0);
      fs.before_call = [=](const std::string& call) {
        if (call == "read chosen.json" && ++*reads == nth) std::filesystem::resize_file(path, size);
      };
    };
  };
  const Case cases[] = {
      {"cut to nothing right after it was opened", cut_before_read(1, 0), nullptr},
      {"cut in the middle of a session, between two reads", cut_before_read(2, (3u << 20) / 2), nullptr},
      {"a read error in the middle", [this](const std::string&) { fs.fail("read", "chosen.json", 2, EIO); },
       "无法读取文件：磁盘读写错误：Input/output error (os error 5)"},
      {"the device gone at the third read", [this](const std::string&) { fs.fail("read", "chosen.json", 3, ENXIO); },
       "无法读取文件：No such device or address (os error 6)"},
      {"a file that cannot be opened", [this](const std::string&) { fs.fail("open_file", "chosen.json", 1, EACCES); },
       "无法读取文件：没有访问权限：Permission denied (os error 13)"},
      {"a FIFO under the chosen name",
       [](const std::string& path) {
         std::filesystem::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "无法读取文件：不是普通文件（设备、管道或套接字）：Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.clear();
    fs.before_call = nullptr;
    const auto [before_head, before_chest] = seed_old_roots();
    const std::string path = backup_file(8, 5000);  // about 3 MB: a few pieces
    ASSERT_GT(std::filesystem::file_size(path), 5u << 19);
    c.arrange(path);
    auto read = read_backup(ctx, path);
    fs.before_call = nullptr;
    if (c.read_error) {
      ASSERT_TRUE(read.read_error);
      EXPECT_EQ(*read.read_error, c.read_error);
    } else {
      EXPECT_FALSE(read.read_error);
      EXPECT_FALSE(read.json);
    }
    EXPECT_TRUE(read.uuid.empty());
    EXPECT_TRUE(staged_names().empty());
    EXPECT_EQ(fs.open_handles(), 0u);
    EXPECT_FALSE(restore_read(ctx, read, true));
    EXPECT_EQ(snapshot(head), before_head);
    EXPECT_EQ(snapshot(chest), before_chest);
    std::filesystem::remove(path);
  }
}

// The text arrives in pieces of any size (a character, a value or a name
// split anywhere between two reads): the same document, outline and staged
// files as when it arrives at once, and the UTF-8 check sees every byte.
TEST_F(BackupFixture, PiecesOfAnySizeReadTheSame) {
  const std::string sample2 = R"({"timestampMs":2,"valid":false,"filteredAngles":{"yaw":1.5,"pitch":-2,"roll":1e-7}})";
  const std::string odd = R"({ "valid" : true, "timestampMs" : 3, "filteredAngles" : {"roll":0,"yaw":0,"pitch":0}, "note":"中文 😀 \"q\"" })";
  auto file = [&](const std::string& note) {
    return "\n {\"schema\" : \"velmora-backup-v2\", \"data\": {\"participants\": [{\"name\": \"" + note +
           "\"}]},\n  \"rawSessions\": {\"p1\": {\"s0\": [" + std::string(kSample) + ",\n " + sample2 + ", " + odd +
           "], \"s1\": []}, \"p\\u0032\": {\"s0\": [" + sample2 + "]}},\n \"thoraxRawSessions\" : {\"p1\": {\"s0\": [" +
           odd + "]}}, \"integrity\": {\"rawSessionCount\": 3}}\n";
  };
  struct Read {
    std::string data;
    Tree head, chest;
    std::vector<std::uint64_t> lengths;
  };
  auto read_with = [&](const std::string& text, std::size_t piece) {
    fs.read_limit = piece;
    std::filesystem::remove_all(data);
    write_text(tmp / "chosen.json", text);
    auto read = read_backup(ctx, tmp / "chosen.json");
    fs.read_limit = 0;
    Read out;
    if (read.read_error) out.data = *read.read_error;
    else if (!read.json) out.data = "not JSON";
    if (!out.data.empty()) return out;
    out.data = read.data.dump();
    for (const auto& p : read.head.participants)
      for (const auto& s : p.sessions) out.lengths.push_back(s.length);
    EXPECT_TRUE(restore_read(ctx, read, true));
    out.head = snapshot(head);
    out.chest = snapshot(chest);
    return out;
  };
  const std::string good = file("学员一 😀");
  const Read whole = read_with(good, 0);
  ASSERT_EQ(whole.lengths, (std::vector<std::uint64_t>{3, 0, 1}));
  ASSERT_EQ(whole.head.count("p1/s0.json") + whole.head.count("p1/s1.json") + whole.head.count("p2/s0.json"), 3u);
  ASSERT_EQ(Json::parse(whole.chest.at("p1/s0.json"))[0]["note"], "中文 😀 \"q\"");
  for (std::size_t piece : {1, 2, 3, 5, 7, 64}) {
    SCOPED_TRACE(piece);
    const Read got = read_with(good, piece);
    EXPECT_EQ(got.data, whole.data);
    EXPECT_EQ(got.lengths, whole.lengths);
    EXPECT_EQ(got.head, whole.head);
    EXPECT_EQ(got.chest, whole.chest);
    // A character cut short or a stray byte, wherever the pieces fall.
    for (const std::string bad : {"学\xE5\x91", "\x80", "\xF0\x9F\x98"})
      EXPECT_EQ(read_with(file(bad), piece).data, "无法读取文件：文件不是有效的 UTF-8 文本");
    EXPECT_EQ(read_with("\xEF\xBB\xBF" + good, piece).data, "not JSON");
    EXPECT_EQ(read_with(good.substr(0, good.size() - 3), piece).data, "not JSON");
    EXPECT_TRUE(staged_names().empty());
  }
  // A run of stray bytes longer than any piece.
  EXPECT_EQ(read_with(file(std::string(17u << 20, '\x80')), 0).data, "无法读取文件：文件不是有效的 UTF-8 文本");
}

// A value longer than the reader holds at once (the document of years of
// records, a member the reader does not know, a sample in another form) is
// read by the JSON reader as a stream, to its last byte and no further.
TEST_F(BackupFixture, ValuesLongerThanTheWindowAreReadAsAStream) {
  const std::string long_note(5u << 20, 'n');
  std::string numbers = "[";
  for (int i = 0; i < 700000; ++i) numbers += std::to_string(i) + ",";
  numbers += "0]";
  const std::string long_sample =
      R"({"timestampMs":7,"valid":true,"filteredAngles":{"yaw":0,"pitch":0,"roll":0},"blob":")" + long_note + "\"}";
  const std::string text = R"({"schema":"velmora-backup-v2","data":{"note":")" + long_note +
                           R"(","list":[1,2,3]},"extra":)" + numbers + R"(,"rawSessions":{"p1":{"s0":[)" + kSample +
                           "," + long_sample + "," + kSample + R"(],"s1":")" + long_note +
                           R"("}},"thoraxRawSessions":{"p1":{"s0":[)" + kSample + R"(]}},"integrity":{}})";
  write_text(tmp / "chosen.json", text);
  auto read = read_backup(ctx, tmp / "chosen.json");
  ASSERT_FALSE(read.read_error);
  ASSERT_TRUE(read.json);
  EXPECT_EQ(read.data["note"].get<std::string>().size(), long_note.size());
  EXPECT_EQ(read.data["list"], OrderedJson::parse("[1,2,3]"));
  ASSERT_EQ(read.head.participants.size(), 1u);
  ASSERT_EQ(read.head.participants[0].sessions.size(), 2u);
  EXPECT_EQ(read.head.participants[0].sessions[0].length, 3u);
  EXPECT_TRUE(read.head.participants[0].sessions[0].usable);
  EXPECT_FALSE(read.head.participants[0].sessions[1].array);
  ASSERT_FALSE(read.stage_error);
  ASSERT_TRUE(restore_read(ctx, read, true));
  auto session = Json::parse(read_text(head + "/p1/s0.json"));
  ASSERT_EQ(session.size(), 3u);
  EXPECT_EQ(session[1]["blob"].get<std::string>().size(), long_note.size());
  EXPECT_EQ(session[2], Json::parse(kSample));
}

TEST_F(BackupFixture, ADiskFullInTheMiddleOfAnExportLeavesNoFile) {
  for (int s = 0; s < 6; ++s) {
    std::string samples = "[";
    for (int i = 0; i < 3000; ++i) samples += std::string(i ? "," : "") + kSample;
    write_text(head + "/p1/s" + std::to_string(s) + ".json", samples + "]");
  }
  const std::string target = tmp / "out/backup.json";
  std::filesystem::create_directories(tmp / "out");
  fs.fail("write", "out/backup.json.", 1, ENOSPC);
  BackupExport request{target, "{\n  \"schema\": \"velmora-backup-v2\"\n}", 1, 6, {"p1"}, {}};
  auto written = write_backup(ctx, request);
  ASSERT_TRUE(written.write_error);
  EXPECT_EQ(*written.write_error, "无法写入文件：磁盘空间不足：No space left on device (os error 28)");
  EXPECT_TRUE(written.staged.empty());
  // Every session is still read, for the checks that come before the write's failure.
  ASSERT_EQ(written.head.participants.size(), 1u);
  EXPECT_EQ(written.head.participants[0].sessions.size(), 6u);
  for (const auto& s : written.head.participants[0].sessions) EXPECT_EQ(s.length, 3000u);
  EXPECT_TRUE(names_containing(tmp / "out", "backup").empty());
}

TEST_F(BackupFixture, AnExportIsInPlaceOnlyWhenKept) {
  write_text(head + "/p1/s0.json", std::string("[") + kSample + "]");
  const std::string target = tmp / "backup.json";
  BackupExport request{target, "{\n  \"schema\": \"velmora-backup-v2\"\n}", 1, 1, {"p1"}, {}};
  auto written = write_backup(ctx, request);
  ASSERT_FALSE(written.write_error);
  ASSERT_FALSE(written.staged.empty());
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_TRUE(finish_backup(fs, written.staged, target, false));
  EXPECT_FALSE(std::filesystem::exists(written.staged));
  EXPECT_FALSE(std::filesystem::exists(target));
  written = write_backup(ctx, request);
  ASSERT_TRUE(finish_backup(fs, written.staged, target, true));
  EXPECT_FALSE(std::filesystem::exists(written.staged));
  auto file = Json::parse(read_text(target));
  EXPECT_EQ(file["integrity"]["rawSessionCount"], 1);
  EXPECT_EQ(file["rawSessions"]["p1"]["s0"][0]["valid"], true);
}

// Keeping the file: a failed move leaves no file; a failed flush of the
// folder after the move says that the file is there but may not be on disk.
TEST_F(BackupFixture, AKeptExportSaysWhatAFailureLeft) {
  write_text(head + "/p1/s0.json", std::string("[") + kSample + "]");
  const std::string target = tmp / "backup.json";
  BackupExport request{target, "{\n  \"schema\": \"velmora-backup-v2\"\n}", 1, 1, {"p1"}, {}};
  struct Case {
    const char* op;
    int code;
    const char* error;
    bool in_place;
  };
  const Case cases[] = {
      {"rename", ENOSPC, "无法写入文件：磁盘空间不足：No space left on device (os error 28)", false},
      {"sync_dir", EIO, "备份文件已保存，但可能尚未安全写入磁盘：磁盘读写错误：Input/output error (os error 5)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    std::filesystem::remove(target);
    auto written = write_backup(ctx, request);
    ASSERT_FALSE(written.write_error);
    fs.clear();
    fs.fail(c.op, "", 1, c.code);
    auto kept = finish_backup(fs, written.staged, target, true);
    fs.clear();
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(written.staged));
    EXPECT_EQ(std::filesystem::exists(target), c.in_place);
    if (c.in_place) {
      EXPECT_EQ(Json::parse(read_text(target))["integrity"]["rawSessionCount"], 1);
    }
  }
}

// An export that cannot record its staged file in the data folder names the
// data folder, not the chosen one; one that cannot write beside the chosen
// file says so as before. Neither leaves a file or a record.
TEST_F(BackupFixture, AnExportsFailureNamesTheFolderItHappenedIn) {
  write_text(head + "/p1/s0.json", std::string("[") + kSample + "]");
  std::filesystem::create_directories(tmp / "out");
  const std::string target = tmp / "out/backup.json";
  BackupExport request{target, "{\n  \"schema\": \"velmora-backup-v2\"\n}", 1, 1, {"p1"}, {}};
  const std::string data_folder = "无法写入数据文件夹（" + data + "）：";
  const struct {
    const char* op;
    const char* path;
    int code;
    std::string error;
  } cases[] = {
      {"create_file", "staged-export-", EACCES, data_folder + "没有访问权限：Permission denied (os error 13)"},
      {"create_file", "staged-export-", EROFS, data_folder + "文件系统为只读：Read-only file system (os error 30)"},
      {"sync_dir", "=data", EIO, data_folder + "磁盘读写错误：Input/output error (os error 5)"},
      {"create_dirs", "=data", EACCES, data_folder + "没有访问权限：Permission denied (os error 13)"},
      {"create_file", "out/backup.json.", EACCES, "无法写入文件：没有访问权限：Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    fs.clear();
    fs.fail(c.op, c.path, 1, c.code);
    auto written = write_backup(ctx, request);
    ASSERT_TRUE(written.write_error);
    EXPECT_EQ(*written.write_error, c.error);
    EXPECT_TRUE(written.staged.empty());
    EXPECT_TRUE(names_containing(tmp / "out", "backup").empty());
    EXPECT_TRUE(names_containing(data, "staged-export-").empty());
  }
}

// Every restore refuses its staged trees in one order: nothing staged, an
// invalid head id, an invalid chest id (when the chest is restored), a
// failure to stage (worded for both devices only when the chest map holds
// a session).
TEST(RestoreRefusal, TheFirstRefusalInTheOneOrderCounts) {
  const auto read = [](std::string uuid, std::optional<std::string> head_id, std::optional<std::string> chest_id,
                       bool stage_failed, bool chest_sessions) {
    BackupRead r;
    r.uuid = std::move(uuid);
    r.head_id_error = std::move(head_id);
    r.chest_id_error = std::move(chest_id);
    if (stage_failed) r.stage_error.emplace("head only", "both devices");
    r.chest_sessions = chest_sessions;
    return r;
  };
  const struct {
    const char* name;
    BackupRead read;
    bool with_thorax;
    const char* refusal;  // nullptr: may be exchanged
  } cases[] = {
      {"nothing staged", read("", "head id", "chest id", false, true), true, "没有待恢复的原始数据"},
      {"a failure to stage is a read to refuse", read("", std::nullopt, std::nullopt, true, false), true, "head only"},
      {"the head id first", read("u", "head id", "chest id", true, true), true, "head id"},
      {"then the chest id", read("u", std::nullopt, "chest id", true, true), true, "chest id"},
      {"a chest id left alone by a head-only restore", read("u", std::nullopt, "chest id", true, true), false, "head only"},
      {"a failure to stage, both devices", read("u", std::nullopt, std::nullopt, true, true), true, "both devices"},
      {"a failure to stage, no chest session", read("u", std::nullopt, std::nullopt, true, false), true, "head only"},
      {"nothing to refuse", read("u", std::nullopt, std::nullopt, false, true), true, nullptr},
      {"a head-only restore past an invalid chest id", read("u", std::nullopt, "chest id", false, true), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = restore_refusal(c.read, c.with_thorax);
    if (!c.refusal) {
      EXPECT_TRUE(refused);
    } else {
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace velmora::raw
