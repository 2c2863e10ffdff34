// One application per data folder.
//
// Every host (the window, the headless driver) takes the data folder's lock
// before anything in the folder is read, settled or written, and holds it
// until the process ends. A start that finds the lock held by a live
// process goes no further: a second process must never settle a journal or
// remove the staged trees that the first one is still working on, nor
// overwrite its store saves.
//
// The lock is an exclusive flock on the data folder itself, which no rename
// inside it can take away, and one on `velmora.lock` in it, which is what
// older versions lock (and what holds where a folder cannot be locked, as
// on NFS). Each is checked after locking to be still the one at its name,
// else taken again. The kernel releases them when their holder dies,
// however it dies, so a lock left by a killed process never blocks the next
// start. Their descriptors are closed on exec: a restart takes them again,
// and no child process (a web process left behind by a killed window) keeps
// them.
#pragma once

#include "common/Result.h"

#include <filesystem>
#include <string>

namespace velmora::host {

/// The lock file's name in the data folder.
inline constexpr const char* kDataFolderLockName = "velmora.lock";

/// The exit status of a start refused because another process uses the
/// data folder.
inline constexpr int kDataFolderInUseExitCode = 75;

/// What a start prints when another process holds the data folder.
std::string data_folder_in_use_text(const std::filesystem::path& folder);

class DataFolderLock {
 public:
  enum class Outcome {
    Taken,     // this process holds the lock
    Held,      // a live process holds it: this one must not use the folder
    Unlocked,  // the file system offers no locks: nothing to hold
  };

  DataFolderLock() = default;
  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

  /// The lock call (flock's shape), replaceable in tests.
  using LockCall = int (*)(int fd, int operation);

  /// Tries to take the lock of `folder` without waiting; the folder (and its
  /// missing parents) is made with mode 0700 when it does not stand yet. An
  /// error, in words that say what to do, when the folder cannot be made or
  /// opened, or when something other than a lock file stands at the lock
  /// file's name. A lock file that is missing and cannot be made (a folder
  /// this user may not write) is gone without while the folder is locked.
  static Result<DataFolderLock> take(const std::filesystem::path& folder, LockCall lock_call = nullptr);

  Outcome outcome() const { return outcome_; }
  /// Why the lock could not be held (Unlocked only).
  const std::string& note() const { return note_; }

 private:
  void release();

  int folder_fd_ = -1;
  int fd_ = -1;
  Outcome outcome_ = Outcome::Unlocked;
  std::string note_;
};

}  // namespace velmora::host
