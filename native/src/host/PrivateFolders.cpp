#include "host/PrivateFolders.h"

#include "host/Host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace velmora::host {
namespace fs = std::filesystem;

namespace {

// Group and other lose every right; the owner keeps what it had.
constexpr mode_t kKeep = 0700;

bool wider_than_kept(const struct stat& st) { return (st.st_mode & 07777 & ~kKeep) != 0; }

// Narrows what `fd` is open on; `st` is its own status.
void narrow_open(int fd, const struct stat& st, NarrowedCount& count) {
  if (!wider_than_kept(st)) return;
  if (::fchmod(fd, st.st_mode & 07777 & kKeep) == 0) ++count.narrowed;
  else ++count.failed;
}

// A regular file with no other name, narrowed through a descriptor opened
// without following links, so the checks and the change are about one and
// the same file. One its owner may not read is narrowed by name, still
// without following a link.
void narrow_file(int dir, const char* name, const struct stat& seen, NarrowedCount& count) {
  if (seen.st_nlink != 1 || !wider_than_kept(seen)) return;
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES && ::fchmodat(dir, name, seen.st_mode & 07777 & kKeep, AT_SYMLINK_NOFOLLOW) == 0)
      ++count.narrowed;
    else
      ++count.failed;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) ++count.failed;
  else if (S_ISREG(st.st_mode) && st.st_nlink == 1) narrow_open(fd, st, count);
  ::close(fd);
}

void walk(int dir, int depth, NarrowedCount& count) {
  if (depth >= kNarrowMaxDepth) return;
  const int listing = ::dup(dir);
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!entries) {
    if (listing >= 0) ::close(listing);
    ++count.failed;
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ++count.failed;
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      // A second name may stand outside the tree: its mode is not ours.
      narrow_file(dir, name, st, count);
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        // Not even listable by its owner: narrowed by name, not entered.
        if (errno == EACCES && wider_than_kept(st) &&
            ::fchmodat(dir, name, st.st_mode & 07777 & kKeep, AT_SYMLINK_NOFOLLOW) == 0)
          ++count.narrowed;
        else
          ++count.failed;
        continue;
      }
      if (::fstat(sub, &st) == 0) narrow_open(sub, st, count);
      walk(sub, depth + 1, count);
      ::close(sub);
    }
    // Links, sockets, pipes and devices are left as they are.
  }
  ::closedir(entries);
}

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// Where the web view keeps its cache: $XDG_CACHE_HOME, or ~/.cache.
fs::path cache_base() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  fs::path home = home_dir();
  return home.empty() ? fs::path() : home / ".cache";
}

}  // namespace

NarrowedCount narrow_private_tree(const fs::path& root) {
  NarrowedCount count;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return count;
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    ++count.failed;
    return count;
  }
  if (::fstat(dir, &st) == 0) narrow_open(dir, st, count);
  walk(dir, 0, count);
  ::close(dir);
  return count;
}

void narrow_private_folders(const AppHandle& app) {
  if (auto data = app.data_dir_path()) narrow_private_tree(*data);
  const fs::path cache = cache_base();
  const std::string& identifier = app.config().identifier;
  if (!cache.empty() && !identifier.empty()) narrow_private_tree(cache / identifier);
}

}  // namespace velmora::host
