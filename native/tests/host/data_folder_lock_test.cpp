// The data folder's lock: one holder at a time, free again once its holder
// has died (however it died), never handed to a child process, never taken
// through a link.
#include "host/DataFolderLock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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

TEST(DataFolderLock, NeverThroughALinkNorIntoAFile) {
  testing::TempDir tmp("velmora-lock");
  const fs::path outside = tmp.dir() / "outside";
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& folder, const fs::path& outside);
  } cases[] = {
      {"a link at the lock's name",
       [](const fs::path& folder, const fs::path& outside) {
         fs::create_directories(folder);
         fs::create_symlink(outside / "target", folder / kDataFolderLockName);
       }},
      {"a file where the folder would be",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directories(folder.parent_path());
         std::ofstream(folder) << "x";
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = tmp.dir() / ("case-" + std::to_string(n++));
    fs::create_directories(outside);
    c.prepare(folder, outside);
    auto lock = DataFolderLock::take(folder);
    EXPECT_FALSE(lock) << c.name;
    EXPECT_FALSE(fs::exists(outside / "target")) << c.name;
  }
}

}  // namespace
}  // namespace velmora::host
