// The journal component over a temporary data folder: JSON lines appended,
// read back and replaced, a torn last line, damaged and planted files, the
// size bound, and a failure at each file step.
#include "host/Host.h"
#include "host/components/Components.h"
#include "test_backend.h"
#include "../raw/FaultyFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace velmora::host {
namespace {

using testing::TempHome;
using testing::TestBackend;
namespace fs = std::filesystem;

constexpr const char* kName = "velmora-journal.jsonl";

using testing::slurp;
using testing::spit;

// Runs `body` in an application with the journal component, writing through
// `files` and holding its files to `max_bytes`.
void with_journal(const std::function<void(TestBackend&)>& body, raw::FileSystem& files = raw::posix_file_system(),
                  std::uint64_t max_bytes = kMaxJournalBytes) {
  AccessList acl;
  for (const char* key : {"plugin:journal|read", "plugin:journal|append", "plugin:journal|replace"})
    acl.allow(key, AccessList::Grant{{"main"}, true});
  Builder builder;
  builder.component(journal_component(files, max_bytes));
  TestBackend backend;
  backend.body = body;
  ASSERT_TRUE(builder.run(testing::test_context(acl), backend).ok());
}

testing::Answer read(TestBackend& b, const std::string& name = kName) {
  return b.call("plugin:journal|read", {{"name", name}});
}
testing::Answer append(TestBackend& b, const std::string& json, const std::string& name = kName) {
  return b.call("plugin:journal|append", {{"name", name}, {"json", json}});
}
testing::Answer replace(TestBackend& b, const std::string& json, const std::string& name = kName) {
  return b.call("plugin:journal|replace", {{"name", name}, {"json", json}});
}

Json read_answer(const Json& entries, std::uint64_t bytes, std::uint64_t max_bytes = kMaxJournalBytes) {
  return Json{{"entries", entries}, {"bytes", bytes}, {"maxBytes", max_bytes}};
}

TEST(Journal, AppendsCompactLinesReadsThemBackAndReplacesTheFileWhole) {
  TempHome home;
  const fs::path file = home.data() / kName;
  with_journal([&](TestBackend& b) {
    EXPECT_EQ(read(b).value, read_answer(Json::array(), 0));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(append(b, " { \"b\" : 1, \"a\" : [1, \"二\"] }\n").ok);
    ASSERT_TRUE(append(b, R"({"generation":2,"change":{"zuzuSessions":{"put":[{"id":"s1"}]}}})").ok);
    const std::string lines =
        "{\"a\":[1,\"二\"],\"b\":1}\n{\"change\":{\"zuzuSessions\":{\"put\":[{\"id\":\"s1\"}]}},\"generation\":2}\n";
    EXPECT_EQ(slurp(file), lines);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Json both = Json::parse(R"([{"a":[1,"二"],"b":1},{"change":{"zuzuSessions":{"put":[{"id":"s1"}]}},"generation":2}])");
    EXPECT_EQ(read(b).value, read_answer(both, lines.size()));

    // What is not one JSON object is refused and changes nothing.
    for (const char* refused : {"[1]", "3", "\"text\"", "{\"a\":", "", "{} {}"}) {
      SCOPED_TRACE(refused);
      auto answer = append(b, refused);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, "日志记录不是有效的 JSON 对象");
    }
    for (const char* refused : {"{}", "[1]", "[{}, 2]", "[{}"}) {
      SCOPED_TRACE(refused);
      EXPECT_FALSE(replace(b, refused).ok);
    }
    EXPECT_FALSE(b.call("plugin:journal|append", {{"name", kName}, {"json", Json{{"a", 1}}}}).ok);
    for (const char* name : {"", ".", "..", "../x.jsonl", "a/b"}) {
      auto answer = read(b, name);
      EXPECT_FALSE(answer.ok) << name;
      EXPECT_EQ(answer.value, std::string("日志文件名无效：") + name);
    }
    EXPECT_EQ(slurp(file), lines);

    // Replaced whole, compact; an empty list leaves an empty file.
    ASSERT_TRUE(replace(b, "[ {\"y\": 2, \"x\": 1}, {\"z\": []} ]").ok);
    EXPECT_EQ(slurp(file), "{\"x\":1,\"y\":2}\n{\"z\":[]}\n");
    ASSERT_TRUE(append(b, "{\"w\":true}").ok);
    EXPECT_EQ(read(b).value["entries"], Json::parse(R"([{"x":1,"y":2},{"z":[]},{"w":true}])"));
    ASSERT_TRUE(replace(b, "[]").ok);
    EXPECT_EQ(slurp(file), "");
    EXPECT_EQ(read(b).value, read_answer(Json::array(), 0));
    EXPECT_FALSE(fs::exists(file.string() + ".staged"));
  });
  // A later run reads what the earlier one wrote.
  with_journal([&](TestBackend& b) {
    ASSERT_TRUE(append(b, "{\"again\":1}").ok);
    EXPECT_EQ(read(b).value, read_answer(Json::array({{{"again", 1}}}), 12));
  });
}

// An append cut short leaves a last line without its "\n": no record, left
// out of a read and cut off by the next append, whether this run read the
// file first, appended to it before it was torn, or neither.
TEST(Journal, ATornLastLineIsLeftOutAndCutByTheNextAppend) {
  const std::string whole = "{\"a\":1}\n";
  const std::string torn = "{\"b\":[1,";
  enum class Before { nothing, read, append };
  for (Before before : {Before::nothing, Before::read, Before::append}) {
    SCOPED_TRACE(static_cast<int>(before));
    TempHome home;
    const fs::path file = home.data() / kName;
    spit(file, before == Before::append ? "" : whole + torn);
    with_journal([&](TestBackend& b) {
      if (before == Before::read) {
        EXPECT_EQ(read(b).value, read_answer(Json::array({{{"a", 1}}}), whole.size() + torn.size()));
      }
      if (before == Before::append) {
        ASSERT_TRUE(append(b, "{\"a\":1}").ok);
        std::ofstream(file, std::ios::binary | std::ios::app) << torn;  // as a kill mid-append leaves it
      }
      ASSERT_TRUE(append(b, "{\"c\":2}").ok);
      EXPECT_EQ(slurp(file), whole + "{\"c\":2}\n");
      EXPECT_EQ(read(b).value["entries"], Json::parse(R"([{"a":1},{"c":2}])"));
    });
  }
}

// A line other than a torn last one that is not a JSON object: the file is
// refused as unreadable, names the line, and is kept byte for byte (no
// append, no replace) until a read finds it whole again.
TEST(Journal, ADamagedFileIsRefusedAndKeptUntilAReadFindsItWhole) {
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"a line of text in the middle", "{\"a\":1}\nnope\n{\"b\":2}\n", 2},
      {"a list", "[1]\n", 1},
      {"an empty line", "{\"a\":1}\n\n{\"b\":2}\n", 2},
      {"a damaged last line with its newline", "{\"a\":1}\n{\"b\":\n", 2},
      {"a NUL byte", std::string("{\"a\":1}\n{\"b\":\"\0\"}\n", 18), 2},
  };
  for (const Case& c : cases) {
    for (bool read_first : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (read_first ? ", read first" : ", appended first"));
      TempHome home;
      const fs::path file = home.data() / kName;
      spit(file, c.text);
      const std::string refusal =
          std::string("无法读取日志文件 ") + kName + "：第 " + std::to_string(c.line) + " 行已损坏，无法解析";
      with_journal([&](TestBackend& b) {
        if (read_first) {
          auto answer = read(b);
          EXPECT_FALSE(answer.ok);
          EXPECT_EQ(answer.kind, error_kind::unreadable);
          EXPECT_EQ(answer.value, refusal);
        }
        auto appended = append(b, "{\"c\":3}");
        EXPECT_FALSE(appended.ok);
        EXPECT_EQ(appended.kind, error_kind::unreadable);
        auto replaced = replace(b, "[{\"c\":3}]");
        EXPECT_FALSE(replaced.ok);
        EXPECT_EQ(replaced.kind, error_kind::unreadable);
        EXPECT_EQ(replaced.value, std::string("日志文件 ") + kName + " 无法读取，不会写入");
        EXPECT_EQ(slurp(file), c.text);
        // Mended from outside: the next read takes it, and writes go on.
        spit(file, "{\"a\":1}\n");
        EXPECT_FALSE(append(b, "{\"c\":3}").ok);
        EXPECT_TRUE(read(b).ok);
        ASSERT_TRUE(append(b, "{\"c\":3}").ok);
        EXPECT_EQ(slurp(file), "{\"a\":1}\n{\"c\":3}\n");
      });
    }
  }
}

// Anything but a regular file at the name is unreadable, refused without
// blocking, never written over, and still there afterwards.
TEST(Journal, WhatIsNoRegularFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const fs::path file = home.data() / kName;
    fs::create_directories(home.data());
    c.plant(file);
    const auto type = fs::symlink_status(file).type();
    with_journal([&](TestBackend& b) {
      auto answer = read(b);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.kind, error_kind::unreadable);
      EXPECT_TRUE(answer.value.get<std::string>().starts_with(std::string("无法读取日志文件 ") + kName + "："))
          << answer.value;
      EXPECT_EQ(append(b, "{}").kind, error_kind::unreadable);
      EXPECT_EQ(replace(b, "[{}]").kind, error_kind::unreadable);
    });
    EXPECT_EQ(fs::symlink_status(file).type(), type);
    EXPECT_FALSE(fs::exists(home.data() / "nowhere"));
  }
}

// The bound holds for what the file would be: an append or a replace past
// it is refused as full and writes nothing; one that fills it to the byte
// is taken.
TEST(Journal, NothingIsWrittenPastTheBound) {
  constexpr std::uint64_t kBound = 100;
  TempHome home;
  const fs::path file = home.data() / kName;
  const std::string full = std::string("日志文件 ") + kName + " 将超过大小上限（100 字节），未写入";
  // {"t":"..."} and its newline: 9 bytes and the text.
  auto record = [](std::size_t bytes) { return "{\"t\":\"" + std::string(bytes - 9, 'x') + "\"}"; };
  with_journal(
      [&](TestBackend& b) {
        ASSERT_TRUE(append(b, record(60)).ok);
        auto refused = append(b, record(41));
        EXPECT_EQ(refused.value, full);
        EXPECT_EQ(refused.kind, error_kind::full);
        EXPECT_EQ(fs::file_size(file), 60u);
        ASSERT_TRUE(append(b, record(40)).ok);
        EXPECT_EQ(fs::file_size(file), kBound);
        EXPECT_EQ(read(b).value["maxBytes"], kBound);
        EXPECT_EQ(append(b, "{}").kind, error_kind::full);
        auto replaced = replace(b, "[" + record(50) + "," + record(51) + "]");
        EXPECT_EQ(replaced.value, full);
        EXPECT_EQ(replaced.kind, error_kind::full);
        EXPECT_EQ(fs::file_size(file), kBound);
        ASSERT_TRUE(replace(b, "[" + record(50) + "," + record(50) + "]").ok);
        EXPECT_EQ(fs::file_size(file), kBound);
      },
      raw::posix_file_system(), kBound);
  // A file grown past the bound from outside is not read.
  spit(file, slurp(file) + "{}\n");
  with_journal([&](TestBackend& b) { EXPECT_EQ(read(b).kind, error_kind::unreadable); }, raw::posix_file_system(),
               kBound);
}

// A failure at any file step of an append or a replace leaves the old lines
// or the new ones, never a mix, answers the failure, and the next append
// goes on from whatever the file holds.
TEST(Journal, AFailureAtEachStepLeavesTheOldLinesOrTheNew) {
  const std::string old_lines = "{\"a\":1}\n";
  struct Case {
    const char* what;
    std::string before;  // the file's text before ("-": no file)
    std::function<testing::Answer(TestBackend&)> change;
    std::string after;  // what the change leaves when it succeeds
  };
  const Case cases[] = {
      {"an append", old_lines, [](TestBackend& b) { return append(b, "{\"n\":2}"); }, old_lines + "{\"n\":2}\n"},
      {"an append over a torn line", old_lines + "{\"t\"", [](TestBackend& b) { return append(b, "{\"n\":2}"); },
       old_lines + "{\"n\":2}\n"},
      {"an append that creates the file", "-", [](TestBackend& b) { return append(b, "{\"n\":2}"); }, "{\"n\":2}\n"},
      {"a replace", old_lines, [](TestBackend& b) { return replace(b, "[{\"n\":2},{\"m\":3}]"); },
       "{\"n\":2}\n{\"m\":3}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The steps of a change that succeeds.
    std::size_t steps = 0;
    {
      TempHome home;
      raw::testing::FaultyFileSystem files(home.dir().string());
      if (c.before != "-") spit(home.data() / kName, c.before);
      with_journal(
          [&](TestBackend& b) {
            ASSERT_TRUE(read(b).ok);
            files.clear();
            ASSERT_TRUE(c.change(b).ok);
            steps = files.calls().size();
          },
          files);
      EXPECT_EQ(slurp(home.data() / kName), c.after);
    }
    ASSERT_GT(steps, 2u);
    for (std::size_t step = 0; step < steps; ++step) {
      TempHome home;
      raw::testing::FaultyFileSystem files(home.dir().string());
      const fs::path file = home.data() / kName;
      if (c.before != "-") spit(file, c.before);
      // What a read of the file before the change answers (the torn line
      // left out).
      const std::string old_whole = c.before == "-" ? "" : c.before.substr(0, c.before.rfind('\n') + 1);
      with_journal(
          [&](TestBackend& b) {
            ASSERT_TRUE(read(b).ok);
            files.clear();
            files.fail_call(static_cast<int>(step));
            auto changed = c.change(b);
            ASSERT_TRUE(files.injected());
            SCOPED_TRACE(files.calls()[step]);
            EXPECT_FALSE(changed.ok);
            const std::string left = fs::exists(file) ? slurp(file) : "";
            // Old (a torn line cut or not), or new in place.
            EXPECT_TRUE(left == c.before || left == old_whole || left == c.after || (c.before == "-" && left.empty()))
                << left;
            EXPECT_FALSE(fs::exists(file.string() + ".staged"));
            // The next append goes on from what the file holds (after a
            // read, when the failed step was one of reading the file).
            files.clear();
            if (!append(b, "{\"z\":9}").ok) {
              ASSERT_TRUE(read(b).ok);
              ASSERT_TRUE(append(b, "{\"z\":9}").ok);
            }
            auto now = read(b);
            ASSERT_TRUE(now.ok) << now.value;
            const std::string expected_tail = "{\"z\":9}\n";
            const std::string text = slurp(file);
            EXPECT_TRUE(text == old_whole + expected_tail || text == c.after + expected_tail) << text;
          },
          files);
    }
  }
}

}  // namespace
}  // namespace velmora::host
