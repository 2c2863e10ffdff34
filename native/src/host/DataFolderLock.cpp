#include "host/DataFolderLock.h"

#include "common/OsError.h"
#include "host/Host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmora::host {
namespace fs = std::filesystem;

std::string data_folder_in_use_text(const fs::path& folder) {
  return "Velmora 已在运行（数据文件夹 " + folder.string() +
         " 正由另一个 Velmora 程序使用），请切换到已打开的窗口；若要再次启动，请先关闭它。";
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), outcome_(other.outcome_), note_(std::move(other.note_)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    outcome_ = other.outcome_;
    note_ = std::move(other.note_);
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DataFolderLock> DataFolderLock::take(const fs::path& folder) {
  if (auto made = make_private_dirs(folder); !made) return make_error(made.error());
  const fs::path file = folder / kDataFolderLockName;
  // Never through a link, and never into a child process.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  // A lock file that stands in a folder this user may not write still
  // takes a lock when opened for reading.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | kFlags);
  if (fd < 0) {
    const int err = errno;
    return make_error("无法打开数据文件夹的锁文件 " + file.string() + "：" + os_error_text(err));
  }
  DataFolderLock lock;
  lock.fd_ = fd;
  int taken;
  do {
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken == 0) {
    lock.outcome_ = Outcome::Taken;
  } else if (errno == EWOULDBLOCK) {
    lock.outcome_ = Outcome::Held;
    ::close(lock.fd_);
    lock.fd_ = -1;
  } else {
    const int err = errno;
    lock.outcome_ = Outcome::Unlocked;
    lock.note_ = "数据文件夹所在的文件系统不支持文件锁（" + os_error_text(err) + "），无法阻止第二个程序同时使用它";
  }
  return lock;
}

}  // namespace velmora::host
