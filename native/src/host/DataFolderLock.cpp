#include "host/DataFolderLock.h"

#include "common/OsError.h"
#include "host/Host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace velmora::host {
namespace fs = std::filesystem;

std::string data_folder_in_use_text(const fs::path& folder) {
  return "Velmora 已在运行（数据文件夹 " + folder.string() +
         " 正由另一个 Velmora 程序使用），请切换到已打开的窗口；若要再次启动，请先关闭它。";
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      outcome_(other.outcome_),
      note_(std::move(other.note_)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    outcome_ = other.outcome_;
    note_ = std::move(other.note_);
  }
  return *this;
}

DataFolderLock::~DataFolderLock() { release(); }

void DataFolderLock::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (folder_fd_ >= 0) ::close(std::exchange(folder_fd_, -1));
}

namespace {

// A name swapped between its open and its lock (renamed away, replaced) is
// opened again; only a name that keeps changing under a start fails it.
constexpr int kAttempts = 8;

// 0 once locked, else the call's error.
int lock_exclusive(int fd, DataFolderLock::LockCall call) {
  int done;
  do {
    done = call ? call(fd, LOCK_EX | LOCK_NB) : ::flock(fd, LOCK_EX | LOCK_NB);
  } while (done != 0 && errno == EINTR);
  return done == 0 ? 0 : errno;
}

// Whether `fd` is the file that now stands at `path` (followed or not).
bool still_at(int fd, const fs::path& path, bool follow) {
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0) return false;
  if ((follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool is_lock_busy(int err) { return err == EWOULDBLOCK || err == EAGAIN; }

// What stands at the lock file's name when it is not a lock file: what it
// is, and what the user must remove before the next start.
std::string not_a_lock_file_text(const fs::path& file) {
  struct stat st {};
  std::string what = "不是普通文件";
  std::string remove = "请确认它不是你需要的内容后把它移出数据文件夹";
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(file, ec);
    what = ec ? "是一个符号链接" : "是一个指向 " + target.string() + " 的符号链接";
    remove = "请删除这个链接（只删除链接本身，不影响它指向的内容）";
  } else if (::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    what = "是一个文件夹";
  }
  return "数据文件夹的锁文件 " + file.string() + " " + what + "，不是 Velmora 的锁文件，无法确认没有另一个 Velmora 程序在使用该文件夹。" +
         remove + "，然后再启动 Velmora。";
}

}  // namespace

Result<DataFolderLock> DataFolderLock::take(const fs::path& folder, LockCall lock_call) {
  if (auto made = make_private_dirs(folder); !made) return make_error(made.error());
  DataFolderLock lock;

  // The folder itself: what is renamed or removed inside it never frees it.
  std::optional<int> folder_error;  // the folder cannot be locked here: why
  for (int attempt = 0;; ++attempt) {
    if (attempt == kAttempts) return make_error("数据文件夹 " + folder.string() + " 在启动时不断被移动或替换，请稍后再启动 Velmora。");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      const int err = errno;
      return make_error("无法打开数据文件夹 " + folder.string() + "：" + os_error_text(err));
    }
    const int err = lock_exclusive(fd, lock_call);
    if (err != 0) ::close(fd);
    if (is_lock_busy(err)) {
      lock.outcome_ = Outcome::Held;
      return lock;
    }
    if (err != 0) {
      folder_error = err;
      break;
    }
    if (still_at(fd, folder, true)) {
      lock.folder_fd_ = fd;
      break;
    }
    ::close(fd);
  }

  // The lock file, as older versions lock it. Never through a link, and
  // never into a child process.
  const fs::path file = folder / kDataFolderLockName;
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  std::optional<int> file_error;  // the file cannot be locked here: why
  for (int attempt = 0;; ++attempt) {
    if (attempt == kAttempts) return make_error("数据文件夹的锁文件 " + file.string() + " 在启动时不断被移动或替换，请稍后再启动 Velmora。");
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    int err = fd < 0 ? errno : 0;
    // A lock file that stands in a folder this user may not write still
    // takes a lock when opened for reading.
    if (fd < 0 && (err == EACCES || err == EROFS)) {
      fd = ::open(file.c_str(), O_RDONLY | kFlags);
      if (fd < 0 && errno == ENOENT) {
        // None stands and none can be made: no other process holds one
        // either. The folder's own lock decides.
        if (lock.folder_fd_ >= 0) break;
      } else if (fd < 0) {
        err = errno;
      }
    }
    if (fd < 0) {
      if (err == ELOOP || err == EISDIR || err == ENXIO) return make_error(not_a_lock_file_text(file));
      return make_error("无法打开数据文件夹的锁文件 " + file.string() + "：" + os_error_text(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return make_error(not_a_lock_file_text(file));
    }
    err = lock_exclusive(fd, lock_call);
    if (is_lock_busy(err)) {
      ::close(fd);
      lock.release();
      lock.outcome_ = Outcome::Held;
      return lock;
    }
    if (err != 0) {
      ::close(fd);
      file_error = err;
      break;
    }
    if (still_at(fd, file, false)) {
      lock.fd_ = fd;
      break;
    }
    ::close(fd);
  }

  if (lock.folder_fd_ >= 0 || lock.fd_ >= 0) {
    lock.outcome_ = Outcome::Taken;
    return lock;
  }
  const int err = folder_error.value_or(file_error.value_or(ENOLCK));
  lock.outcome_ = Outcome::Unlocked;
  lock.note_ = "数据文件夹所在的文件系统不支持文件锁（" + os_error_text(err) + "），无法阻止第二个程序同时使用它";
  return lock;
}

}  // namespace velmora::host
