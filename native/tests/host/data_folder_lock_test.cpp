// The data folder's lock: one holder at a time, free again once its holder
// has died (however it died), never freed by what is done to the lock file
// while it is held, never handed to a child process, never taken through a
// link, and in words that say what to remove when something else stands at
// the lock file's name.
#include "host/DataFolderLock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::host {
namespace {

namespace fs = std::filesystem;
using Outcome = DataFolderLock::Outcome;

Outcome try_lock(const fs::path& folder) {
  auto lock = DataFolderLock::take(folder);
  EXPECT_TRUE(lock) << (lock ? "" : lock.error());
  return lock ? lock->outcome() : Outcome::Unlocked;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// A child process that takes the lock, says so on a pipe and waits for its
// end; answers its pid once it holds the lock.
pid_t child_holding(const fs::path& folder) {
  int ready[2];
  if (::pipe(ready) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = DataFolderLock::take(folder);
    const char said = lock && lock->outcome() == Outcome::Taken ? 'y' : 'n';
    (void)!::write(ready[1], &said, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  EXPECT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(said, 'y');
  return pid;
}

void kill_and_reap(pid_t pid, int signal) {
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(DataFolderLock, AFreshFolderIsMadePrivateWithItsLock) {
  testing::TempDir tmp("velmora-lock");
  const fs::path folder = tmp.dir() / "data" / "com.korvane.velmora";
  auto lock = DataFolderLock::take(folder);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->outcome(), Outcome::Taken);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / kDataFolderLockName), 0600u);
  // Nothing else is made in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(DataFolderLock, HeldUntilItsHolderEndsThenFreeAgain) {
  testing::TempDir tmp("velmora-lock");
  const fs::path folder = tmp.dir() / "app";
  {
    auto first = DataFolderLock::take(folder);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->outcome(), Outcome::Taken);
    // Another open of the same file is another holder, even in this process.
    EXPECT_EQ(try_lock(folder), Outcome::Held);
    EXPECT_EQ(try_lock(folder), Outcome::Held);
  }
  EXPECT_EQ(try_lock(folder), Outcome::Taken);

  // A holder that is killed (no exit handling of any kind) or ends of
  // itself frees the folder for the next start, again and again.
  for (int signal : {SIGKILL, SIGTERM, SIGKILL}) {
    const pid_t holder = child_holding(folder);
    EXPECT_EQ(try_lock(folder), Outcome::Held) << signal;
    kill_and_reap(holder, signal);
    auto next = DataFolderLock::take(folder);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->outcome(), Outcome::Taken) << signal;
  }
}

TEST(DataFolderLock, AChildProcessStartedByTheHolderNeverKeepsIt) {
  testing::TempDir tmp("velmora-lock");
  const fs::path folder = tmp.dir() / "app";
  auto lock = DataFolderLock::take(folder);
  ASSERT_TRUE(lock) << lock.error();
  ASSERT_EQ(lock->outcome(), Outcome::Taken);
  // A program the holder starts (as the window starts its web processes)
  // and that outlives it: the pipe closes once the child has run exec.
  int exec_done[2];
  ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_done[1]);
  char byte;
  ASSERT_EQ(::read(exec_done[0], &byte, 1), 0);
  ::close(exec_done[0]);
  lock = DataFolderLock();  // the holder lets go (as at its end)
  EXPECT_EQ(try_lock(folder), Outcome::Taken);
  kill_and_reap(child, SIGKILL);
}

TEST(DataFolderLock, NothingDoneToTheLockFileWhileHeldFreesTheFolder) {
  testing::TempDir tmp("velmora-lock");
  struct Case {
    const char* name;
    void (*act)(const fs::path& folder);
  } cases[] = {
      {"the lock file renamed away",
       [](const fs::path& folder) { fs::rename(folder / kDataFolderLockName, folder / "moved.lock"); }},
      {"the lock file removed", [](const fs::path& folder) { fs::remove(folder / kDataFolderLockName); }},
      {"the lock file replaced by a new one",
       [](const fs::path& folder) {
         fs::remove(folder / kDataFolderLockName);
         std::ofstream(folder / kDataFolderLockName) << "";
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = tmp.dir() / ("case-" + std::to_string(n++));
    const pid_t holder = child_holding(folder);
    c.act(folder);
    EXPECT_EQ(try_lock(folder), Outcome::Held) << c.name;
    kill_and_reap(holder, SIGKILL);
    EXPECT_EQ(try_lock(folder), Outcome::Taken) << c.name;
  }
}

TEST(DataFolderLock, AnOlderVersionsLockOnTheFileAloneKeepsTheFolder) {
  testing::TempDir tmp("velmora-lock");
  const fs::path folder = tmp.dir() / "app";
  fs::create_directories(folder);
  const int old = ::open((folder / kDataFolderLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(old, 0);
  ASSERT_EQ(::flock(old, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(try_lock(folder), Outcome::Held);
  // Refused without keeping the folder's own lock either.
  ::close(old);
  EXPECT_EQ(try_lock(folder), Outcome::Taken);
}

// File systems without locks: none at all, or none on folders (as NFS,
// where only the lock file holds).
int no_locks(int, int) {
  errno = ENOLCK;
  return -1;
}
int no_folder_locks(int fd, int operation) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return no_locks(fd, operation);
  return ::flock(fd, operation);
}

TEST(DataFolderLock, WhereTheFileSystemOffersFewerLocks) {
  testing::TempDir tmp("velmora-lock");
  {
    const fs::path folder = tmp.dir() / "none";
    auto lock = DataFolderLock::take(folder, no_locks);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(lock->outcome(), Outcome::Unlocked);
    EXPECT_NE(lock->note().find("不支持文件锁"), std::string::npos) << lock->note();
  }
  {
    const fs::path folder = tmp.dir() / "files-only";
    auto first = DataFolderLock::take(folder, no_folder_locks);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->outcome(), Outcome::Taken);
    auto second = DataFolderLock::take(folder, no_folder_locks);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->outcome(), Outcome::Held);
  }
}

TEST(DataFolderLock, AFolderThisUserMayNotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  testing::TempDir tmp("velmora-lock");
  struct Case {
    const char* name;
    bool with_file;
    DataFolderLock::LockCall call;
    const char* error;  // empty: taken
  } cases[] = {
      {"with its lock file", true, nullptr, ""},
      {"without a lock file", false, nullptr, ""},
      {"with its lock file, folders unlockable", true, no_folder_locks, ""},
      // Nothing can be locked: the real cause is said.
      {"without a lock file, folders unlockable", false, no_folder_locks, "没有访问权限"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = tmp.dir() / ("case-" + std::to_string(n++));
    fs::create_directories(folder);
    if (c.with_file) std::ofstream(folder / kDataFolderLockName) << "";
    ::chmod(folder.c_str(), 0500);
    auto first = DataFolderLock::take(folder, c.call);
    if (*c.error) {
      ASSERT_FALSE(first) << c.name;
      EXPECT_NE(first.error().find(c.error), std::string::npos) << c.name << ": " << first.error();
      EXPECT_EQ(first.error().find("文件或文件夹不存在"), std::string::npos) << c.name << ": " << first.error();
    } else {
      ASSERT_TRUE(first) << c.name << ": " << first.error();
      EXPECT_EQ(first->outcome(), Outcome::Taken) << c.name;
      EXPECT_EQ(try_lock(folder), Outcome::Held) << c.name;
    }
    ::chmod(folder.c_str(), 0700);
  }
}

TEST(DataFolderLock, NeverThroughALinkNorIntoAFile) {
  testing::TempDir tmp("velmora-lock");
  const fs::path outside = tmp.dir() / "outside";
  // What the refusal says: what stands there and what to remove.
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& folder, const fs::path& outside);
    std::vector<std::string> said;
  } cases[] = {
      {"a link at the lock's name",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_directories(folder);
         fs::create_symlink(outside / "target", folder / kDataFolderLockName);
       },
       {"符号链接", "target", "请删除这个链接", kDataFolderLockName}},
      {"a link at the lock's name to a file that stands",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_directories(folder);
         std::ofstream(outside / "standing") << "";
         fs::create_symlink(outside / "standing", folder / kDataFolderLockName);
       },
       {"符号链接", "请删除这个链接"}},
      {"a folder at the lock's name",
       [](const fs::path& folder, const fs::path&) { fs::create_directories(folder / kDataFolderLockName); },
       {"是一个文件夹", "移出数据文件夹"}},
      {"a pipe at the lock's name",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder);
         ASSERT_EQ(::mkfifo((folder / kDataFolderLockName).c_str(), 0600), 0);
       },
       {"不是普通文件", "移出数据文件夹"}},
      {"a file where the folder would be",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder.parent_path());
         std::ofstream(folder) << "x";
       },
       {"不是文件夹"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = tmp.dir() / ("case-" + std::to_string(n++));
    fs::create_directories(outside);
    c.prepare(folder, outside);
    auto lock = DataFolderLock::take(folder);
    ASSERT_FALSE(lock) << c.name;
    for (const auto& part : c.said) EXPECT_NE(lock.error().find(part), std::string::npos) << c.name << ": " << lock.error();
    EXPECT_FALSE(fs::exists(outside / "target")) << c.name;
    // Nothing is removed on the user's behalf.
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(folder / kDataFolderLockName))) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora::host
