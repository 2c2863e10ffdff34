// A file written through the file-system seam in pieces of about a
// megabyte, for the export's staged file and the restore's staged session
// files alike.
#pragma once

#include "raw/FileSystem.h"

#include <cstddef>
#include <string>
#include <utility>

namespace velmora::raw {

constexpr std::size_t kFlushBytes = 1 << 20;

// A file written through the seam in pieces of about a megabyte: the
// first failure stops it and is kept.
class PieceFile {
 public:
  PieceFile(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  ~PieceFile() {
    if (fd_ >= 0) (void)fs_.close(fd_);
  }
  Result<void> open() {
    auto fd = fs_.create_file(path_);
    if (!fd) return make_error(fd.error());
    fd_ = *fd;
    created_ = true;
    return {};
  }
  std::string& buffer() { return buffer_; }
  Result<void> spill(bool all = false) {
    if (buffer_.empty() || (!all && buffer_.size() < kFlushBytes)) return {};
    auto r = fs_.write(fd_, buffer_);
    buffer_.clear();
    return r;
  }
  // The rest written, flushed and closed.
  Result<void> close() {
    auto r = spill(true);
    if (r) r = fs_.sync(fd_);
    auto closed = fs_.close(fd_);
    fd_ = -1;
    if (r) r = closed;
    return r;
  }
  void abandon() {
    if (fd_ >= 0) (void)fs_.close(fd_);
    fd_ = -1;
    buffer_.clear();
    // Only a file this one created goes: never one another writer holds.
    if (created_) (void)fs_.remove_file(path_);
    created_ = false;
  }

 private:
  FileSystem& fs_;
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  std::string buffer_;
};

}  // namespace velmora::raw
