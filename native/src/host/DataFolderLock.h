// One application per data folder.
//
// Every host (the window, the headless driver) takes the data folder's lock
// before anything in the folder is read, settled or written, and holds it
// until the process ends. A start that finds the lock held by a live
// process goes no further: a second process must never settle a journal or
// remove the staged trees that the first one is still working on, nor
// overwrite its store saves.
//
// The lock is an exclusive flock on `velmora.lock` in the data folder. The
// kernel releases it when its holder dies, however it dies, so a lock left
// by a killed process never blocks the next start. Its descriptor is closed
// on exec: a restart takes it again, and no child process (a web process
// left behind by a killed window) keeps it.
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

  /// Tries to take the lock of `folder` without waiting; the folder (and its
  /// missing parents) is made with mode 0700 when it does not stand yet. An
  /// error when the folder or its lock file cannot be made or opened.
  static Result<DataFolderLock> take(const std::filesystem::path& folder);

  Outcome outcome() const { return outcome_; }
  /// Why the lock could not be held (Unlocked only).
  const std::string& note() const { return note_; }

 private:
  int fd_ = -1;
  Outcome outcome_ = Outcome::Unlocked;
  std::string note_;
};

}  // namespace velmora::host
