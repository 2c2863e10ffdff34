/*
 * Carries out the store's file operations with direct system calls and turns a failed call's errno
 * into an error text. Opening, reading, writing, flushing and closing are separate steps joined
 * only by the handle number the caller passes back; the class itself holds no state. Reads, writes
 * and truncation go on after a signal interrupts them, while a close is not repeated. The two ways
 * of opening an existing file examine the opened handle, so that what was checked is also what is
 * used.
 */
#include "raw/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmora::raw {

namespace {

// Reads errno, so no other call may come between the failed one and this.
Error errno_error() { return make_error(os_error_text(errno)); }

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::vector<std::string>> PosixFileSystem::create_dirs(const std::string& path) {
  std::vector<std::string> created;
  if (path.empty()) return make_error(os_error_text(ENOENT));
  // Walk the prefixes from the outermost; each one either exists as a folder
  // or is made here.
  std::size_t pos = 0;
  // For "/a/b" the search from index 1 gives "/a" and then the whole path. A trailing slash gives
  // the same folder twice, and the second time it simply exists.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) {  // participant data: private to the user
      created.push_back(prefix);
      continue;
    }
    int err = errno;
    // A link to a folder counts as a folder, since is_dir follows links; anything else in the way
    // is reported as ENOTDIR, which says more than EEXIST would.
    if (err == EEXIST && is_dir(prefix)) continue;
    if (err == EEXIST) err = ENOTDIR;
    return make_error(os_error_text(err));
  }
  return created;
}

Result<void> PosixFileSystem::create_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return errno_error();
  return {};
}

bool PosixFileSystem::exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<int> PosixFileSystem::create_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error();
  return fd;
}

Result<void> PosixFileSystem::write(int handle, std::string_view bytes) {
  // The system may take fewer bytes than given: when 4 of 10 are taken, the next turn offers the
  // last 6. Empty input makes no call.
  while (!bytes.empty()) {
    ssize_t n = ::write(handle, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> PosixFileSystem::sync(int handle) {
  if (::fsync(handle) != 0) return errno_error();
  return {};
}

Result<void> PosixFileSystem::close(int handle) {
  // Not retried on EINTR: the handle is gone either way on Linux.
  if (::close(handle) != 0) return errno_error();
  return {};
}

Result<void> PosixFileSystem::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error();
  return {};
}

Result<void> PosixFileSystem::sync_dir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  int rc = ::fsync(fd);
  // Kept before the close below, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return make_error(os_error_text(err));
  return {};
}

Result<FileSystem::OpenedFile> PosixFileSystem::open_file(const std::string& path) {
  // Without blocking, and regular files only: a FIFO or a device planted
  // under the name would otherwise hold the caller or never end.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A socket cannot be opened at all: it is named as what it is.
    struct stat st {};
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return make_error(not_regular_file_text(false, err));
    // Only a missing file gets the not_found kind, so that a caller can tell it from one that
    // stands there but cannot be opened.
    return make_error(os_error_text(err), err == ENOENT ? error_kind::not_found : "");
  }
  // The handle is examined rather than the path, which could name something else by now. A folder
  // opens for reading without an error and is caught here.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return make_error(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error(not_regular_file_text(S_ISDIR(st.st_mode)));
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return OpenedFile{fd, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
}

Result<FileSystem::AppendFile> PosixFileSystem::open_append(const std::string& path) {
  bool created = false;
  // Tried without O_CREAT first; only the exclusive open below can set `created`, so it tells for
  // certain that this call made the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Nothing there (a dangling link is not nothing: it is refused, never
    // followed to make a file elsewhere).
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return make_error(not_regular_file_text(false));
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    created = fd >= 0;
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    // Opened for writing, a FIFO without a reader answers ENXIO and a folder EISDIR, so neither
    // reaches the check on the open handle; they are named here instead.
    if ((err == ENXIO || err == EISDIR) && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return make_error(not_regular_file_text(S_ISDIR(st.st_mode), err));
    return make_error(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return make_error(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error(not_regular_file_text(S_ISDIR(st.st_mode)));
  }
  return AppendFile{fd, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, created};
}

Result<void> PosixFileSystem::truncate(int handle, std::uint64_t size) {
  while (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno_error();
  }
  return {};
}

Result<void> PosixFileSystem::sync_data(int handle) {
  if (::fdatasync(handle) != 0) return errno_error();
  return {};
}

Result<std::size_t> PosixFileSystem::read(int handle, char* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(handle, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error();
  }
}

Result<std::string> PosixFileSystem::read_file(const std::string& path) {
  auto file = open_file(path);
  if (!file) return file.failure();
  std::string out;
  // The size is only a hint for the reserve: the loop reads until 0 bytes come, so a file that
  // grew or shrank meanwhile is still read to its end.
  out.reserve(static_cast<std::size_t>(file->size));
  char buf[1 << 16];
  for (;;) {
    auto n = read(file->handle, buf, sizeof buf);
    if (!n) {
      ::close(file->handle);
      return make_error(n.error());
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  ::close(file->handle);
  return out;
}

Result<std::vector<DirEntry>> PosixFileSystem::list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return errno_error();
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir answers null both at the end and on an error; only errno, cleared beforehand, tells
    // the two apart.
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (!ent) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return make_error(os_error_text(err));
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(DirEntry{std::move(name)});
  }
  return entries;
}

Result<void> PosixFileSystem::remove_all(const std::string& path) {
  std::error_code ec;
  // A path that does not exist is no error here, unlike in remove_file, where unlink reports
  // ENOENT.
  std::filesystem::remove_all(path, ec);
  if (ec) return make_error(os_error_text(ec));
  return {};
}

Result<void> PosixFileSystem::remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno_error();
  return {};
}

std::int64_t PosixFileSystem::changed_at(const std::string& path) {
  struct stat st {};
  // A link is asked about itself, not its target. A time of 2 s and 5 ns gives 2000000005.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

std::array<uint8_t, 16> PosixFileSystem::random16() {
  std::array<uint8_t, 16> out{};
  std::size_t got = 0;
  while (got < out.size()) {
    // May answer fewer bytes than asked for, so `got` marks where the next call goes on.
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source is always there on supported systems; a
      // failure here would mean a broken system, where a name clash is the
      // least of the problems. Fall back to the urandom device.
      if (FILE* f = std::fopen("/dev/urandom", "rb")) {
        got += std::fread(out.data() + got, 1, out.size() - got, f);
        std::fclose(f);
      }
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace velmora::raw
