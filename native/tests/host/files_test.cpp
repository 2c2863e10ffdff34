// The store, dialog and file components over a temporary data folder.
#include "host/Host.h"
#include "host/components/Components.h"
#include "common/JsonText.h"
#include "test_backend.h"
#include "../raw/FaultyFileSystem.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::host {
namespace {

using testing::TempHome;
using testing::TestBackend;
namespace fs = std::filesystem;

AccessList all_file_grants() {
  AccessList acl;
  for (const char* key :
       {"plugin:store|load", "plugin:store|get", "plugin:store|set", "plugin:store|delete", "plugin:store|save",
        "plugin:store|reload", "plugin:store|keys", "plugin:store|values", "plugin:store|entries", "plugin:store|clear",
        "plugin:store|reset", "plugin:store|usage", "plugin:store|copy_from", "plugin:store|set_begin",
        "plugin:store|set_piece", "plugin:store|set_end", "plugin:store|set_abort", "plugin:dialog|open", "plugin:dialog|save",
        "plugin:fs|read_text_file", "plugin:fs|write_text_file", "plugin:fs|write_file", "plugin:fs|read_file",
        "plugin:fs|write_file_begin", "plugin:fs|write_file_piece", "plugin:fs|write_file_end", "plugin:fs|write_file_abort"})
    acl.allow(key, AccessList::Grant{{"main"}, true});
  return acl;
}

using testing::slurp;
using testing::spit;

// Runs `body` in an application with the file components; the store writes
// through `files` and holds its files to `max_bytes`.
Result<int> with_app(const std::function<void(TestBackend&)>& body,
                     raw::FileSystem& files = raw::posix_file_system(), std::uint64_t max_bytes = kMaxStoreBytes,
                     std::uint64_t max_memory = kMaxStoreMemory) {
  Builder builder;
  builder.component(dialog_component()).component(fs_component()).component(
      store_component(files, max_bytes, max_memory));
  TestBackend backend;
  backend.body = body;
  return builder.run(testing::test_context(all_file_grants()), backend);
}

TEST(Store, SameNameSameStoreAndSavedAtomically) {
  TempHome home;
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}, {"options", {{"autoSave", false}}}});
                ASSERT_TRUE(rid.ok) << rid.value;
                EXPECT_EQ(b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value, rid.value);
                EXPECT_NE(b.call("plugin:store|load", {{"path", "other.json"}}).value, rid.value);

                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "primary"}}).value,
                          Json::array({nullptr, false}));
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", "primary"}, {"value", {{"a", 1}}}}).ok);
                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "primary"}}).value,
                          Json::array({{{"a", 1}}, true}));
                // A value may come as its JSON text; a text that does not parse changes nothing.
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", "copy"}, {"json", "{\"b\":[2,\"二\"]}"}}).ok);
                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "copy"}}).value,
                          Json::array({{{"b", {2, "二"}}}, true}));
                auto broken = b.call("plugin:store|set", {{"rid", rid.value}, {"key", "copy"}, {"json", "{\"b\":"}});
                EXPECT_FALSE(broken.ok);
                EXPECT_EQ(broken.value, "存储的值不是有效的 JSON");
                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "copy"}}).value[0], (Json{{"b", {2, "二"}}}));
                // ... or as the key that holds it.
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", "again"}, {"from", "copy"}}).ok);
                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "again"}}).value[0], (Json{{"b", {2, "二"}}}));
                auto missing = b.call("plugin:store|set", {{"rid", rid.value}, {"key", "again"}, {"from", "none"}});
                EXPECT_FALSE(missing.ok);
                EXPECT_EQ(missing.value, "存储中没有该键：none");
                EXPECT_TRUE(b.call("plugin:store|delete", {{"rid", rid.value}, {"key", "copy"}}).ok);
                EXPECT_TRUE(b.call("plugin:store|delete", {{"rid", rid.value}, {"key", "again"}}).ok);
                // Nothing is written before save.
                EXPECT_FALSE(fs::exists(home.data() / "velmora-data.json"));
                EXPECT_TRUE(b.call("plugin:store|save", {{"rid", rid.value}}).ok);
                EXPECT_EQ(Json::parse(slurp(home.data() / "velmora-data.json")), (Json{{"primary", {{"a", 1}}}}));
                EXPECT_FALSE(fs::exists(home.data() / "velmora-data.json.staged"));
                EXPECT_EQ(b.call("plugin:store|delete", {{"rid", rid.value}, {"key", "primary"}}).value, true);
                EXPECT_EQ(b.call("plugin:store|delete", {{"rid", rid.value}, {"key", "primary"}}).value, false);
              }).ok());
  struct stat st {};
  ASSERT_EQ(::stat(home.data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Saved again at exit: the deletion reached the file.
  EXPECT_EQ(Json::parse(slurp(home.data() / "velmora-data.json")), Json::object());
}

TEST(Store, ExistingFileIsLoadedAndOpenStoresAreSavedAtExit) {
  TempHome home;
  spit(home.data() / "velmora-data.json", R"({"lastSavedAt":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value;
                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "lastSavedAt"}}).value[1], true);
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "backupPrevious"}, {"value", 3}}).ok);
              }).ok());
  auto saved = Json::parse(slurp(home.data() / "velmora-data.json"));
  EXPECT_EQ(saved["backupPrevious"], 3);
  EXPECT_EQ(saved["lastSavedAt"], "2026-01-01T00:00:00Z");
}

TEST(Store, UnreadableFileFailsLoadAndIsNeverOverwritten) {
  struct Case {
    const char* name;
    const char* content;
  } cases[] = {{"truncated", R"({"primary": {"a")"}, {"not an object", "[1,2]"}, {"empty", ""}};
  for (const auto& c : cases) {
    TempHome home;
    auto file = home.data() / "velmora-data.json";
    spit(file, c.content);
    ASSERT_TRUE(with_app([&](TestBackend& b) {
                  auto first = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
                  EXPECT_FALSE(first.ok) << c.name;
                  // A second try fails the same way; nothing was cached.
                  EXPECT_FALSE(b.call("plugin:store|load", {{"path", "velmora-data.json"}}).ok) << c.name;
                }).ok());
    EXPECT_EQ(slurp(file), c.content) << c.name;
  }
}

TEST(Store, UnreadableFileIsSetAsideOnRequest) {
  TempHome home;
  auto file = home.data() / "velmora-data.json";
  spit(file, "{broken");
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                EXPECT_FALSE(b.call("plugin:store|load", {{"path", "velmora-data.json"}}).ok);
                auto rid = b.call("plugin:store|load",
                                  {{"path", "velmora-data.json"}, {"options", {{"setAsideUnreadable", true}}}});
                ASSERT_TRUE(rid.ok) << rid.value;
                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "primary"}}).value,
                          Json::array({nullptr, false}));
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", "primary"}, {"value", 1}}).ok);
                EXPECT_TRUE(b.call("plugin:store|save", {{"rid", rid.value}}).ok);
              }).ok());
  std::vector<fs::path> aside;
  for (auto& entry : fs::directory_iterator(home.data()))
    if (entry.path().filename().string().starts_with("velmora-data.json.unreadable-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), "{broken");
  EXPECT_EQ(Json::parse(slurp(file)), (Json{{"primary", 1}}));
}

TEST(Store, FileTurnedUnreadableIsNotOverwritten) {
  TempHome home;
  auto file = home.data() / "velmora-data.json";
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value;
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", 1}}).ok);
                spit(file, "{broken");
                EXPECT_FALSE(b.call("plugin:store|reload", {{"rid", rid}}).ok);
                EXPECT_FALSE(b.call("plugin:store|save", {{"rid", rid}}).ok);
              }).ok());
  EXPECT_EQ(slurp(file), "{broken");
}

// A save writes only what differs from the file as it was last read or
// written; a file changed from outside since then is written again.
TEST(Store, SaveWritesOnlyWhenTheFileWouldChange) {
  TempHome home;
  auto file = home.data() / "velmora-data.json";
  auto stamp = [&] {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::string("missing");
    return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  };
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}, {"options", {{"autoSave", true}}}}).value;
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", {1, 2}}}).ok);
                const std::string first = stamp();
                ASSERT_NE(first, "missing");
                // The same value again, a delete of nothing, an explicit save.
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"json", "[1,2]"}}).ok);
                EXPECT_TRUE(b.call("plugin:store|delete", {{"rid", rid}, {"key", "none"}}).ok);
                EXPECT_TRUE(b.call("plugin:store|save", {{"rid", rid}}).ok);
                EXPECT_EQ(stamp(), first);
                // Replaced from outside: the next save puts the store's own text back.
                spit(file.string() + ".new", "{\"b\": 3}");
                fs::rename(file.string() + ".new", file);
                EXPECT_TRUE(b.call("plugin:store|save", {{"rid", rid}}).ok);
                EXPECT_EQ(Json::parse(slurp(file)), (Json{{"a", {1, 2}}}));
                // Removed from outside: written again as well.
                fs::remove(file);
                EXPECT_TRUE(b.call("plugin:store|save", {{"rid", rid}}).ok);
                EXPECT_EQ(Json::parse(slurp(file)), (Json{{"a", {1, 2}}}));
              }).ok());
}

// A key copied from another open store inside the host: the target holds
// the source's text as it is and is saved like any set (written only where
// its file would change); an unknown store or key, or a copy past the
// target's bounds, is refused in words and changes nothing.
TEST(Store, CopyFromAnotherStoreIsASetHeldToItsBounds) {
  TempHome home;
  const auto mirror = home.data() / "mirror.json";
  auto stamp = [&] {
    struct stat st {};
    if (::stat(mirror.c_str(), &st) != 0) return std::string("missing");
    return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  const std::string too_large = "存储文件 mirror.json 将超过大小上限（1000 字节），未作更改";
  ASSERT_TRUE(with_app(
                  [&](TestBackend& b) {
                    auto data = b.call("plugin:store|load", {{"path", "data.json"}}).value;
                    auto copy = b.call("plugin:store|load", {{"path", "mirror.json"}}).value;
                    auto copy_from = [&](const Json& args) {
                      Json all = {{"rid", copy}, {"key", "mirror"}, {"fromRid", data}, {"fromKey", "primary"}};
                      all.update(args);
                      return b.call("plugin:store|copy_from", all);
                    };
                    ASSERT_TRUE(b.call("plugin:store|set", {{"rid", data}, {"key", "primary"}, {"json", "{ \"a\" : [1, \"二\"] }"}}).ok);
                    ASSERT_TRUE(copy_from(Json::object()).ok);
                    EXPECT_EQ(b.call("plugin:store|get", {{"rid", copy}, {"key", "mirror"}}).value,
                              Json::array({Json{{"a", {1, "二"}}}, true}));
                    ASSERT_TRUE(b.call("plugin:store|save", {{"rid", copy}}).ok);
                    EXPECT_EQ(Json::parse(slurp(mirror)), (Json{{"mirror", {{"a", {1, "二"}}}}}));
                    // The same text again: edited, yet its file is not written.
                    const std::string first = stamp();
                    ASSERT_TRUE(copy_from(Json::object()).ok);
                    ASSERT_TRUE(b.call("plugin:store|save", {{"rid", copy}}).ok);
                    EXPECT_EQ(stamp(), first);
                    // Within one store too; the source stays as it was.
                    ASSERT_TRUE(copy_from({{"rid", data}, {"key", "again"}}).ok);
                    EXPECT_EQ(b.call("plugin:store|get", {{"rid", data}, {"key", "again"}}).value[0],
                              (Json{{"a", {1, "二"}}}));
                    EXPECT_EQ(b.call("plugin:store|get", {{"rid", data}, {"key", "primary"}}).value[0],
                              (Json{{"a", {1, "二"}}}));
                    // Refusals, in words, and the target unchanged.
                    struct Refused {
                      Json args;
                      std::string error;
                    };
                    const Refused refused[] = {
                        {{{"fromRid", 999}}, "复制来源的存储不存在或已经关闭"},
                        {{{"rid", 999}}, "存储不存在或已经关闭"},
                        {{{"fromKey", "none"}}, "存储 data.json 中没有该键：none"},
                        {{{"fromKey", 3}}, ""},
                    };
                    ASSERT_TRUE(b.call("plugin:store|set", {{"rid", data}, {"key", "primary"}, {"value", 2}}).ok);
                    for (const auto& r : refused) {
                      auto answer = copy_from(r.args);
                      EXPECT_FALSE(answer.ok) << r.args.dump();
                      if (!r.error.empty()) {
                        EXPECT_EQ(answer.value, r.error);
                      }
                    }
                    Json args = {{"rid", copy}, {"key", "mirror"}, {"fromRid", data}};
                    EXPECT_FALSE(b.call("plugin:store|copy_from", args).ok);
                    EXPECT_EQ(b.call("plugin:store|get", {{"rid", copy}, {"key", "mirror"}}).value[0],
                              (Json{{"a", {1, "二"}}}));
                  })
                  .ok());
  // Past the target's size bound (though within the source's): refused,
  // the target as it was.
  ASSERT_TRUE(with_app(
                  [&](TestBackend& b) {
                    auto data = b.call("plugin:store|load", {{"path", "data.json"}}).value;
                    auto copy = b.call("plugin:store|load", {{"path", "mirror.json"}}).value;
                    ASSERT_TRUE(b.call("plugin:store|set", {{"rid", data}, {"key", "big"}, {"value", std::string(500, 'x')}}).ok);
                    ASSERT_TRUE(b.call("plugin:store|set", {{"rid", copy}, {"key", "pad"}, {"value", std::string(500, 'y')}}).ok);
                    auto answer = b.call("plugin:store|copy_from",
                                         {{"rid", copy}, {"key", "mirror"}, {"fromRid", data}, {"fromKey", "big"}});
                    EXPECT_EQ(answer.value, too_large);
                    EXPECT_EQ(answer.kind, error_kind::full);  // final, as a set's
                    EXPECT_EQ(b.call("plugin:store|get", {{"rid", copy}, {"key", "mirror"}}).value[0],
                              (Json{{"a", {1, "二"}}}));
                  },
                  raw::posix_file_system(), 1000)
                  .ok());
}

// What may stand at the store's name: anything but a regular file (or a link
// to one) is unreadable, is refused without blocking and is still there,
// untouched, after the exit handling.
TEST(Store, PlantedFilesAreRefusedAndNeverWrittenOver) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& dir)> plant;
  } cases[] = {
      {"FIFO", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to an endless file",
       [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/zero", file); }},
      {"dangling link",
       [](const fs::path& file, const fs::path& dir) { fs::create_symlink(dir / "gone.json", file); }},
      {"directory", [](const fs::path& file, const fs::path&) { fs::create_directory(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto file = home.data() / "velmora-data.json";
    fs::create_directories(home.data());
    c.plant(file, home.dir());
    const auto type = fs::symlink_status(file).type();
    ASSERT_TRUE(with_app([&](TestBackend& b) {
                  auto load = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
                  EXPECT_FALSE(load.ok);
                  EXPECT_TRUE(load.value.get<std::string>().starts_with("无法读取存储文件 velmora-data.json：")) << load.value;
                  // Another store still works.
                  auto rid = b.call("plugin:store|load", {{"path", "other.json"}});
                  ASSERT_TRUE(rid.ok) << rid.value;
                  EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", "k"}, {"value", 1}}).ok);
                }).ok());
    EXPECT_EQ(fs::symlink_status(file).type(), type);
    EXPECT_FALSE(fs::exists(home.dir() / "gone.json"));
    EXPECT_EQ(Json::parse(slurp(home.data() / "other.json")), (Json{{"k", 1}}));
  }
}

// A save that fails before its file is in place keeps the old file; one whose
// folder flush fails has put the new file in place and says it may not be
// safely on disk. Neither leaves a staged file, and neither answers ok: a
// second save writes (and flushes) again.
TEST(Store, FailedWritesAnswerWhatTheFileHolds) {
  const std::string eio = "磁盘读写错误：Input/output error (os error 5)";
  struct Case {
    const char* op;
    std::string text;
    bool new_in_place;
  } cases[] = {
      {"create_file", "无法保存存储文件：" + eio, false},
      {"write", "无法保存存储文件：" + eio, false},
      {"sync", "无法保存存储文件：" + eio, false},
      {"close", "无法保存存储文件：" + eio, false},
      {"rename", "无法保存存储文件：" + eio, false},
      {"sync_dir", "存储文件已保存，但可能尚未安全写入磁盘：" + eio, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    TempHome home;
    raw::testing::FaultyFileSystem files(home.dir().string());
    const auto file = home.data() / "velmora-data.json";
    spit(file, R"({"k": "old", "other": 1})");
    ASSERT_TRUE(with_app(
                    [&](TestBackend& b) {
                      auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value;
                      ASSERT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", "new"}}).ok);
                      files.fail(c.op);
                      auto saved = b.call("plugin:store|save", {{"rid", rid}});
                      EXPECT_TRUE(files.injected());
                      EXPECT_FALSE(saved.ok);
                      EXPECT_EQ(saved.value, c.text);
                      EXPECT_EQ(Json::parse(slurp(file)),
                                (Json{{"k", c.new_in_place ? "new" : "old"}, {"other", 1}}));
                      EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".staged")));
                      files.clear();
                      auto again = b.call("plugin:store|save", {{"rid", rid}});
                      EXPECT_TRUE(again.ok) << again.value;
                      EXPECT_GE(files.index_of("sync_dir data/com.korvane.velmora"), 0);
                      EXPECT_EQ(Json::parse(slurp(file)), (Json{{"k", "new"}, {"other", 1}}));
                    },
                    files)
                    .ok());
  }
}

// A link planted at the staged name is removed, not written through, and a
// staged file left by a crash goes when the next save starts.
TEST(Store, StagedNameIsCreatedAfreshWithoutFollowingLinks) {
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "planted link" : "left-over staged file");
    TempHome home;
    auto staged = home.data() / "velmora-data.json.staged";
    auto outside = home.dir() / "outside.txt";
    spit(outside, "keep");
    fs::create_directories(home.data());
    if (link) fs::create_symlink(outside, staged);
    else spit(staged, "{\"half\":");
    ASSERT_TRUE(with_app([&](TestBackend& b) {
                  auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value;
                  EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", "v"}}).ok);
                  auto saved = b.call("plugin:store|save", {{"rid", rid}});
                  EXPECT_TRUE(saved.ok) << saved.value;
                }).ok());
    EXPECT_EQ(slurp(outside), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
    EXPECT_EQ(Json::parse(slurp(home.data() / "velmora-data.json")), (Json{{"k", "v"}}));
  }
}

// A save killed at each of its steps: the next start finds the old file or
// the new one, never a mix, and once it has loaded the store nothing of
// the killed save is left beside it. The new text is past one write's run,
// so that the kill falls between writes too.
TEST(Store, SaveKilledAtEachStepLeavesOldOrNewAndNothingAfterTheNextStart) {
  const std::string old_value(1000, 'o'), new_value(5u << 20, 'n');
  for (int step = 0;; ++step) {
    SCOPED_TRACE("killed before call " + std::to_string(step));
    TempHome home;
    const fs::path file = home.data() / "velmora-data.json";
    spit(file, "{\n  \"doc\": " + Json(old_value).dump() + "\n}");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      raw::testing::FaultyFileSystem files(home.dir().string());
      int calls = 0;
      (void)with_app(
          [&](TestBackend& b) {
            auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value;
            (void)b.call("plugin:store|set", {{"rid", rid}, {"key", "doc"}, {"json", Json(new_value).dump()}});
            files.before_call = [&](const std::string&) {
              if (calls++ == step) ::_exit(3);
            };
            (void)b.call("plugin:store|save", {{"rid", rid}});
            ::_exit(0);  // the save ran to its end before the kill
          },
          files);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1);
    const bool finished = WEXITSTATUS(status) == 0;
    ASSERT_TRUE(with_app([&](TestBackend& b) {
                  auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
                  ASSERT_TRUE(rid.ok) << rid.value;
                  const Json doc = b.call("plugin:store|get", {{"rid", rid.value}, {"key", "doc"}}).value.at(0);
                  EXPECT_TRUE(doc == old_value || doc == new_value);
                  if (finished) {
                    EXPECT_EQ(doc, new_value);
                  }
                }).ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".staged")));
    EXPECT_EQ(std::distance(fs::directory_iterator(home.data()), fs::directory_iterator()), 1);
    if (finished) {
      // Created, written in three runs (the text before the long value,
      // the value, the end), flushed, closed, moved, its folder flushed:
      // killed before each.
      EXPECT_EQ(step, 8);
      break;
    }
    ASSERT_LT(step, 50);
  }
}

// A value given as JSON text is kept as the file's compact text of it,
// exactly what the same value given as JSON makes, without building it;
// a file of another layout (indented, as hand-edited or older files may
// be) is read into the same form and written back in it.
TEST(Store, TextValuesAreKeptAsTheirCompactText) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"members out of order, white space", "{ \"b\" : [ 1 , 2 ] ,\n \"a\" : { \"z\": null, \"y\": true } }"},
      {"a key given twice keeps the last", R"({"k": 1, "j": 0, "k": {"last": [false]}})"},
      {"escapes and characters", R"(["\u00e9\/\"\\\n\u0001", "颈 é 😀", "\ud83d\ude00"])"},
      {"numbers", "[0, -0, 1e2, 1.5E-7, 12345678901234567890, -9223372036854775808, 0.1, 1e300]"},
      {"nested empties", "[[], {}, [[{}]], {\"\": \"\"}]"},
      {"a plain text", "\"text\""},
      {"a number alone", " 42 "},
  };
  TempHome home;
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value;
                for (const Case& c : cases) {
                  SCOPED_TRACE(c.what);
                  const Json value = Json::parse(c.text);
                  ASSERT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "text"}, {"json", c.text}}).ok);
                  ASSERT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "tree"}, {"value", value}}).ok);
                  EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "text"}}).value, Json::array({value, true}));
                  ASSERT_TRUE(b.call("plugin:store|save", {{"rid", rid}}).ok);
                  EXPECT_EQ(slurp(home.data() / "velmora-data.json"),
                            "{\n  \"text\": " + value.dump() + ",\n  \"tree\": " + value.dump() + "\n}");
                }
                for (const std::string bad : {"[1,", "{\"a\" 1}", "[1] [2]", "\"\\ud800\"", "01", "\"\xff\"", ""}) {
                  auto refused = b.call("plugin:store|set", {{"rid", rid}, {"key", "text"}, {"json", bad}});
                  EXPECT_EQ(refused.value, "存储的值不是有效的 JSON") << bad;
                }
              }).ok());
  const Json doc = {{"participants", {{{"id", "p1"}, {"name", "张三"}}}}, {"sessions", {{{"score", 1.25}}, {{"b", 2}, {"a", 1}}}}};
  spit(home.data() / "velmora-data.json", Json{{"primary", doc}, {"lastSavedAt", "2026-01-01"}}.dump(2));
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
                ASSERT_TRUE(rid.ok) << rid.value;
                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "primary"}}).value, Json::array({doc, true}));
                ASSERT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", "lastSavedAt"}, {"value", "2026-01-02"}}).ok);
                ASSERT_TRUE(b.call("plugin:store|save", {{"rid", rid.value}}).ok);
              }).ok());
  EXPECT_EQ(slurp(home.data() / "velmora-data.json"),
            "{\n  \"lastSavedAt\": \"2026-01-02\",\n  \"primary\": " + doc.dump() + "\n}");
}

// A file in the layout the store writes (one member a line) is read a
// value at a time by the quick reader, any other way by the library's
// reader: either way the store holds what the library reads, in the
// library's compact form, and refuses what it refuses.
TEST(Store, AFileInTheStoresOwnLayoutReadsAsTheLibraryReadsIt) {
  std::string deep = "1";
  for (int i = 0; i < 300; ++i) deep = "[" + deep + "]";
  struct Case {
    const char* what;
    std::string text;
    bool readable = true;
  } cases[] = {
      {"as the store writes it", "{\n  \"a\": {\"x\":[1,2.5,\"颈\"]},\n  \"b\": null\n}"},
      {"values out of the library's form", "{\n  \"b\": { \"z\" : 1, \"y\": [ 0.10, 1E2 ] },\n  \"a\": \"\\u00e9\\/\"\n}"},
      {"a key escaped", "{\n  \"k\\\"q\": 1,\n  \"\\u00e9\": 2\n}"},
      {"a key given twice (the last kept)", "{\n  \"k\": 1,\n  \"k\": 2\n}"},
      {"a value nested past the quick reader", "{\n  \"deep\": " + deep + "\n}"},
      {"no members", "{}"},
      {"a damaged value", "{\n  \"a\": [1,\n}", false},
      {"a value cut short", "{\n  \"a\": [1, 2]\n  \"b\": 3\n}", false},
      {"a comma after the last", "{\n  \"a\": 1,\n}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    spit(home.data() / "velmora-data.json", c.text);
    ASSERT_TRUE(with_app([&](TestBackend& b) {
                  auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
                  ASSERT_EQ(rid.ok, c.readable) << rid.value;
                  if (!c.readable) return;
                  const Json expected = Json::parse(c.text);
                  for (const auto& [key, value] : expected.items())
                    EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", key}}).value, Json::array({value, true}));
                  EXPECT_EQ(b.call("plugin:store|keys", {{"rid", rid.value}}).value.size(), expected.size());
                  ASSERT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", "zz"}, {"value", 0}}).ok);
                  ASSERT_TRUE(b.call("plugin:store|save", {{"rid", rid.value}}).ok);
                }).ok());
    if (!c.readable) {
      EXPECT_EQ(slurp(home.data() / "velmora-data.json"), c.text);
      continue;
    }
    Json saved = Json::parse(c.text);
    saved["zz"] = 0;
    std::string written = "{";
    for (const auto& [key, value] : saved.items())
      written += std::string(written.size() == 1 ? "\n  " : ",\n  ") + Json(key).dump() + ": " + value.dump();
    EXPECT_EQ(slurp(home.data() / "velmora-data.json"), written + "\n}");
  }
}

// The store writes only a file it can read back: a value that would make
// it unreadable (discarded anywhere in it, nested past the file's limit) is
// refused at set, and one that came in by another way (a default) at save;
// the file keeps every key it had.
TEST(Store, NeverWritesAFileItCannotReadBack) {
  TempHome home;
  const Json discarded(Json::value_t::discarded);
  auto nested = [](std::size_t depth) {
    Json v = Json::array();
    for (std::size_t i = 1; i < depth; ++i) v = Json::array({v});
    return v;
  };
  const fs::path file = home.data() / "velmora-data.json";
  const std::string before = "{\n  \"keep\": 1\n}";
  spit(file, before);
  struct Case {
    const char* what;
    Json value;
  };
  const Case refused[] = {
      {"a discarded value", discarded},
      {"a discarded item", Json::array({1, discarded})},
      {"a discarded member", Json{{"a", Json{{"b", discarded}}}}},
      {"nested a level past the file's limit", nested(kJsonMaxDepth)},
  };
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}, {"options", {{"autoSave", true}}}});
                ASSERT_TRUE(rid.ok) << rid.value;
                for (const Case& c : refused) {
                  SCOPED_TRACE(c.what);
                  auto set = b.call("plugin:store|set", {{"rid", rid.value}, {"key", "k"}, {"value", c.value}});
                  EXPECT_FALSE(set.ok);
                  EXPECT_EQ(set.value, "存储的值不是有效的 JSON");
                  EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "k"}}).value, Json::array({nullptr, false}));
                  EXPECT_EQ(slurp(file), before);
                }
                // Defaults are taken as they are: a discarded one fails the save.
                auto other = b.call("plugin:store|load", {{"path", "other.json"},
                                                          {"options", {{"defaults", {{"a", 1}, {"bad", discarded}}}}}});
                ASSERT_TRUE(other.ok) << other.value;
                auto saved = b.call("plugin:store|save", {{"rid", other.value}});
                EXPECT_FALSE(saved.ok);
                EXPECT_EQ(saved.value, "无法保存存储文件：键 bad 的值不是有效的 JSON");
                EXPECT_FALSE(fs::exists(home.data() / "other.json"));
              }).ok());
  // Nothing written at exit either.
  EXPECT_FALSE(fs::exists(home.data() / "other.json"));
  EXPECT_EQ(slurp(file), before);
  // As deep as the file allows is stored and read back.
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}, {"options", {{"autoSave", true}}}});
                ASSERT_TRUE(rid.ok) << rid.value;
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", "k"}, {"value", nested(kJsonMaxDepth - 1)}}).ok);
              }).ok());
  EXPECT_EQ(Json::parse(slurp(file)), (Json{{"keep", 1}, {"k", nested(kJsonMaxDepth - 1)}}));
}

// The bound tests' frame: `body` runs with the store of velmora-data.json
// loaded in an application whose store holds `max_bytes` of file and
// `max_memory` of memory.
void with_bounded_store(std::uint64_t max_bytes, std::uint64_t max_memory,
                        const std::function<void(TestBackend&, const Json& rid)>& body) {
  ASSERT_TRUE(with_app(
                  [&](TestBackend& b) {
                    auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
                    ASSERT_TRUE(rid.ok) << rid.value;
                    body(b, rid.value);
                  },
                  raw::posix_file_system(), max_bytes, max_memory)
                  .ok());
}

// A store set of `key` the given way ({"value"}, {"json"} or {"from"}).
testing::Answer set_key(TestBackend& b, const Json& rid, const std::string& key, Json how) {
  how["rid"] = rid;
  how["key"] = key;
  return b.call("plugin:store|set", how);
}

// Copies "k0" to "k1", "k2", ... until a copy is refused (with `refusal`):
// how many were taken.
int copies_until_refused(TestBackend& b, const Json& rid, const std::string& refusal) {
  int copies = 0;
  for (;; ++copies) {
    // Appended, not "k" + ...: GCC 12 at -O3 sees an overlap in that insert (-Wrestrict, a false positive).
    auto copy = set_key(b, rid, std::string("k").append(std::to_string(copies + 1)), {{"from", "k0"}});
    if (!copy.ok) {
      EXPECT_EQ(copy.value, refusal);
      EXPECT_EQ(copy.kind, error_kind::full);  // final: the page offers no retry
      return copies;
    }
  }
}

// What a load of velmora-data.json answers under the bounds.
Json load_answer(std::uint64_t max_bytes, std::uint64_t max_memory) {
  Json answer;
  EXPECT_TRUE(with_app([&](TestBackend& b) { answer = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value; },
                       raw::posix_file_system(), max_bytes, max_memory)
                  .ok());
  return answer;
}

// What a save answers after a reset puts back `defaults` over the file.
Json save_after_reset(const Json& defaults, std::uint64_t max_bytes, std::uint64_t max_memory) {
  Json answer;
  EXPECT_TRUE(with_app(
                  [&](TestBackend& b) {
                    auto rid = b.call("plugin:store|load",
                                      {{"path", "velmora-data.json"}, {"options", {{"defaults", defaults}}}});
                    ASSERT_TRUE(rid.ok) << rid.value;
                    EXPECT_TRUE(b.call("plugin:store|reset", {{"rid", rid.value}}).ok);
                    auto saved = b.call("plugin:store|save", {{"rid", rid.value}});
                    EXPECT_FALSE(saved.ok);
                    EXPECT_EQ(saved.kind, error_kind::full);
                    answer = saved.value;
                  },
                  raw::posix_file_system(), max_bytes, max_memory)
                  .ok());
  return answer;
}

// One bound decides load, set and save: a set or copy that would make the
// file larger than a load takes is refused and changes nothing, one that
// fills it to the byte is taken and reads back, and a save past it (defaults
// put back by a reset) is refused and keeps the old file.
TEST(Store, OneSizeBoundForLoadSetAndSave) {
  constexpr std::uint64_t kBound = 1000;
  const std::string too_large = "存储文件 velmora-data.json 将超过大小上限（1000 字节），未作更改";
  TempHome home;
  const fs::path file = home.data() / "velmora-data.json";
  auto bounded = [&](const std::function<void(TestBackend&, const Json& rid)>& body) {
    with_bounded_store(kBound, kMaxStoreMemory, body);
  };
  // "keep" and a value of 300 characters, then copies of it until one
  // does not fit: the page's way of filling a store.
  bounded([&](TestBackend& b, const Json& rid) {
    ASSERT_TRUE(set_key(b, rid, "keep", {{"value", {{"x", 1}}}}).ok);
    ASSERT_TRUE(b.call("plugin:store|save", {{"rid", rid}}).ok);
    ASSERT_TRUE(set_key(b, rid, "k0", {{"value", std::string(300, 'a')}}).ok);
    EXPECT_EQ(copies_until_refused(b, rid, too_large), 2);
    EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "k3"}}).value, Json::array({nullptr, false}));
    // Replacing a key counts what it held no longer; as text or as JSON,
    // the value counts as the file will hold it.
    auto grown = set_key(b, rid, "k2", {{"json", "\"" + std::string(400, 'b') + "\""}});
    EXPECT_EQ(grown.value, too_large);
    EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "k2"}}).value[0], std::string(300, 'a'));
    EXPECT_TRUE(set_key(b, rid, "k2", {{"json", "  [ 1 ,  2 ]  "}}).ok);
    EXPECT_TRUE(set_key(b, rid, "k3", {{"from", "k0"}}).ok);
    EXPECT_EQ(set_key(b, rid, "k4", {{"value", std::string(20, 'e')}}).value, too_large);
    EXPECT_TRUE(b.call("plugin:store|delete", {{"rid", rid}, {"key", "k1"}}).value.get<bool>());
    EXPECT_TRUE(set_key(b, rid, "k4", {{"value", std::string(20, 'e')}}).ok);
    auto saved = b.call("plugin:store|save", {{"rid", rid}});
    EXPECT_TRUE(saved.ok) << saved.value;
  });
  EXPECT_LE(fs::file_size(file), kBound);
  EXPECT_EQ(Json::parse(slurp(file)).size(), 5u);

  // Filled to the byte, by each way of setting: taken, written as counted
  // and read back; a byte more is refused. The file's text: 2 bytes, 19 for
  // "keep", 14 + n for "fill" with a text of n characters, 13 + n for "pad".
  struct Way {
    const char* what;
    std::function<Json(std::size_t length)> how;
  };
  const Way ways[] = {
      {"value", [](std::size_t n) { return Json{{"value", std::string(n, 'c')}}; }},
      {"json", [](std::size_t n) { return Json{{"json", " \"" + std::string(n, 'c') + "\"\n"}}; }},
      // "fill" holds 100 characters; its copy "copy" takes 14 + 100 too.
      {"from", [](std::size_t) { return Json{{"from", "fill"}}; }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    spit(file, "{\n  \"keep\": {\"x\":1}\n}");
    bounded([&](TestBackend& b, const Json& rid) {
      if (std::string_view(way.what) == "from") {
        ASSERT_TRUE(set_key(b, rid, "fill", {{"value", std::string(100, 'c')}}).ok);
        const std::size_t pad = kBound - 2 - 19 - 2 * (14 + 100) - 13;
        ASSERT_TRUE(set_key(b, rid, "pad", {{"value", std::string(pad + 1, 'p')}}).ok);
        EXPECT_EQ(set_key(b, rid, "copy", way.how(0)).value, too_large);
        ASSERT_TRUE(set_key(b, rid, "pad", {{"value", std::string(pad, 'p')}}).ok);
        ASSERT_TRUE(set_key(b, rid, "copy", way.how(0)).ok);
      } else {
        const std::size_t n = kBound - 2 - 19 - 14;
        EXPECT_EQ(set_key(b, rid, "fill", way.how(n + 1)).value, too_large);
        ASSERT_TRUE(set_key(b, rid, "fill", way.how(n)).ok);
      }
      auto saved = b.call("plugin:store|save", {{"rid", rid}});
      EXPECT_TRUE(saved.ok) << saved.value;
    });
    EXPECT_EQ(fs::file_size(file), kBound);
    bounded([&](TestBackend& b, const Json& rid) {
      EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "keep"}}).value, Json::array({{{"x", 1}}, true}));
      // Read back, the store counts the same: nothing more fits.
      EXPECT_EQ(set_key(b, rid, "one", {{"value", 1}}).value, too_large);
    });
  }

  // Past the bound: a file is not read; defaults put back by a reset are
  // not saved, and the file stays as it was, at exit too.
  const std::string kept = "{\n  \"keep\": 1\n}";
  spit(file, kept + std::string(kBound - kept.size() + 1, ' '));
  EXPECT_EQ(load_answer(kBound, kMaxStoreMemory), "无法读取存储文件 velmora-data.json：文件过大");
  spit(file, kept);
  EXPECT_EQ(save_after_reset({{"big", std::string(kBound, 'd')}}, kBound, kMaxStoreMemory),
            "无法保存存储文件 velmora-data.json：将超过大小上限（1000 字节），原文件保持不变");
  EXPECT_EQ(slurp(file), kept);
}

// Sets "k1", "k2", ... to new texts (`how` for each number) until one is
// refused (with `refusal`): how many were taken.
int sets_until_refused(TestBackend& b, const Json& rid, const std::function<Json(int)>& how,
                       const std::string& refusal) {
  for (int sets = 0;; ++sets) {
    auto set = set_key(b, rid, std::string("k").append(std::to_string(sets + 1)), how(sets + 1));
    if (!set.ok) {
      EXPECT_EQ(set.value, refusal);
      EXPECT_EQ(set.kind, error_kind::full);
      return sets;
    }
  }
}

// The store's memory is bounded as its file is: its values' texts (a text
// copied to another key shared, counted once), and the copies a read of its
// largest value makes. A value is held as its text, so few bytes of text
// that would make a large tree cost their bytes.
TEST(Store, MemoryBoundForLoadSetAndSave) {
  constexpr std::uint64_t kMemory = 1'060'000;
  const std::string too_large = "存储 velmora-data.json 在内存中将超过上限（1060000 字节），未作更改";
  TempHome home;
  const fs::path file = home.data() / "velmora-data.json";
  auto bounded = [&](const std::function<void(TestBackend&, const Json& rid)>& body) {
    with_bounded_store(kMaxStoreBytes, kMemory, body);
  };
  // 20,000 empty objects: 60,001 bytes of text and almost 2 MB as a tree.
  std::string list = "[{}";
  for (int i = 1; i < 20000; ++i) list += ",{}";
  list += "]";
  // A list of its own for each number: [n,{},{},...], 60,000 or 60,001 bytes.
  auto list_of = [&](int n) { return std::string("[").append(std::to_string(n)).append(list, 3); };
  bounded([&](TestBackend& b, const Json& rid) {
    ASSERT_TRUE(set_key(b, rid, "k0", {{"json", list}}).ok);
    // Each new text takes its bytes (about 60,011 in the file) beside five
    // copies of the largest value for a read: 11 fit, the 12th does not.
    EXPECT_EQ(sets_until_refused(b, rid, [&](int n) { return Json{{"json", list_of(n)}}; }, too_large), 11);
    const Json keys = b.call("plugin:store|keys", {{"rid", rid}}).value;
    // As text or as JSON alike, and nothing changes when refused.
    const Json refused[] = {{{"json", list}}, {{"value", Json::parse(list)}}};
    for (const Json& how : refused) EXPECT_EQ(set_key(b, rid, "k99", how).value, too_large) << how.dump().substr(0, 40);
    EXPECT_EQ(b.call("plugin:store|keys", {{"rid", rid}}).value, keys);
    // A copy shares the text it copies: it costs its key alone.
    EXPECT_TRUE(set_key(b, rid, "copy", {{"from", "k0"}}).ok);
    // Replacing a key counts what it held no longer.
    EXPECT_TRUE(set_key(b, rid, "k4", {{"value", Json::parse(list)}}).ok);
    ASSERT_TRUE(b.call("plugin:store|save", {{"rid", rid}}).ok);
  });
  // Read back at the next start, the keys that hold one text share it (k0,
  // its copy, and k4, set to the same list): a text less, so one more list
  // fits but not two, and what was stored reads back.
  bounded([&](TestBackend& b, const Json& rid) {
    EXPECT_EQ(b.call("plugin:store|keys", {{"rid", rid}}).value.size(), 13u);
    EXPECT_EQ(b.call("plugin:store|usage", {{"rid", rid}}).value["memory"], 960'144);
    EXPECT_TRUE(set_key(b, rid, "k98", {{"json", list_of(98)}}).ok);
    EXPECT_EQ(set_key(b, rid, "k99", {{"json", list_of(99)}}).value, too_large);
    EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "k11"}}).value, Json::array({Json::parse(list_of(11)), true}));
    EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "copy"}}).value, Json::array({Json::parse(list), true}));
  });
  // A file that would pass the bound is not read; defaults a reset puts
  // back past it are not saved over it. Each key holds a text of its own.
  std::string text = "{\n";
  for (int i = 0; i < 13; ++i)
    text.append(i ? ",\n" : "").append("  \"k").append(std::to_string(i)).append("\": ").append(list_of(i));
  text += "\n}";
  spit(file, text);
  EXPECT_EQ(load_answer(kMaxStoreBytes, kMemory), "无法读取存储文件 velmora-data.json：文件过大");
  EXPECT_EQ(slurp(file), text);
  const std::string kept = "{\n  \"keep\": 1\n}";
  spit(file, kept);
  EXPECT_EQ(save_after_reset(Json::parse(text), kMaxStoreBytes, kMemory),
            "无法保存存储文件 velmora-data.json：在内存中将超过上限（1060000 字节），原文件保持不变");
  EXPECT_EQ(slurp(file), kept);

  // One long text: a read of it copies it five times more. 150,000 bytes
  // fit, 200,000 do not, set or read from a file alike.
  const auto long_text = [](std::size_t n) { return Json(std::string(n, 'x')); };
  spit(file, "{\n  \"long\": " + long_text(200000).dump() + "\n}");
  const std::string refused_file = slurp(file);
  EXPECT_EQ(load_answer(kMaxStoreBytes, kMemory), "无法读取存储文件 velmora-data.json：文件过大");
  EXPECT_EQ(slurp(file), refused_file);
  spit(file, "{\n  \"long\": " + long_text(150000).dump() + "\n}");
  bounded([&](TestBackend& b, const Json& rid) {
    EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "long"}}).value, Json::array({long_text(150000), true}));
    EXPECT_EQ(set_key(b, rid, "other", {{"value", long_text(200000)}}).value, too_large);
    EXPECT_EQ(set_key(b, rid, "long", {{"value", long_text(200000)}}).value, too_large);
    // Its own place taken by a shorter one, a copy of that fits.
    EXPECT_TRUE(set_key(b, rid, "long", {{"value", long_text(100000)}}).ok);
    EXPECT_TRUE(set_key(b, rid, "copy", {{"from", "long"}}).ok);
    // What the page reads to warn before a set is refused: the file holds
    // the text twice, the memory once.
    const Json usage = b.call("plugin:store|usage", {{"rid", rid}}).value;
    const std::uint64_t bytes = 2 + 2 * (12 + 100002);  // two lines of a quoted key of four letters
    EXPECT_EQ(usage, (Json{{"bytes", bytes}, {"maxBytes", kMaxStoreBytes}, {"memory", bytes - 100002 + 5 * 100002},
                           {"maxMemory", kMemory}}));
  });
}

// One memory bound for all the open stores: a text copied into another
// store is held once and counted once, a set in one store is refused for
// what another holds, a file another store's memory leaves no room for is
// not loaded (refused as full, never taken for unreadable), and every store
// answers the same memory in its usage.
TEST(Store, OneMemoryBoundForAllOpenStores) {
  constexpr std::uint64_t kMemory = 1'000'000;
  TempHome home;
  // Texts of 100,002 bytes (a quoted text of 100,000 letters); each key's
  // line ("k1": ...) adds 10 bytes, each store 2.
  auto letters = [](char c) { return Json(std::string(100000, c)); };
  const std::string b_refused = "存储 b.json 在内存中将超过上限（1000000 字节），未作更改";
  const std::uint64_t shared = 4 + 4 * (10 + 100002) + 2 * 10 + 5 * 100002;  // 4 texts, 2 more keys
  auto usage = [](TestBackend& b, const Json& rid) { return b.call("plugin:store|usage", {{"rid", rid}}).value; };
  ASSERT_TRUE(with_app(
                  [&](TestBackend& b) {
                    auto a = b.call("plugin:store|load", {{"path", "a.json"}}).value;
                    auto other = b.call("plugin:store|load", {{"path", "b.json"}}).value;
                    for (char c : {'a', 'b', 'c'})
                      ASSERT_TRUE(set_key(b, a, std::string("k").append(1, static_cast<char>(c - 'a' + '1')),
                                          {{"value", letters(c)}})
                                      .ok);
                    // 800,050: b fits one text of its own, not two, though it alone would hold them.
                    ASSERT_TRUE(set_key(b, other, "k1", {{"value", letters('d')}}).ok);
                    auto refused = set_key(b, other, "k2", {{"value", letters('e')}});
                    EXPECT_EQ(refused.value, b_refused);
                    EXPECT_EQ(refused.kind, error_kind::full);
                    EXPECT_EQ(b.call("plugin:store|get", {{"rid", other}, {"key", "k2"}}).value, Json::array({nullptr, false}));
                    // Copies share the text: a key's line each, from another store or within one.
                    ASSERT_TRUE(b.call("plugin:store|copy_from",
                                       {{"rid", other}, {"key", "k2"}, {"fromRid", a}, {"fromKey", "k1"}})
                                    .ok);
                    ASSERT_TRUE(set_key(b, a, "k4", {{"from", "k1"}}).ok);
                    EXPECT_EQ(usage(b, a), (Json{{"bytes", 2 + 4 * (10 + 100002)}, {"maxBytes", kMaxStoreBytes},
                                                 {"memory", shared}, {"maxMemory", kMemory}}));
                    EXPECT_EQ(usage(b, other), (Json{{"bytes", 2 + 2 * (10 + 100002)}, {"maxBytes", kMaxStoreBytes},
                                                     {"memory", shared}, {"maxMemory", kMemory}}));
                    // A text of its own no longer fits in either.
                    EXPECT_EQ(set_key(b, a, "k5", {{"value", letters('e')}}).kind, error_kind::full);
                    EXPECT_EQ(set_key(b, other, "k3", {{"json", letters('e').dump()}}).value, b_refused);
                    // A file that would fit alone is not loaded beside them, and stays as it was.
                    const std::string c_text = "{\n  \"k1\": " + letters('f').dump() + "\n}";
                    spit(home.data() / "c.json", c_text);
                    for (bool aside : {false, true}) {
                      auto loaded = b.call("plugin:store|load", {{"path", "c.json"}, {"options", {{"setAsideUnreadable", aside}}}});
                      EXPECT_FALSE(loaded.ok);
                      EXPECT_EQ(loaded.kind, error_kind::full);
                      EXPECT_EQ(loaded.value,
                                "无法读取存储文件 c.json：与其他已打开的存储一起将超过内存上限（1000000 字节），未读取");
                    }
                    EXPECT_EQ(slurp(home.data() / "c.json"), c_text);
                    EXPECT_EQ(fs::directory_iterator(home.data()) == fs::directory_iterator(), false);
                    // One holding a text already held shares it and loads.
                    spit(home.data() / "c.json", "{\n  \"k1\": " + letters('a').dump() + "\n}");
                    auto c = b.call("plugin:store|load", {{"path", "c.json"}});
                    ASSERT_TRUE(c.ok) << c.value;
                    EXPECT_EQ(usage(b, c.value)["memory"], shared + 2 + 10);
                    // Removing a shared text from one store frees nothing while another holds it.
                    EXPECT_TRUE(b.call("plugin:store|delete", {{"rid", a}, {"key", "k4"}}).value.get<bool>());
                    EXPECT_EQ(usage(b, other)["memory"], shared + 2);
                    ASSERT_TRUE(b.call("plugin:store|delete", {{"rid", c.value}, {"key", "k1"}}).ok);
                    ASSERT_TRUE(set_key(b, a, "k4", {{"from", "k1"}}).ok);
                  },
                  raw::posix_file_system(), kMaxStoreBytes, kMemory)
                  .ok());
  // Saved at exit and loaded again, the stores share what they shared.
  ASSERT_TRUE(with_app(
                  [&](TestBackend& b) {
                    auto a = b.call("plugin:store|load", {{"path", "a.json"}});
                    auto other = b.call("plugin:store|load", {{"path", "b.json"}});
                    ASSERT_TRUE(a.ok && other.ok) << a.value << other.value;
                    EXPECT_EQ(usage(b, other.value)["memory"], shared);
                    EXPECT_EQ(set_key(b, other.value, "k3", {{"value", letters('e')}}).value, b_refused);
                  },
                  raw::posix_file_system(), kMaxStoreBytes, kMemory)
                  .ok());
}

// A value too long for one message is set in pieces: nothing until the end,
// then the joined text as a set of its `json` would take it; an abort, a
// refused piece or a refused end change nothing; a token serves one set.
TEST(Store, PiecedSetIsWholeOrNothing) {
  TempHome home;
  const fs::path file = home.data() / "velmora-data.json";
  auto begin = [](TestBackend& b, const Json& rid, const std::string& key) {
    auto token = b.call("plugin:store|set_begin", {{"rid", rid}, {"key", key}});
    EXPECT_TRUE(token.ok && token.value.is_string()) << token.value;
    return token.value;
  };
  auto piece = [](TestBackend& b, const Json& token, const Json& text) {
    return b.call("plugin:store|set_piece", {{"token", token}, {"text", text}});
  };
  auto end = [](TestBackend& b, const Json& token) { return b.call("plugin:store|set_end", {{"token", token}}); };
  auto get = [](TestBackend& b, const Json& rid, const std::string& key) {
    return b.call("plugin:store|get", {{"rid", rid}, {"key", key}}).value;
  };
  const std::string gone = "存储的分段写入已结束或不存在";
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}, {"options", {{"autoSave", true}}}}).value;
                ASSERT_TRUE(set_key(b, rid, "doc", {{"value", "old"}}).ok);
                const Json token = begin(b, rid, "doc");
                for (const char* text : {"{ \"b\": [1, ", "2], ", "", "\"a\": \"二\" }"}) ASSERT_TRUE(piece(b, token, text).ok);
                EXPECT_EQ(get(b, rid, "doc"), Json::array({"old", true}));
                ASSERT_TRUE(end(b, token).ok);
                EXPECT_EQ(get(b, rid, "doc"), Json::array({Json{{"a", "二"}, {"b", {1, 2}}}, true}));
                EXPECT_EQ(slurp(file), "{\n  \"doc\": {\"a\":\"二\",\"b\":[1,2]}\n}");  // compact, and saved
                // A token serves its set once.
                EXPECT_EQ(end(b, token).value, gone);
                EXPECT_EQ(piece(b, token, "x").value, gone);
                EXPECT_EQ(piece(b, "no-such-token", "x").value, gone);
                EXPECT_TRUE(b.call("plugin:store|set_abort", {{"token", token}}).ok);
                EXPECT_FALSE(b.call("plugin:store|set_begin", {{"rid", 999}, {"key", "doc"}}).ok);
                // What changes nothing: an abort, a joined text that is not JSON,
                // a piece that is not text (which ends the set too).
                const std::string before = slurp(file);
                const Json aborted = begin(b, rid, "doc");
                ASSERT_TRUE(piece(b, aborted, "[1]").ok);
                ASSERT_TRUE(b.call("plugin:store|set_abort", {{"token", aborted}}).ok);
                EXPECT_EQ(end(b, aborted).value, gone);
                const Json broken = begin(b, rid, "doc");
                ASSERT_TRUE(piece(b, broken, "{\"a\":").ok);
                EXPECT_EQ(end(b, broken).value, "存储的值不是有效的 JSON");
                const Json mistyped = begin(b, rid, "doc");
                EXPECT_FALSE(piece(b, mistyped, 5).ok);
                EXPECT_EQ(end(b, mistyped).value, gone);
                EXPECT_EQ(get(b, rid, "doc"), Json::array({Json{{"a", "二"}, {"b", {1, 2}}}, true}));
                EXPECT_EQ(slurp(file), before);
                // Two open at most: a third begun drops the oldest.
                const Json first = begin(b, rid, "one"), second = begin(b, rid, "two"), third = begin(b, rid, "three");
                EXPECT_EQ(piece(b, first, "1").value, gone);
                for (const Json& t : {second, third}) {
                  ASSERT_TRUE(piece(b, t, "2").ok);
                  ASSERT_TRUE(end(b, t).ok);
                }
                EXPECT_EQ(get(b, rid, "three"), Json::array({2, true}));
                // Open at exit: dropped, never set.
                ASSERT_TRUE(piece(b, begin(b, rid, "left"), "3").ok);
              }).ok());
  EXPECT_FALSE(Json::parse(slurp(file)).contains("left"));

  // Held to the bounds of a set, from the first piece that could no longer
  // fit (which ends the set); the pieces of another open set count in memory.
  ASSERT_TRUE(with_app(
                  [&](TestBackend& b) {
                    auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value;
                    const Json token = begin(b, rid, "big");
                    ASSERT_TRUE(piece(b, token, "\"" + std::string(400, 'x')).ok);
                    auto refused = piece(b, token, std::string(600, 'x') + "\"");
                    EXPECT_EQ(refused.value, "存储文件 velmora-data.json 将超过大小上限（1000 字节），未作更改");
                    EXPECT_EQ(refused.kind, error_kind::full);
                    EXPECT_EQ(end(b, token).value, gone);
                    EXPECT_EQ(get(b, rid, "big"), Json::array({nullptr, false}));
                  },
                  raw::posix_file_system(), 1000)
                  .ok());
  ASSERT_TRUE(with_app(
                  [&](TestBackend& b) {
                    auto rid = b.call("plugin:store|load", {{"path", "other.json"}}).value;
                    // 150,000 bytes pending beside a set of 145,000 (and its
                    // five read copies): past 1,000,000, though each alone fits.
                    const Json pending = begin(b, rid, "a");
                    ASSERT_TRUE(piece(b, pending, "\"" + std::string(149998, 'p') + "\"").ok);
                    const Json token = begin(b, rid, "b");
                    auto refused = piece(b, token, "\"" + std::string(144998, 'q') + "\"");
                    EXPECT_EQ(refused.value, "存储 other.json 在内存中将超过上限（1000000 字节），未作更改");
                    EXPECT_EQ(refused.kind, error_kind::full);
                    ASSERT_TRUE(b.call("plugin:store|set_abort", {{"token", pending}}).ok);
                    const Json again = begin(b, rid, "b");
                    ASSERT_TRUE(piece(b, again, "\"" + std::string(144998, 'q') + "\"").ok);
                    ASSERT_TRUE(end(b, again).ok);
                    EXPECT_EQ(get(b, rid, "b")[0], std::string(144998, 'q'));
                  },
                  raw::posix_file_system(), kMaxStoreBytes, 1'000'000)
                  .ok());
}

// Every value at once answers what the values are, in the store's order,
// and only while the answer's copies keep the store within its memory.
TEST(Store, ValuesAndEntriesAreWrittenFromTheStoreWithinItsMemory) {
  TempHome home;
  const Json values = {{"a", {{"x", 1}, {"y", Json::array({1.5, "é", nullptr})}}}, {"b\"\n", "text"}, {"c", true}};
  auto fill = [&](TestBackend& b) {
    auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
    for (const auto& [key, value] : values.items())
      EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid.value}, {"key", key}, {"value", value}}).ok);
    return rid.value;
  };
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                const Json rid = fill(b);
                Json expected_values = Json::array(), expected_entries = Json::array();
                for (const auto& [key, value] : values.items()) {
                  expected_values.push_back(value);
                  expected_entries.push_back(Json::array({key, value}));
                }
                EXPECT_EQ(b.call("plugin:store|values", {{"rid", rid}}).value, expected_values);
                EXPECT_EQ(b.call("plugin:store|entries", {{"rid", rid}}).value, expected_entries);
                EXPECT_TRUE(b.call("plugin:store|clear", {{"rid", rid}}).ok);
                EXPECT_EQ(b.call("plugin:store|values", {{"rid", rid}}).value, Json::array());
                EXPECT_EQ(b.call("plugin:store|entries", {{"rid", rid}}).value, Json::array());
              }).ok());
  // A bound the store fits in, though every value at once would not.
  ASSERT_TRUE(with_app(
                  [&](TestBackend& b) {
                    const Json rid = fill(b);
                    for (const char* command : {"plugin:store|values", "plugin:store|entries"})
                      EXPECT_EQ(b.call(command, {{"rid", rid}}).value, "存储 velmora-data.json 过大，无法一次读出全部的值");
                    EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid}, {"key", "c"}}).value, Json::array({true, true}));
                  },
                  raw::posix_file_system(), kMaxStoreBytes, 300)
                  .ok());
}

// Nesting: a value just under the limit is stored and read back, and the
// file grows with the value, not with its depth; deeper text is refused.
TEST(Store, DeepValuesAreBoundedAndWrittenCompactly) {
  TempHome home;
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string deepest = nested(kJsonMaxDepth - 1);
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}}).value;
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "deep"}, {"json", deepest}}).ok);
                auto too_deep = b.call("plugin:store|set", {{"rid", rid}, {"key", "x"}, {"json", nested(kJsonMaxDepth)}});
                EXPECT_FALSE(too_deep.ok);
                EXPECT_EQ(too_deep.value, "存储的值不是有效的 JSON");
                auto far_too_deep = b.call("plugin:store|set", {{"rid", rid}, {"key", "x"}, {"json", nested(100000)}});
                EXPECT_EQ(far_too_deep.value, "存储的值不是有效的 JSON");
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "copy"}, {"from", "deep"}}).ok);
                EXPECT_TRUE(b.call("plugin:store|set", {{"rid", rid}, {"key", "a"}, {"value", {{"b", {1, 2}}}}}).ok);
                EXPECT_TRUE(b.call("plugin:store|save", {{"rid", rid}}).ok);
                EXPECT_TRUE(b.call("plugin:store|reload", {{"rid", rid}}).ok);
              }).ok());
  const std::string text = slurp(home.data() / "velmora-data.json");
  EXPECT_EQ(text, "{\n  \"a\": {\"b\":[1,2]},\n  \"copy\": " + deepest + ",\n  \"deep\": " + deepest + "\n}");
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                auto rid = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
                ASSERT_TRUE(rid.ok) << rid.value;
                EXPECT_EQ(b.call("plugin:store|get", {{"rid", rid.value}, {"key", "a"}}).value,
                          Json::array({Json{{"b", {1, 2}}}, true}));
              }).ok());
  // A file nested past the limit, holding a NUL or broken UTF-8 is
  // unreadable, like any other broken file, and stays as it is.
  for (const std::string& bad :
       {"{\"k\":" + nested(200000) + "}", std::string("{\"k\":1}\0{}", 10), std::string("{\"k\":\"\xc3\x28\"}")}) {
    spit(home.data() / "velmora-data.json", bad);
    ASSERT_TRUE(with_app([&](TestBackend& b) {
                  auto load = b.call("plugin:store|load", {{"path", "velmora-data.json"}});
                  EXPECT_FALSE(load.ok);
                  EXPECT_EQ(load.value, "存储文件 velmora-data.json 已损坏，无法解析");
                }).ok());
    EXPECT_EQ(slurp(home.data() / "velmora-data.json"), bad);
  }
}

TEST(Store, OnlyPlainFileNames) {
  TempHome home;
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                for (const char* bad : {"../velmora-data.json", "/etc/passwd", "sub/x.json", "..", ".", "",
                                        "a\\b.json"}) {
                  auto a = b.call("plugin:store|load", {{"path", bad}});
                  EXPECT_FALSE(a.ok) << bad;
                }
                EXPECT_TRUE(b.call("plugin:store|load", {{"path", "velmora-data.json"}}).ok);
              }).ok());
  EXPECT_FALSE(fs::exists(home.dir() / "data" / "velmora-data.json"));
}

TEST(Files, OnlyPathsPickedInADialogThisRun) {
  TempHome home;
  auto picked = home.dir() / "backup.json";
  auto other = home.dir() / "other.json";
  spit(other, "secret");
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                // Before any dialog nothing is admitted.
                auto refused = b.call("plugin:fs|write_text_file", {{"path", picked.string()}, {"contents", "x"}});
                EXPECT_FALSE(refused.ok);
                EXPECT_EQ(refused.value, "不允许访问该路径：" + picked.string());

                b.dialog_answers.answers.push_back(picked.string());
                EXPECT_EQ(b.call("plugin:dialog|save", {{"options", {{"defaultPath", "backup.json"}}}}).value,
                          picked.string());
                EXPECT_TRUE(b.call("plugin:fs|write_text_file", {{"path", picked.string()}, {"contents", "备份"}}).ok);
                EXPECT_EQ(b.call("plugin:fs|read_text_file", {{"path", picked.string()}}).value, "备份");

                // A cancelled dialog admits nothing.
                EXPECT_EQ(b.call("plugin:dialog|open", {{"options", Json::object()}}).value, nullptr);

                struct Case {
                  std::string path;
                } refused_paths[] = {{other.string()},
                                     {(home.dir() / "x" / ".." / "other.json").string()},
                                     {"backup.json"},
                                     {(home.dir() / "backup.json.staged").string()}};
                for (const auto& c : refused_paths) {
                  EXPECT_FALSE(b.call("plugin:fs|read_text_file", {{"path", c.path}}).ok) << c.path;
                  EXPECT_FALSE(b.call("plugin:fs|write_file", {{"path", c.path}, {"data", {1, 2}}}).ok) << c.path;
                }
                // The same file through a non-normal spelling is the same path.
                auto spelled = (home.dir() / "x" / ".." / "backup.json").string();
                EXPECT_TRUE(b.call("plugin:fs|read_text_file", {{"path", spelled}}).ok);
              }).ok());
  EXPECT_EQ(slurp(other), "secret");
  EXPECT_EQ(slurp(picked), "备份");
}

// A file picked to open is read, never written: only a save dialog's pick
// takes a write, whichever write command asks.
TEST(Files, OnlyASaveDialogsPickIsWritten) {
  TempHome home;
  auto opened = home.dir() / "chosen.json";
  spit(opened, "原有内容");
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                b.dialog_answers.answers.push_back(opened.string());
                EXPECT_EQ(b.call("plugin:dialog|open", {{"options", Json::object()}}).value, opened.string());
                EXPECT_EQ(b.call("plugin:fs|read_text_file", {{"path", opened.string()}}).value, "原有内容");
                EXPECT_EQ(b.call("plugin:fs|read_file", {{"path", opened.string()}}).value.size(), slurp(opened).size());
                const std::pair<const char*, Json> writes[] = {
                    {"plugin:fs|write_text_file", {{"path", opened.string()}, {"contents", "x"}}},
                    {"plugin:fs|write_file", {{"path", opened.string()}, {"data", {1, 2}}}},
                };
                for (const auto& [command, args] : writes) {
                  auto refused = b.call(command, args);
                  EXPECT_FALSE(refused.ok) << command;
                  EXPECT_EQ(refused.value, "不允许访问该路径：" + opened.string()) << command;
                }
                EXPECT_EQ(slurp(opened), "原有内容");
                // Picked again in a save dialog, it takes a write; opened once
                // more afterwards, it still does.
                b.dialog_answers.answers.push_back(opened.string());
                ASSERT_TRUE(b.call("plugin:dialog|save").ok);
                b.dialog_answers.answers.push_back(opened.string());
                ASSERT_TRUE(b.call("plugin:dialog|open").ok);
                for (const auto& [command, args] : writes) EXPECT_TRUE(b.call(command, args).ok) << command;
              }).ok());
  EXPECT_EQ(slurp(opened), std::string("\x01\x02", 2));
}

TEST(Files, WriteFileBytesAndTextChecks) {
  TempHome home;
  auto pdf = home.dir() / "report.pdf";
  ASSERT_TRUE(with_app([&](TestBackend& b) {
                b.dialog_answers.answers.push_back(pdf.string());
                ASSERT_TRUE(b.call("plugin:dialog|save").ok);
                struct Case {
                  Json data;
                  bool ok;
                  std::string bytes;
                } cases[] = {
                    {Json::array({37, 80, 68, 70}), true, "%PDF"},
                    {Json{{"base64", "JVBERg=="}}, true, "%PDF"},
                    {Json::array({0, 255}), true, std::string("\0\xff", 2)},
                    {Json::array({256}), false, ""},
                    {Json::array({-1}), false, ""},
                    {Json{{"base64", "***"}}, false, ""},
                    {"text", false, ""},
                };
                for (const auto& c : cases) {
                  auto a = b.call("plugin:fs|write_file", {{"path", pdf.string()}, {"data", c.data}});
                  EXPECT_EQ(a.ok, c.ok) << c.data;
                  if (c.ok) {
                    EXPECT_EQ(slurp(pdf), c.bytes) << c.data;
                  }
                }
                spit(pdf, "\xff\xfe bad");
                EXPECT_FALSE(b.call("plugin:fs|read_text_file", {{"path", pdf.string()}}).ok);
                EXPECT_EQ(b.call("plugin:fs|read_file", {{"path", pdf.string()}}).value[0], 255);
              }).ok());
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Result<int> with_fs_app(const std::function<void(TestBackend&)>& body, raw::FileSystem& files) {
  Builder builder;
  builder.component(dialog_component()).component(fs_component(files));
  TestBackend backend;
  backend.body = body;
  return builder.run(testing::test_context(all_file_grants()), backend);
}

Json base64_of(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return Json{{"base64", out}};
}

// A file longer than one message crosses in pieces: the picked file is the
// old one until the end, then the whole new one; nothing else is left beside
// it or in the data folder, and only a save dialog's pick may be begun.
TEST(Files, PiecedWriteIsWholeOrAbsent) {
  TempHome home;
  auto pdf = home.dir() / "out" / "report.pdf";
  auto opened = home.dir() / "out" / "opened.pdf";
  spit(pdf, "old");
  spit(opened, "kept");
  std::string whole;
  for (int i = 0; i < 3; ++i) whole += std::string(70'000 + i, static_cast<char>('a' + i));
  ASSERT_TRUE(with_fs_app(
                  [&](TestBackend& b) {
                    auto refused = b.call("plugin:fs|write_file_begin", {{"path", pdf.string()}});
                    EXPECT_FALSE(refused.ok);
                    EXPECT_EQ(refused.value, "不允许访问该路径：" + pdf.string());
                    b.dialog_answers.answers.push_back(opened.string());
                    ASSERT_TRUE(b.call("plugin:dialog|open").ok);
                    EXPECT_FALSE(b.call("plugin:fs|write_file_begin", {{"path", opened.string()}}).ok);
                    b.dialog_answers.answers.push_back(pdf.string());
                    ASSERT_TRUE(b.call("plugin:dialog|save").ok);

                    // Written whole, from pieces of every form the bridge sends.
                    auto begun = b.call("plugin:fs|write_file_begin", {{"path", pdf.string()}});
                    ASSERT_TRUE(begun.ok) << begun.value;
                    const Json token = begun.value;
                    std::size_t at = 0;
                    for (int i = 0; i < 3; ++i) {
                      const std::string piece = whole.substr(at, 70'000 + i);
                      at += piece.size();
                      Json data = i == 1 ? Json(Json::binary_t(std::vector<std::uint8_t>(piece.begin(), piece.end())))
                                         : base64_of(piece);
                      auto wrote = b.call("plugin:fs|write_file_piece", {{"token", token}, {"data", data}});
                      ASSERT_TRUE(wrote.ok) << wrote.value;
                      EXPECT_EQ(slurp(pdf), "old");
                    }
                    EXPECT_EQ(names_in(pdf.parent_path()).size(), 3u);
                    auto ended = b.call("plugin:fs|write_file_end", {{"token", token}});
                    ASSERT_TRUE(ended.ok) << ended.value;
                    EXPECT_EQ(slurp(pdf), whole);
                    EXPECT_EQ(names_in(pdf.parent_path()), (std::vector<std::string>{"opened.pdf", "report.pdf"}));
                    // An ended write takes no more.
                    auto late = b.call("plugin:fs|write_file_piece", {{"token", token}, {"data", {1}}});
                    EXPECT_FALSE(late.ok);
                    EXPECT_EQ(late.value, "无法写入文件：该写入已结束或不存在");
                    EXPECT_FALSE(b.call("plugin:fs|write_file_end", {{"token", "nonesuch"}}).ok);

                    // Abandoned, or left open when the application ends: the
                    // file as it was and nothing beside it.
                    auto second = b.call("plugin:fs|write_file_begin", {{"path", pdf.string()}});
                    ASSERT_TRUE(b.call("plugin:fs|write_file_piece", {{"token", second.value}, {"data", {1, 2}}}).ok);
                    ASSERT_TRUE(b.call("plugin:fs|write_file_abort", {{"token", second.value}}).ok);
                    EXPECT_TRUE(b.call("plugin:fs|write_file_abort", {{"token", second.value}}).ok);
                    auto third = b.call("plugin:fs|write_file_begin", {{"path", pdf.string()}});
                    ASSERT_TRUE(b.call("plugin:fs|write_file_piece", {{"token", third.value}, {"data", {1, 2}}}).ok);
                    // Writes a reloaded page never ended are bounded: the oldest goes.
                    std::vector<Json> many;
                    for (int i = 0; i < 6; ++i) many.push_back(b.call("plugin:fs|write_file_begin", {{"path", pdf.string()}}).value);
                    EXPECT_LE(names_in(pdf.parent_path()).size(), 2u + 4u);
                    EXPECT_FALSE(b.call("plugin:fs|write_file_end", {{"token", third.value}}).ok);
                    EXPECT_FALSE(b.call("plugin:fs|write_file_end", {{"token", many[0]}}).ok);
                    EXPECT_EQ(slurp(pdf), whole);
                  },
                  raw::posix_file_system())
                  .ok());
  EXPECT_EQ(slurp(pdf), whole);
  EXPECT_EQ(slurp(opened), "kept");
  EXPECT_EQ(names_in(pdf.parent_path()), (std::vector<std::string>{"opened.pdf", "report.pdf"}));
  for (const auto& name : names_in(home.data())) EXPECT_FALSE(name.starts_with("staged-export-")) << name;
}

// A write failing at any step leaves the picked file as it was (or, when
// only the folder's flush failed, the whole new file) and no staged file;
// the error says what failed.
TEST(Files, FailedWriteLeavesNoPart) {
  const std::string eio = os_error_text(EIO);
  struct Case {
    std::string op;
    std::string path;  // of the staged file, the move or the picked file's folder
    int nth;
    bool pieced;
    std::string text;
    bool new_in_place;
  } cases[] = {
      {"create_file", ".staged$", 1, false, "无法写入文件：" + eio, false},
      {"write", ".staged$", 1, false, "无法写入文件：" + eio, false},
      {"sync", ".staged$", 1, false, "无法写入文件：" + eio, false},
      {"rename", "", 1, false, "无法写入文件：" + eio, false},
      {"sync_dir", "out$", 1, false, "文件已写入，但可能尚未安全存到磁盘：" + eio, true},
      {"write", ".staged$", 2, true, "无法写入文件：" + eio, false},
      {"sync", ".staged$", 1, true, "无法写入文件：" + eio, false},
      {"rename", "", 1, true, "无法写入文件：" + eio, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + (c.pieced ? " (pieced)" : ""));
    TempHome home;
    raw::testing::FaultyFileSystem files(home.dir().string());
    auto pdf = home.dir() / "out" / "report.pdf";
    spit(pdf, "old");
    std::string error;
    ASSERT_TRUE(with_fs_app(
                    [&](TestBackend& b) {
                      b.dialog_answers.answers.push_back(pdf.string());
                      ASSERT_TRUE(b.call("plugin:dialog|save").ok);
                      files.fail(c.op, c.path, c.nth);
                      if (!c.pieced) {
                        auto a = b.call("plugin:fs|write_file", {{"path", pdf.string()}, {"data", {37, 80, 68, 70}}});
                        EXPECT_FALSE(a.ok);
                        error = a.value.get<std::string>();
                        return;
                      }
                      auto token = b.call("plugin:fs|write_file_begin", {{"path", pdf.string()}}).value;
                      testing::Answer last;
                      for (Json data : {Json{37, 80}, Json{68, 70}}) {
                        last = b.call("plugin:fs|write_file_piece", {{"token", token}, {"data", data}});
                        if (!last.ok) break;
                      }
                      if (last.ok) last = b.call("plugin:fs|write_file_end", {{"token", token}});
                      EXPECT_FALSE(last.ok);
                      error = last.value.get<std::string>();
                    },
                    files)
                    .ok());
    EXPECT_TRUE(files.injected());
    EXPECT_EQ(error, c.text);
    EXPECT_EQ(slurp(pdf), c.new_in_place ? "%PDF" : "old");
    EXPECT_EQ(names_in(pdf.parent_path()), std::vector<std::string>{"report.pdf"});
    for (const auto& name : names_in(home.data())) EXPECT_FALSE(name.starts_with("staged-export-")) << name;
  }
}

}  // namespace
}  // namespace velmora::host
