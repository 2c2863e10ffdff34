// The file-system seam of the raw-session store: the few primitive
// operations the store and its restore are made of. PosixFileSystem is the
// real one; tests wrap it to inject a failure at any step and to record the
// order of calls.
//
// Every failure carries the system's own text as os_error_text words it
// (common/OsError.h), which the store appends to its user-facing texts.
#pragma once

#include "common/OsError.h"
#include "common/Result.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::raw {

struct DirEntry {
  std::string name;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Creates `path` and every missing ancestor. On success returns the
  /// folders that this call created, outermost first.
  virtual Result<std::vector<std::string>> create_dirs(const std::string& path) = 0;

  /// Creates one folder; fails when it already exists.
  virtual Result<void> create_dir(const std::string& path) = 0;

  /// Whether `path` names something (following symbolic links).
  virtual bool exists(const std::string& path) = 0;

  /// Creates a new file for writing. Whatever stands at `path` (a leftover
  /// file, or a symbolic link) is unlinked first, and the file is then opened
  /// exclusively without following links, so that a link planted between the
  /// two steps is refused rather than written through. Returns a handle.
  virtual Result<int> create_file(const std::string& path) = 0;
  virtual Result<void> write(int handle, std::string_view bytes) = 0;
  /// Flushes the file's content to stable storage.
  virtual Result<void> sync(int handle) = 0;
  /// Closes the handle whatever the answer; an error says the file's content
  /// may not have been written.
  virtual Result<void> close(int handle) = 0;

  /// Moves `from` onto `to`, replacing a file at `to`.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;

  /// Flushes a folder's entries (after a rename or creation inside it).
  virtual Result<void> sync_dir(const std::string& path) = 0;

  virtual Result<std::string> read_file(const std::string& path) = 0;
  virtual Result<std::vector<DirEntry>> list_dir(const std::string& path) = 0;

  /// Opens a regular file for reading front to back, refusing anything else
  /// as read_file does (a FIFO or a device would hold the reader or never
  /// end). Answers a handle for read() and close(), and the file's size at
  /// the time, which the file may no longer have when it is read.
  struct OpenedFile {
    int handle = -1;
    std::uint64_t size = 0;
  };
  /// A file system that cannot answers ENOTSUP.
  virtual Result<OpenedFile> open_file(const std::string&) { return make_error(os_error_text(ENOTSUP)); }
  /// Reads up to `size` bytes from where the last read ended; 0 at the end.
  virtual Result<std::size_t> read(int /*handle*/, char* /*into*/, std::size_t /*size*/) {
    return make_error(os_error_text(ENOTSUP));
  }

  /// Opens a regular file for appending (each write goes to its end),
  /// creating it (mode 0600, never through a link) when nothing stands at
  /// `path`; anything but a regular file, or a link to one, is refused as
  /// open_file refuses it. Answers the handle, the file's size and whether
  /// this call created it (its folder then wants a flush).
  struct AppendFile {
    int handle = -1;
    std::uint64_t size = 0;
    bool created = false;
  };
  virtual Result<AppendFile> open_append(const std::string&) { return make_error(os_error_text(ENOTSUP)); }
  /// Cuts (or extends) the open file to `size` bytes.
  virtual Result<void> truncate(int /*handle*/, std::uint64_t /*size*/) { return make_error(os_error_text(ENOTSUP)); }
  /// Flushes the file's content and what reading it back needs (its size),
  /// not its times: cheaper than sync() for an append.
  virtual Result<void> sync_data(int handle) { return sync(handle); }

  /// Removes `path` with all its content.
  virtual Result<void> remove_all(const std::string& path) = 0;
  /// Removes the file (or link) at `path`, never a folder.
  virtual Result<void> remove_file(const std::string& path) = 0;

  /// When the entry at `path` last changed (a move counts), in nanoseconds;
  /// 0 when unknown. Orders left-over copies.
  virtual std::int64_t changed_at(const std::string& path) { return 0; }

  /// 16 bytes from the system's random source.
  virtual std::array<uint8_t, 16> random16() = 0;
};

/// Creates the file `path` holding `text`, flushed and closed (its folder is
/// not flushed). A failure after the file was created removes it.
inline Result<void> write_whole_file(FileSystem& fs, const std::string& path, std::string_view text) {
  auto fd = fs.create_file(path);
  if (!fd) return make_error(fd.error());
  auto wrote = fs.write(*fd, text);
  if (wrote) wrote = fs.sync(*fd);
  auto closed = fs.close(*fd);
  if (wrote) wrote = closed;
  if (!wrote) (void)fs.remove_file(path);
  return wrote;
}

/// A file system that hands every call to `real`: the base of one that
/// changes a few of them.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& real) : real_(real) {}

  Result<std::vector<std::string>> create_dirs(const std::string& path) override { return real_.create_dirs(path); }
  Result<void> create_dir(const std::string& path) override { return real_.create_dir(path); }
  bool exists(const std::string& path) override { return real_.exists(path); }
  Result<int> create_file(const std::string& path) override { return real_.create_file(path); }
  Result<void> write(int handle, std::string_view bytes) override { return real_.write(handle, bytes); }
  Result<void> sync(int handle) override { return real_.sync(handle); }
  Result<void> close(int handle) override { return real_.close(handle); }
  Result<void> rename(const std::string& from, const std::string& to) override { return real_.rename(from, to); }
  Result<void> sync_dir(const std::string& path) override { return real_.sync_dir(path); }
  Result<std::string> read_file(const std::string& path) override { return real_.read_file(path); }
  Result<std::vector<DirEntry>> list_dir(const std::string& path) override { return real_.list_dir(path); }
  Result<OpenedFile> open_file(const std::string& path) override { return real_.open_file(path); }
  Result<std::size_t> read(int handle, char* into, std::size_t size) override { return real_.read(handle, into, size); }
  Result<AppendFile> open_append(const std::string& path) override { return real_.open_append(path); }
  Result<void> truncate(int handle, std::uint64_t size) override { return real_.truncate(handle, size); }
  Result<void> sync_data(int handle) override { return real_.sync_data(handle); }
  Result<void> remove_all(const std::string& path) override { return real_.remove_all(path); }
  Result<void> remove_file(const std::string& path) override { return real_.remove_file(path); }
  std::int64_t changed_at(const std::string& path) override { return real_.changed_at(path); }
  std::array<uint8_t, 16> random16() override { return real_.random16(); }

 protected:
  FileSystem& real_;
};

/// The real file system through POSIX calls.
class PosixFileSystem final : public FileSystem {
 public:
  Result<std::vector<std::string>> create_dirs(const std::string& path) override;
  Result<void> create_dir(const std::string& path) override;
  bool exists(const std::string& path) override;
  Result<int> create_file(const std::string& path) override;
  Result<void> write(int handle, std::string_view bytes) override;
  Result<void> sync(int handle) override;
  Result<void> close(int handle) override;
  Result<void> rename(const std::string& from, const std::string& to) override;
  Result<void> sync_dir(const std::string& path) override;
  Result<std::string> read_file(const std::string& path) override;
  Result<std::vector<DirEntry>> list_dir(const std::string& path) override;
  Result<OpenedFile> open_file(const std::string& path) override;
  Result<std::size_t> read(int handle, char* into, std::size_t size) override;
  Result<AppendFile> open_append(const std::string& path) override;
  Result<void> truncate(int handle, std::uint64_t size) override;
  Result<void> sync_data(int handle) override;
  Result<void> remove_all(const std::string& path) override;
  Result<void> remove_file(const std::string& path) override;
  std::int64_t changed_at(const std::string& path) override;
  std::array<uint8_t, 16> random16() override;
};

/// The process-wide real file system.
FileSystem& posix_file_system();

}  // namespace velmora::raw
