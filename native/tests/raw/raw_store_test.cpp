/*
 * Exercises saving, reading and bulk reading of raw sessions against a real temporary folder, with
 * a file system in between that logs calls and can be told to fail one. Most tests act through the
 * fixture's context, then compare three things: the answer or exact error text, the bytes left on
 * disk, and the order of logged calls. Expected texts are written out in full and differ between
 * head and chest, so a change of wording in the store has to be made here too. The last part reads
 * many sessions in pieces, where each answer carries the place the next call goes on from.
 */
#include "raw/RawSessions.h"
#include "common/JsonText.h"

#include "FaultyFileSystem.h"
#include "RawFolderFixture.h"
#include "RawRestoreSteps.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace velmora::raw {
namespace {

using testing::FaultyFileSystem;
using testing::read_text;
using testing::snapshot;
using testing::RawFolderFixture;
using testing::TempDir;
using testing::write_text;

// Json::parse throws on bad text, so a slip in a test's own literal ends that test with an
// exception instead of being compared as a value.
Json parse(const std::string& text) { return Json::parse(text); }

// Adds nothing to the shared folder fixture; the derived type gives these tests a suite name of
// their own.
struct StoreFixture : RawFolderFixture {};

// --- encoding -------------------------------------------------------------

TEST(RawJson, EncodesCompactWithKeysInByteOrder) {
  // Each input is parsed and encoded again, so spacing and key order in the input must not
  // survive, while number form must: 1.0 keeps its ".0" and stays a float when read back. Escapes
  // are kept where JSON needs them, and the slash and é come out as they are.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"([{"b":1,"a":2.5,"c":"颈"}])", R"([{"a":2.5,"b":1,"c":"颈"}])"},
      {R"([ { "z" : { "y" : [ 1 , 2 ], "x" : null } } ])", R"([{"z":{"x":null,"y":[1,2]}}])"},
      // Byte order, not UTF-16 order: U+FF01 (EF BC 81) sorts before U+1F600
      // (F0 9F 98 80), although its UTF-16 unit is the larger one.
      {R"({"😀":1,"！":2,"é":3,"z":4,"Z":5})", R"({"Z":5,"z":4,"é":3,"！":2,"😀":1})"},
      {R"([1.0,2.5,-0.125,12345678901234,-7,0])", R"([1.0,2.5,-0.125,12345678901234,-7,0])"},
      {R"(["a\"b\\c\n\t\u0001/é"])", R"(["a\"b\\c\n\t\u0001/é"])"},
      {R"([])", R"([])"},
  };
  for (const auto& c : cases) {
    auto out = encode_raw_json(parse(c.in));
    ASSERT_TRUE(out) << c.in;
    EXPECT_EQ(*out, c.out) << c.in;
  }
}

TEST(RawJson, ParseErrorsNameLineAndColumn) {
  for (const char* text : {"", "[1,", "[1] x", "{\"a\":1}}"}) {
    auto r = parse_raw_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find("line 1, column"), std::string::npos) << r.error();
    // The JSON library puts a "[json.exception..." tag at the front of its messages; callers must
    // get the message without it.
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
  // White space around a value, line breaks included, is not trailing content.
  EXPECT_TRUE(parse_raw_json(" \n [1] \n"));
}

TEST(RawIds, OnlyAsciiLettersDigitsUnderscoreAndDashUpToTheLimit) {
  const std::string longest(kMaxRawSessionIdBytes, 'a');
  // The elements of a braced list must share one type, so the longest id goes in as a C string
  // like the literals beside it.
  for (std::string good : {"a", "Z9", "a_b-c", "123e4567-e89b-12d3-a456-426614174000", longest.c_str()})
    EXPECT_TRUE(validate_raw_id(good)) << good;
  for (std::string bad : {"", ".", "..", "a.b", "a/b", "a\\b", "a b", "é", "颈", "a\n", (longest + "a").c_str()}) {
    // With no device named, the refusal is worded for the head; the next line asks for the chest's
    // words.
    EXPECT_EQ(validate_raw_id(bad).error(), "颈部训练原始数据标识无效") << bad;
    EXPECT_EQ(validate_raw_id(bad, RawDevice::thorax).error(), "胸口训练原始数据标识无效") << bad;
  }
  // An account id names a folder, with no suffix to make room for.
  EXPECT_TRUE(validate_raw_id(std::string(kMaxRawAccountIdBytes, 'a'), RawDevice::zuzu, kMaxRawAccountIdBytes));
  // One byte past the account limit is refused, which together with the line above pins the limit
  // from both sides.
  EXPECT_FALSE(validate_raw_id(std::string(kMaxRawAccountIdBytes + 1, 'a'), RawDevice::zuzu, kMaxRawAccountIdBytes));
}

TEST(RawIds, UuidIsVersion4InLowerCaseHex) {
  PosixFileSystem fs;
  auto a = random_uuid(fs), b = random_uuid(fs);
  EXPECT_NE(a, b);
  // An assertion, because the fixed positions read below would lie outside a shorter string.
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[8], '-');
  EXPECT_EQ(a[13], '-');
  EXPECT_EQ(a[14], '4');
  // Position 19 opens the fourth group and carries the UUID variant: its top two bits are 10,
  // which leaves the hex digits 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
}

// --- save and read --------------------------------------------------------

TEST_F(StoreFixture, SaveWritesCanonicalFileAndAnswersReference) {
  // The keys go in as b, a, c and must reach the file as a, b, c: the bytes on disk are the
  // canonical encoding, not the order the caller used.
  auto ref = save_raw_session(ctx, RawDevice::zuzu, "p1", "s1", parse(R"([{"b":1,"a":2.5,"c":"颈"}])"));
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(*ref, "zuzu-raw/p1/s1.json");
  EXPECT_EQ(read_text(data + "/zuzu-raw/p1/s1.json"), R"([{"a":2.5,"b":1,"c":"颈"}])");

  // An empty recording is a valid one and is stored as "[]". The same account and session under
  // the other device land in a separate root, so neither save touches the other's file.
  auto chest = save_raw_session(ctx, RawDevice::thorax, "p1", "s1", Json::array());
  ASSERT_TRUE(chest);
  EXPECT_EQ(*chest, "thorax-raw/p1/s1.json");
  EXPECT_EQ(read_text(data + "/thorax-raw/p1/s1.json"), "[]");

  auto back = read_raw_session(ctx, RawDevice::zuzu, "p1", "s1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dump(), R"([{"a":2.5,"b":1,"c":"颈"}])");
}

TEST_F(StoreFixture, FilesAndFoldersArePrivateToTheUserWhateverTheMask) {
  // With a mask of 0 the system takes no bits away, so the modes found below are the ones the
  // store asked for. Under a mask such as 077, a file created with 0666 would also end up as 0600
  // and the test would prove nothing.
  const mode_t mask = ::umask(0);
  ASSERT_TRUE(save_raw_session(ctx, RawDevice::zuzu, "p1", "s1", parse("[1]")));
  ASSERT_TRUE(save_raw_session(ctx, RawDevice::thorax, "p1", "s1", parse("[2]")));
  // The restore puts a whole new head root in place and, given no chest map, leaves the chest root
  // alone. The walk below therefore meets folders and files made by both routes, a plain save and
  // a restore.
  ASSERT_TRUE(testing::restore_maps(ctx, parse(R"({"p2":{"s2":[3]}})"), nullptr));
  ::umask(mask);
  // Counted so that a walk over an empty or missing tree cannot pass for lack of anything to
  // check.
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(data)) {
    // lstat describes the entry itself and not what a link points to. The mask 07777 keeps the
    // set-id and sticky bits in the comparison, so those must be clear as well.
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << e.path();
    ++seen;
  }
  EXPECT_GE(seen, 6);  // both roots, two participant folders, three files
}

TEST_F(StoreFixture, SecondSaveReplacesFirstAndLeavesNoStagedFile) {
  ASSERT_TRUE(save_raw_session(ctx, RawDevice::zuzu, "p", "s", parse("[1]")));
  ASSERT_TRUE(save_raw_session(ctx, RawDevice::zuzu, "p", "s", parse("[2,3]")));
  // Compares the whole tree, where a folder is listed with the content "/". A forgotten staged
  // file would show up as one more entry.
  EXPECT_EQ(snapshot(data), (testing::Tree{{"zuzu-raw", "/"}, {"zuzu-raw/p", "/"}, {"zuzu-raw/p/s.json", "[2,3]"}}));
}

TEST_F(StoreFixture, SaveRefusesNonArraysBeforeAnythingElse) {
  // The second and fourth rows are wrong twice, in the account id and in the samples. They must
  // get the format text and not the id text, which fixes the order of the two checks. The chest's
  // wording here names posture data and differs from the one its read gives.
  struct Case {
    RawDevice device;
    const char* account;
    const char* samples;
    const char* text;
  } cases[] = {
      {RawDevice::zuzu, "p", R"({"a":1})", "颈部训练原始数据格式无效"},
      {RawDevice::zuzu, "bad.id", "3", "颈部训练原始数据格式无效"},
      {RawDevice::thorax, "p", R"("x")", "胸口原始姿态数据格式无效"},
      {RawDevice::thorax, "", "null", "胸口原始姿态数据格式无效"},
  };
  for (const auto& c : cases) {
    auto r = save_raw_session(ctx, c.device, c.account, "s", parse(c.samples));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // Looks at the folder above the data folder, so a refused save may not even have created the
  // data folder.
  EXPECT_TRUE(snapshot(tmp.path()).empty());
}

TEST_F(StoreFixture, BadIdsAreRefusedInTheirDevicesWordsBeforeTheDiskIsTouched) {
  const std::string account_too_long(kMaxRawAccountIdBytes + 1, 'a');
  const std::string session_too_long(kMaxRawSessionIdBytes + 1, 'a');
  for (auto [device, text] : {std::pair{RawDevice::zuzu, "颈部训练原始数据标识无效"},
                              std::pair{RawDevice::thorax, "胸口训练原始数据标识无效"}}) {
    // The pair type is spelled out because the list mixes literals with std::string values. Each
    // row has one bad id and one good one, so either position must be checked by itself.
    for (auto [account, session] : std::initializer_list<std::pair<std::string, std::string>>{
             {"", "s"}, {"a.b", "s"}, {"a/b", "s"}, {"a b", "s"}, {"颈", "s"}, {"p", ""}, {"p", "../x"},
             {account_too_long, "s"}, {"p", session_too_long}}) {
      SCOPED_TRACE(account + " / " + session);
      fs.clear();
      auto saved = save_raw_session(ctx, device, account, session, Json::array());
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), text);
      // The encoded text is a valid empty list, so the id is the one thing this call can be
      // refused for.
      auto quick = save_encoded_raw_session(ctx, device, account, session, "[]");
      ASSERT_FALSE(quick);
      EXPECT_EQ(quick.error(), text);
      auto read = read_raw_session(ctx, device, account, session);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), text);
      // An empty call log shows that no folder was made and no file opened for a bad id. This
      // matters most for "../x", which would otherwise be joined into a path.
      EXPECT_EQ(fs.calls(), std::vector<std::string>{});
    }
  }
  EXPECT_TRUE(snapshot(tmp.path()).empty());
}

TEST_F(StoreFixture, LongestIdsAreSavedAndReadBack) {
  // A save first writes the session id followed by ".json.staged", 12 bytes more, as one file
  // name. If the session limit were raised too far, the system would refuse that name and this
  // test would fail, although the id check still accepted it.
  const std::string account(kMaxRawAccountIdBytes, 'a');
  const std::string session(kMaxRawSessionIdBytes, 's');
  for (RawDevice device : {RawDevice::zuzu, RawDevice::thorax}) {
    ASSERT_TRUE(save_raw_session(ctx, device, account, session, parse("[1]")));
    auto back = read_raw_session(ctx, device, account, session);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->dump(), "[1]");
  }
  auto all = read_raw_sessions(ctx, {account});
  ASSERT_TRUE(all) << all.error();
  // Indexing a key that is absent yields null, so a session missing from the bulk answer fails the
  // comparison.
  EXPECT_EQ((*all)[account][session], parse("[1]"));
}

TEST_F(StoreFixture, ReadFailuresCarryTheirCause) {
  // Valid JSON that is not a list. A single read refuses it as a wrong format, while the bulk read
  // further down hands such a value over as it stands.
  write_text(data + "/zuzu-raw/p/obj.json", R"({"a":1})");
  write_text(data + "/zuzu-raw/p/empty.json", "");
  // The first value fills columns 1 to 3 and a space column 4, so the reported place is column 5,
  // where the second value starts.
  write_text(data + "/zuzu-raw/p/tail.json", "[1] [2]");
  write_text(data + "/thorax-raw/p/obj.json", R"({"a":1})");
  write_text(data + "/thorax-raw/p/empty.json", "");
  // Hostile files: nested past the limit, a NUL after a complete value, and
  // things that are not regular files (read without blocking).
  write_text(data + "/zuzu-raw/p/deep.json", std::string(100000, '[') + std::string(100000, ']'));
  // Exactly kJsonMaxDepth brackets deep, which is accepted. In the deeper file above, the reader
  // stops at the first bracket over the limit of 512, hence column 513, and does not go on through
  // the rest.
  write_text(data + "/zuzu-raw/p/limit.json", std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']'));
  // The length is passed because a string built from the bare literal would end at the NUL. The 7
  // bytes are "[1]", the NUL and "[2]", which puts the NUL in column 4.
  write_text(data + "/zuzu-raw/p/nul.json", std::string("[1]\0[2]", 7));
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test. It comes
  // after the first files because mkfifo needs the folder they created.
  ASSERT_EQ(::mkfifo((data + "/zuzu-raw/p/fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directories(data + "/zuzu-raw/p/dir.json");
  // The link leads to a device that never ends, so the kind of file has to be judged by the link's
  // target and before the content is read.
  std::filesystem::create_symlink("/dev/zero", data + "/thorax-raw/p/zero.json");
  write_text(data + "/zuzu-raw/p/lines.json", "[1,\n 2,\n x]");
  // The text is 13 characters long and stops inside an object, so the end is reported one past the
  // last character, at column 14.
  write_text(data + "/zuzu-raw/p/cut.json", "[{\"a\":1},{\"a\"");
  struct Case {
    RawDevice device;
    const char* session;
    std::string text;
  } cases[] = {
      {RawDevice::zuzu, "never", "无法读取颈部训练原始数据：文件或文件夹不存在：No such file or directory (os error 2)"},
      {RawDevice::thorax, "never", "无法读取胸口原始数据：文件或文件夹不存在：No such file or directory (os error 2)"},
      {RawDevice::zuzu, "obj", "颈部训练原始数据格式无效"},
      {RawDevice::thorax, "obj", "胸口原始数据格式无效"},
      // The cause in words, with its place and nothing of the reader's own.
      {RawDevice::zuzu, "empty", "颈部训练原始数据已损坏：第 1 行第 1 列内容意外结束"},
      {RawDevice::thorax, "empty", "胸口原始数据已损坏：第 1 行第 1 列内容意外结束"},
      {RawDevice::zuzu, "tail", "颈部训练原始数据已损坏：第 1 行第 5 列不是有效的 JSON 内容"},
      {RawDevice::zuzu, "lines", "颈部训练原始数据已损坏：第 3 行第 2 列不是有效的 JSON 内容"},
      {RawDevice::zuzu, "cut", "颈部训练原始数据已损坏：第 1 行第 14 列内容意外结束"},
      {RawDevice::zuzu, "deep", "颈部训练原始数据已损坏：第 1 行第 513 列嵌套超过 512 层"},
      {RawDevice::zuzu, "nul", "颈部训练原始数据已损坏：第 1 行第 4 列含有空字符"},
      {RawDevice::zuzu, "fifo", "无法读取颈部训练原始数据：不是普通文件（设备、管道或套接字）：Invalid argument (os error 22)"},
      {RawDevice::zuzu, "dir", "无法读取颈部训练原始数据：是文件夹，不是文件：Is a directory (os error 21)"},
      {RawDevice::thorax, "zero", "无法读取胸口原始数据：不是普通文件（设备、管道或套接字）：Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    // The tree and the text read are one check with one wording.
    auto r = read_raw_session(ctx, c.device, "p", c.session);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    auto text = read_raw_session_text(ctx, c.device, "p", c.session);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.text);
  }
  // Just at the limit is a valid session.
  EXPECT_TRUE(read_raw_session(ctx, RawDevice::zuzu, "p", "limit"));
  EXPECT_TRUE(read_raw_session_text(ctx, RawDevice::zuzu, "p", "limit"));
}

TEST_F(StoreFixture, UnresolvableDataFolderGivesTheRootsText) {
  // The context's second member finds the data folder. Making it fail shows that its cause is
  // carried on behind the text of the device's root.
  RawContext broken{fs, []() -> Result<std::string> { return make_error("no home folder"); }};
  EXPECT_EQ(save_raw_session(broken, RawDevice::zuzu, "p", "s", Json::array()).error(),
            "无法确定颈部训练数据目录：no home folder");
  EXPECT_EQ(read_raw_session(broken, RawDevice::thorax, "p", "s").error(), "无法确定胸口训练数据目录：no home folder");
  // The bulk read resolves its root even when no account is asked for, so it fails here, where a
  // working context would answer an empty object. It reads head sessions, hence the head's
  // wording.
  EXPECT_EQ(read_raw_sessions(broken, {}).error(), "无法确定颈部训练数据目录：no home folder");
}

TEST_F(StoreFixture, StagedFileIsNotWrittenThroughASymbolicLink) {
  write_text(tmp / "outside.txt", "keep");
  ::mkdir(data.c_str(), 0777);
  ::mkdir((data + "/zuzu-raw").c_str(), 0777);
  ::mkdir((data + "/zuzu-raw/p").c_str(), 0777);
  // Plants a link under the very name the save stages to. Opening that name without care would
  // follow the link and overwrite the file outside the data folder.
  ASSERT_EQ(::symlink((tmp / "outside.txt").c_str(), (data + "/zuzu-raw/p/s.json.staged").c_str()), 0);
  ASSERT_TRUE(save_raw_session(ctx, RawDevice::zuzu, "p", "s", parse("[1]")));
  EXPECT_EQ(read_text(tmp / "outside.txt"), "keep");
  EXPECT_EQ(read_text(data + "/zuzu-raw/p/s.json"), "[1]");
  struct stat st {};
  // lstat does not follow links, so it has to fail here whether a file or a link, even a dangling
  // one, were left at the staged name.
  EXPECT_NE(::lstat((data + "/zuzu-raw/p/s.json.staged").c_str(), &st), 0);
}

TEST_F(StoreFixture, SaveFlushesStagedFileThenRenamesThenFlushesFolder) {
  ASSERT_TRUE(save_raw_session(ctx, RawDevice::zuzu, "p", "s", parse("[1]")));
  // The content is flushed before the rename so that the final name cannot come to stand for data
  // that is not on disk; flushing the folder afterwards makes the rename itself last.
  int sync_file = fs.index_of("sync data/zuzu-raw/p/s.json.staged");
  int rename = fs.index_of("rename data/zuzu-raw/p/s.json.staged -> data/zuzu-raw/p/s.json");
  int sync_folder = fs.index_of("sync_dir data/zuzu-raw/p");
  // index_of gives -1 for a call that was not made. Once the first index is known to be 0 or more,
  // the two comparisons below also prove that the rename and the folder flush took place.
  ASSERT_GE(sync_file, 0);
  EXPECT_LT(sync_file, rename);
  EXPECT_LT(rename, sync_folder);
  // The folders this save created are flushed in their parents too.
  EXPECT_GT(fs.index_of("sync_dir data/zuzu-raw"), sync_folder);
  EXPECT_GT(fs.index_of("sync_dir data"), sync_folder);
}

// Each failure is worded for the device whose file it is: the head's texts
// say 颈部, the chest's 胸口. No failure leaves a staged file beside the
// target, and saving again afterwards is harmless.
TEST_F(StoreFixture, FailedSaveLeavesTheTargetAndNoStagedFile) {
  // The rows follow the order of a save's steps. Up to and including the rename a failure must
  // leave the old content; the folder flush comes after it, so there the new content is already in
  // place although the save answers an error.
  struct Case {
    const char* op;
    const char* path;
    const char* text;    // "%" stands for the device word
    const char* target;  // content of the target afterwards
  } cases[] = {
      {"create_dirs", "", "无法创建%训练数据目录：磁盘读写错误：Input/output error (os error 5)", "[\"old\"]"},
      {"create_file", "", "无法写入%训练原始数据：磁盘读写错误：Input/output error (os error 5)", "[\"old\"]"},
      {"write", "", "无法写入%训练原始数据：磁盘读写错误：Input/output error (os error 5)", "[\"old\"]"},
      {"sync", "", "无法写入%训练原始数据：磁盘读写错误：Input/output error (os error 5)", "[\"old\"]"},
      {"close", "", "无法写入%训练原始数据：磁盘读写错误：Input/output error (os error 5)", "[\"old\"]"},
      {"rename", "", "无法保存%训练原始数据：磁盘读写错误：Input/output error (os error 5)", "[\"old\"]"},
      // The new file is in place but not known to be on disk: neither
      // success nor a save that did not happen.
      {"sync_dir", "/p$", "%训练原始数据已保存，但可能尚未安全写入磁盘：磁盘读写错误：Input/output error (os error 5)", "[\"new\"]"},
      // The same for the entry of a folder the save made.
      {"sync_dir", "=data", "%训练原始数据已保存，但可能尚未安全写入磁盘：磁盘读写错误：Input/output error (os error 5)", "[\"new\"]"},
  };
  for (auto [device, root, word] : {std::tuple{RawDevice::zuzu, "zuzu-raw", "颈部"},
                                    std::tuple{RawDevice::thorax, "thorax-raw", "胸口"}}) {
    const std::string file = data + "/" + root + "/p/s.json";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(root) + " " + c.op + " " + c.path);
      std::string text = c.text;
      // Puts the device word in place of the "%". A row without one would make replace throw, as
      // find would give npos.
      text.replace(text.find('%'), 1, word);
      // Starting from an empty folder keeps a file left by one row from deciding the result of the
      // next.
      std::filesystem::remove_all(data);
      write_text(file, "[\"old\"]");
      // Without its root, the save makes the folders (and flushes their
      // entries in the data folder).
      if (std::string(c.path) == "=data") std::filesystem::remove_all(data + "/" + root);
      fs.clear();
      fs.fail(c.op, c.path);
      auto r = save_raw_session(ctx, device, "p", "s", parse("[\"new\"]"));
      ASSERT_FALSE(r);
      // Confirms that the fault was really met, so the error does not stem from some other step.
      EXPECT_TRUE(fs.injected());
      EXPECT_EQ(r.error(), text);
      EXPECT_EQ(read_text(file), c.target);
      EXPECT_FALSE(std::filesystem::exists(file + ".staged"));
      fs.clear();
      // The retry has to succeed from whatever the failure left behind, including the rows where
      // the new file was already in place.
      auto again = save_raw_session(ctx, device, "p", "s", parse("[\"new\"]"));
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(read_text(file), "[\"new\"]");
      EXPECT_FALSE(std::filesystem::exists(file + ".staged"));
    }
  }
}

// The staged file goes even when the failure comes from the encoder that
// hands the pieces over, and the quick path's write failure too.
TEST_F(StoreFixture, EveryWayOfSavingRemovesItsStagedFileOnFailure) {
  const std::string file = data + "/zuzu-raw/p/s.json";
  struct Case {
    const char* what;
    std::function<Result<std::string>()> save;
  } cases[] = {
      {"encoded", [&] { return save_encoded_raw_session(ctx, RawDevice::zuzu, "p", "s", "[1,2]"); }},
      {"streamed, a write fails",
       [&] {
         return save_streamed_raw_session(ctx, RawDevice::zuzu, "p", "s",
                                          [](const PieceWriter& write) { return write("[1]"); });
       }},
      {"streamed, the producer fails",
       [&] {
         // The return type is written out because the lambda returns both a Result<void> and the
         // value of make_error, which could not be deduced as one type.
         return save_streamed_raw_session(ctx, RawDevice::zuzu, "p", "s", [](const PieceWriter& write) -> Result<void> {
           if (auto r = write("[1"); !r) return r;
           return make_error("编码失败");
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(file, "[\"old\"]");
    fs.clear();
    // The last case brings its own error, after one piece was accepted, so no write is made to
    // fail for it. The name is wrapped in std::string because comparing two C strings would
    // compare their addresses.
    if (std::string(c.what) != "streamed, the producer fails") fs.fail("write");
    EXPECT_FALSE(c.save());
    EXPECT_EQ(read_text(file), "[\"old\"]");
    EXPECT_FALSE(std::filesystem::exists(file + ".staged"));
    // That the staged file is absent would also hold if it had never been created. The logged
    // removal shows that the save cleaned up after itself, and clearing the log before each case
    // keeps an earlier removal from counting.
    EXPECT_GE(fs.index_of("remove_file data/zuzu-raw/p/s.json.staged"), 0);
  }
}

TEST_F(StoreFixture, UnencodableValueFailsAfterTheFolderIsMade) {
  // The byte FF cannot occur in UTF-8, so the library refuses to write this string as JSON. The
  // value is a list, so it passes the format check and fails at the encoding step.
  Json samples = Json::array({std::string("\xff")});
  auto r = save_raw_session(ctx, RawDevice::zuzu, "p", "s", samples);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("无法编码颈部训练原始数据：", 0), 0u) << r.error();
  // The folders stay behind, but neither a target nor a staged file does.
  EXPECT_EQ(snapshot(data), (testing::Tree{{"zuzu-raw", "/"}, {"zuzu-raw/p", "/"}}));
  auto chest = save_raw_session(ctx, RawDevice::thorax, "p", "s", samples);
  ASSERT_FALSE(chest);
  EXPECT_EQ(chest.error().rfind("无法编码胸口训练原始数据：", 0), 0u) << chest.error();
}

TEST_F(StoreFixture, StreamedSaveWritesThePiecesInOrderAndStopsAtTheFirstError) {
  // The cuts fall between elements, with commas and brackets in pieces of their own. The store
  // must join the text exactly as handed over.
  const std::vector<std::string> pieces = {"[{\"a\":1}", ",{\"a\":2}", ",3", "]"};
  // The producer has to pass a failed write's error on; by returning at once it also keeps later
  // pieces from being written.
  auto produce = [&](const PieceWriter& write) -> Result<void> {
    for (const auto& piece : pieces)
      if (auto r = write(piece); !r) return r;
    return {};
  };
  auto ref = save_streamed_raw_session(ctx, RawDevice::zuzu, "p", "s", produce);
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(*ref, "zuzu-raw/p/s.json");
  EXPECT_EQ(read_text(data + "/zuzu-raw/p/s.json"), R"([{"a":1},{"a":2},3])");

  struct Case {
    const char* what;
    int failing_write;         // the write that fails (0: none)
    bool producer_fails;       // the producer gives up after two pieces
    const char* text;
  } cases[] = {
      {"a write fails", 2, false, "无法写入颈部训练原始数据：磁盘读写错误：Input/output error (os error 5)"},
      {"the producer fails", 0, true, "编码失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(data + "/zuzu-raw/p/s.json", "[\"old\"]");
    fs.clear();
    // The third argument picks which write fails; with 2, the first piece is accepted and the
    // second is not.
    if (c.failing_write) fs.fail("write", "", c.failing_write);
    int written = 0;
    auto r = save_streamed_raw_session(ctx, RawDevice::zuzu, "p", "s", [&](const PieceWriter& write) -> Result<void> {
      for (const auto& piece : pieces) {
        if (c.producer_fails && written == 2) return make_error("编码失败");
        // Counted before the write, so a failing second write is included and gives 2. The
        // producer that gives up stops before its third piece and also ends at 2.
        ++written;
        if (auto w = write(piece); !w) return w;
      }
      return {};
    });
    ASSERT_FALSE(r);
    // A failed write is worded by the store with the device and the cause, while an error of the
    // producer's own comes through unchanged.
    EXPECT_EQ(r.error(), c.text);
    // Nothing after the failure, and the old file stays.
    EXPECT_EQ(written, c.failing_write ? c.failing_write : 2);
    // A flush after the failure would mean that the save had gone on with an incomplete file.
    EXPECT_EQ(fs.index_of("sync data/zuzu-raw/p/s.json.staged"), -1);
    EXPECT_EQ(read_text(data + "/zuzu-raw/p/s.json"), "[\"old\"]");
  }
}

// --- bulk read ------------------------------------------------------------

TEST_F(StoreFixture, BulkReadSkipsWhatIsNotASessionFile) {
  // The two sessions that count are this one and q's obj.json. The names between them lack the
  // exact lower-case suffix, or have nothing in front of it, and are passed over without an error.
  write_text(data + "/zuzu-raw/p/s1.json", "[1]");
  write_text(data + "/zuzu-raw/p/s1.json.staged", "[2]");
  write_text(data + "/zuzu-raw/p/notes.txt", "x");
  write_text(data + "/zuzu-raw/p/s2.JSON", "[3]");
  write_text(data + "/zuzu-raw/p/.json", "[4]");
  write_text(data + "/zuzu-raw/q/obj.json", R"( {"b":1} )");
  // An account without a folder gets an empty object, and one listed twice is answered once. The
  // keys come out in byte order, not in the order asked for.
  auto r = read_raw_sessions(ctx, {"p", "none", "q", "p"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"none":{},"p":{"s1":[1]},"q":{"obj":{"b":1}}})");

  auto empty = read_raw_sessions(ctx, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), "{}");
}

TEST_F(StoreFixture, BulkReadFailsAsAWhole) {
  // Here the names do end in ".json", so they claim to be sessions. One that has a bad id, is a
  // folder or does not parse fails the whole read, where the names in the test above were skipped.
  struct Case {
    const char* file;  // relative to the participant folder; a trailing "/" makes a folder
    const char* content;
    std::string text;
    bool exact;
  } cases[] = {
      {"copy (1).json", "[1]", "颈部训练原始数据标识无效", true},
      {"a.b.json", "[1]", "颈部训练原始数据标识无效", true},
      {"folder.json/", "", "无法读取颈部训练数据：是文件夹，不是文件：Is a directory (os error 21)", true},
      {"bad.json", "[1", "颈部训练原始数据已损坏：", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(data);
    // A good session stands beside the bad entry in each case, and still no partial answer may be
    // given.
    write_text(data + "/zuzu-raw/p/ok.json", "[]");
    std::string path = data + "/zuzu-raw/p/" + c.file;
    if (path.back() == '/')
      std::filesystem::create_directories(path);
    else
      write_text(path, c.content);
    auto r = read_raw_sessions(ctx, {"p"});
    ASSERT_FALSE(r);
    if (c.exact)
      EXPECT_EQ(r.error(), c.text);
    else
      EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << r.error();
  }
  std::filesystem::remove_all(data);
  write_text(data + "/zuzu-raw/p/ok.json", "[]");
  // The first account could be read without trouble; the invalid second one is enough to refuse
  // the request.
  auto bad = read_raw_sessions(ctx, {"p", "x.y"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "颈部训练原始数据标识无效");
}

TEST_F(StoreFixture, TextReadAnswersTheFileAsItIs) {
  // Not the library's own text (its number form, its key order): a read
  // hands over what the file holds, only the white space around it left out.
  write_text(data + "/zuzu-raw/p/s.json", " \n[1.50, {\"b\":1,\"a\":\"\\u9888\"}]\n");
  write_text(data + "/thorax-raw/p/s.json", "[]");
  auto head = read_raw_session_text(ctx, RawDevice::zuzu, "p", "s");
  ASSERT_TRUE(head) << head.error();
  // Written anew by the library, 1.50 would become 1.5, a would come before b and the escape would
  // turn into the character itself. Any of these would show that the text had been through a tree.
  EXPECT_EQ(*head, "[1.50, {\"b\":1,\"a\":\"\\u9888\"}]");
  EXPECT_EQ(Json::parse(*head), *read_raw_session(ctx, RawDevice::zuzu, "p", "s"));
  EXPECT_EQ(*read_raw_session_text(ctx, RawDevice::thorax, "p", "s"), "[]");
}

// Every piece of a read of many sessions, joined, and each piece's text.
struct Pieces {
  Json joined = Json::object();
  std::vector<std::string> texts;
};
// Reads piece after piece, feeding the place each answer names back into the next call until that
// place is null. When given, between runs before each piece but the first, with the number of
// pieces already read, so a test can change the folder in that gap.
Pieces read_in_pieces(const RawContext& ctx, const std::vector<std::string>& accounts, std::size_t piece_bytes,
                      const std::function<void(int piece)>& between = {}) {
  Pieces out;
  std::optional<RawSessionKey> after;
  // The bound ends the loop if the place never becomes null, so such a fault shows as a failed
  // comparison and not as a hang.
  for (int guard = 0; guard < 1000; ++guard) {
    if (between && guard > 0) between(guard);
    auto piece = read_raw_sessions_piece(ctx, accounts, after, piece_bytes);
    // An EXPECT with a separate break, because ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(piece) << piece.error();
    if (!piece) break;
    out.texts.push_back(*piece);
    Json value = Json::parse(*piece);
    for (auto& [account, sessions] : value["sessions"].items()) {
      Json& into = out.joined[account];
      // A new entry starts as null. Turning it into an object before its sessions are added keeps
      // accounts without sessions in the result as {}.
      if (!into.is_object()) into = Json::object();
      for (auto& [session, samples] : sessions.items()) {
        // Checked before storing, since assigning would silently replace the first copy and hide a
        // session that came twice.
        EXPECT_FALSE(into.contains(session)) << "twice: " << account << "/" << session;
        into[session] = samples;
      }
    }
    if (value["next"].is_null()) break;
    after = RawSessionKey{value["next"][0].get<std::string>(), value["next"][1].get<std::string>()};
  }
  return out;
}

TEST_F(StoreFixture, BulkReadInPiecesGivesEverySessionOnce) {
  // Three participants, one with none, sessions of different lengths: each
  // piece holds what fits in its bytes and at least one session.
  Json expected = Json::object();
  for (const char* account : {"p", "q", "empty"}) expected[account] = Json::object();
  for (int i = 0; i < 12; ++i) {
    // Appended, not "s" + ...: GCC 12 at -O3 sees an overlap in that insert (-Wrestrict, a false positive).
    const std::string session = std::string("s").append(std::to_string(i));
    // The number of digits is i * 37 % 200: none for s0, 185 for s5, 22 for s6. The longest stays
    // well under the roughly 308 digits a double can hold, beyond which parsing would throw.
    const std::string text = std::string("[").append(static_cast<std::size_t>(i * 37 % 200), '1').append("]");
    // Sessions 0, 3, 6 and 9 go to q and the other eight to p.
    const std::string account = i % 3 == 0 ? "q" : "p";
    write_text(data + "/zuzu-raw/" + account + "/" + session + ".json", text);
    expected[account][session] = Json::parse(text);
  }
  std::filesystem::create_directories(data + "/zuzu-raw/empty");
  const std::vector<std::string> accounts{"p", "empty", "nobody", "q", "p"};
  expected["nobody"] = Json::object();
  for (std::size_t piece_bytes : {std::size_t{1}, std::size_t{150}, std::size_t{400}, kRawPieceBytes}) {
    SCOPED_TRACE(piece_bytes);
    auto pieces = read_in_pieces(ctx, accounts, piece_bytes);
    EXPECT_EQ(pieces.joined, expected);
    for (const auto& text : pieces.texts) {
      const Json piece = Json::parse(text);
      std::size_t sessions = 0;
      for (const auto& [account, map] : piece["sessions"].items()) sessions += map.size();
      // One session past the bound at most; a whole read is one piece.
      EXPECT_GE(sessions, 1u);
      // The longest session, s5, is 187 bytes with its brackets, so the 256 spare bytes cover one
      // session over the bound plus the keys and the place around it.
      EXPECT_LE(text.size(), piece_bytes + 256) << text;
    }
    if (piece_bytes == kRawPieceBytes) {
      EXPECT_EQ(pieces.texts.size(), 1u);
    } else if (piece_bytes == 1) {
      // Twelve sessions give twelve pieces: the accounts without sessions do not get pieces of
      // their own.
      EXPECT_EQ(pieces.texts.size(), 12u);
    }
  }
  auto all = read_raw_sessions(ctx, accounts);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, expected);
  // A place that names no listed account is refused.
  auto bad = read_raw_sessions_piece(ctx, {"p"}, RawSessionKey{"q", "s0"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "颈部训练原始数据的分段位置无效");
  // A session removed between two pieces cannot be gone on from.
  auto first = read_raw_sessions_piece(ctx, {"p"}, std::nullopt, 1);
  ASSERT_TRUE(first) << first.error();
  const Json next = Json::parse(*first)["next"];
  // One of p's eight sessions fits in the first piece, so there must be a place to go on from.
  ASSERT_TRUE(next.is_array());
  std::filesystem::remove(data + "/zuzu-raw/p/" + next[1].get<std::string>() + ".json");
  auto gone = read_raw_sessions_piece(ctx, {"p"}, RawSessionKey{"p", next[1].get<std::string>()}, 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "颈部训练原始数据在分段读取时发生了变化，请重试");
}

// Between two pieces the folder changes under the read: its listing comes in
// another order, a session is saved again (a new file renamed over the
// old), a new one is made. Every session that stood throughout comes once.
TEST_F(StoreFixture, BulkReadInPiecesHoldsWhileTheFolderChangesBetweenPieces) {
  struct Case {
    const char* name;
    void (*reorder)(std::vector<DirEntry>& entries, int listing);
    // In byte order a0 comes before the s names and s99 after them, so the new session falls on
    // either side of the place the read has reached.
    const char* made;  // a session made between the first two pieces
  } cases[] = {
      {"the listing reversed each time", [](std::vector<DirEntry>& e, int) { std::reverse(e.begin(), e.end()); }, nullptr},
      {"the listing turned by one each time",
       [](std::vector<DirEntry>& e, int listing) {
         // The check for an empty listing also keeps the remainder from dividing by zero. With
         // eight entries, the first listing is turned by one, the second by two, and so on.
         if (!e.empty()) std::rotate(e.begin(), e.begin() + listing % e.size(), e.end());
       },
       "a0"},
      {"a new session last in the listing", nullptr, "s99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data);
    Json expected = Json::object();
    for (int i = 0; i < 8; ++i) {
      const std::string session = std::string("s").append(std::to_string(i));
      // Appended, not "[" + ...: GCC 12 at -O3 sees an overlap there (-Wrestrict, a false positive).
      write_text(data + "/zuzu-raw/p/" + session + ".json", std::string("[").append(std::to_string(i)).append("]"));
      expected["p"][session] = Json::array({i});
    }
    int listing = 0;
    if (c.reorder) {
      fs.reorder_listing = [&](std::vector<DirEntry>& e) { c.reorder(e, ++listing); };
    } else {
      fs.reorder_listing = nullptr;
    }
    // A bound of one byte makes each piece hold a single session, which gives the folder the most
    // chances to change during one read.
    auto pieces = read_in_pieces(ctx, {"p"}, 1, [&](int piece) {
      // One not yet answered saved again, as a save writes it.
      const std::string again = data + "/zuzu-raw/p/s" + std::to_string(7 - piece % 4) + ".json";
      write_text(again + ".staged", read_text(again));
      // The content stays the same but the name now leads to a new file, so a read that held on to
      // the old file's identity or its place in the folder would go astray.
      std::filesystem::rename(again + ".staged", again);
      if (piece == 1 && c.made) write_text(data + "/zuzu-raw/p/" + std::string(c.made) + ".json", "[100]");
    });
    Json got = pieces.joined;
    if (c.made) got["p"].erase(c.made);  // it may come or not: it did not stand throughout
    EXPECT_EQ(got, expected);
  }
  // The hook refers to variables of the loop above, which no longer exist here, so it must not
  // stay set whatever case comes last.
  fs.reorder_listing = nullptr;
}

TEST_F(StoreFixture, BulkReadListingFailure) {
  write_text(data + "/zuzu-raw/p/s.json", "[]");
  // Unlike a folder that is missing, which counts as no sessions, a folder that cannot be listed
  // fails the read.
  fs.fail("list_dir", "zuzu-raw/p");
  EXPECT_EQ(read_raw_sessions(ctx, {"p"}).error(), "无法读取颈部训练数据：磁盘读写错误：Input/output error (os error 5)");
}

}  // namespace
}  // namespace velmora::raw
