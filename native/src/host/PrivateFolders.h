// The application's own folders made private to the user at start-up.
//
// Everything under the data folder (the store files, the raw-session roots,
// the web view's storage, the logs) and under the application's cache folder
// holds participant data. Folders and files made by an earlier version with
// wider modes are narrowed: group and other lose every right, so a 0755
// folder becomes 0700 and a 0644 file 0600. Nothing is ever widened.
//
// The walk never leaves the tree: a symbolic link is neither followed nor
// changed (a link's own mode means nothing on Linux), a file with a second
// name elsewhere (more than one hard link) is left alone, and only folders
// and regular files are changed. Each change goes through a descriptor opened
// without following links (or, for a file its owner may not read, through a
// call that refuses links), so an entry swapped for a link mid-walk is not
// followed either.
#pragma once

#include <cstddef>
#include <filesystem>

namespace velmora::host {

class AppHandle;

/// What one walk changed and what it could not.
struct NarrowedCount {
  std::size_t narrowed = 0;  // folders and files whose mode was changed
  std::size_t failed = 0;    // entries that could not be opened or changed
};

/// Folders deeper than this below a root are left as they are (each level
/// holds a descriptor open during the walk).
inline constexpr int kNarrowMaxDepth = 64;

/// Narrows `root` and everything below it. A missing root, or one that is
/// itself a symbolic link, is left alone.
NarrowedCount narrow_private_tree(const std::filesystem::path& root);

/// The data folder and the cache folder ($XDG_CACHE_HOME, or ~/.cache when
/// unset or not absolute, then the identifier), each narrowed as a whole.
/// Best effort: start-up goes on whatever fails.
void narrow_private_folders(const AppHandle& app);

}  // namespace velmora::host
