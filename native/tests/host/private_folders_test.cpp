// Narrowing the application's folders: what changes, and what is left alone
// because it is not the application's own.
#include "host/PrivateFolders.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace velmora::host {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

void make_file(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "x";
  ::chmod(p.c_str(), mode);
}

TEST(PrivateFolders, NarrowsFoldersAndFilesOfTheTreeOnly) {
  testing::TempDir tmp("velmora-narrow");
  const fs::path root = tmp.dir() / "app";
  const fs::path outside = tmp.dir() / "outside";
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "shut");
  fs::create_directories(outside);
  make_file(outside / "target", 0644);
  make_file(outside / "shared", 0644);
  struct Entry {
    fs::path path;
    mode_t before;  // 0: made by the set-up below
    mode_t after;
  } entries[] = {
      {root, 0755, 0700},
      {root / "a", 0775, 0700},
      {root / "a" / "b", 0777, 0700},
      {root / "a" / "b" / "deep.json", 0666, 0600},
      {root / "data.json", 0644, 0600},
      {root / "tool", 04755, 0700},
      // Already narrower than the rule: never widened.
      {root / "readonly.json", 0400, 0400},
      {root / "writeonly.json", 0266, 0200},
      {root / "shut", 0500, 0500},
      {root / "shut" / "inner.json", 0644, 0600},
      // Not the application's alone: a second name outside, a pipe, links.
      {root / "shared", 0, 0644},
      {root / "pipe", 0, 0644},
      {outside, 0755, 0755},
      {outside / "target", 0644, 0644},
  };
  ASSERT_EQ(::link((outside / "shared").c_str(), (root / "shared").c_str()), 0);
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  ::chmod((root / "pipe").c_str(), 0644);
  fs::create_directory_symlink(outside, root / "a" / "to-outside");
  fs::create_symlink(outside / "target", root / "to-target");
  for (const auto& e : entries) {
    if (!e.before) continue;
    if (!fs::is_directory(e.path)) make_file(e.path, e.before);
  }
  // Folders last, the narrowest ones after their content is in place.
  for (auto it = std::rbegin(entries); it != std::rend(entries); ++it)
    if (it->before && fs::is_directory(it->path)) ::chmod(it->path.c_str(), it->before);

  const NarrowedCount count = narrow_private_tree(root);
  EXPECT_EQ(count.failed, 0u);
  EXPECT_EQ(count.narrowed, 8u);
  for (const auto& e : entries) EXPECT_EQ(mode_of(e.path), e.after) << e.path;
  ::chmod((root / "shut").c_str(), 0700);  // so that the folder can be removed
}

TEST(PrivateFolders, ARootThatIsALinkOrMissingIsLeftAlone) {
  testing::TempDir tmp("velmora-narrow");
  const fs::path target = tmp.dir() / "elsewhere";
  fs::create_directories(target);
  make_file(target / "f", 0644);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, tmp.dir() / "app");
  for (const fs::path& root : {tmp.dir() / "app", tmp.dir() / "missing"}) {
    const NarrowedCount count = narrow_private_tree(root);
    EXPECT_EQ(count.narrowed, 0u) << root;
    EXPECT_EQ(count.failed, 0u) << root;
  }
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(mode_of(target / "f"), 0644u);
}

}  // namespace
}  // namespace velmora::host
