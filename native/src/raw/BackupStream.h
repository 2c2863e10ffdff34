// The chosen backup file as a stream: read front to back through the file
// system in pieces of a megabyte into a window that holds only what the
// reader still needs, its bytes checked to be UTF-8 and counted for the
// progress as they arrive. A read that fails, or a file that ends early
// (cut or shrunk while it is read), ends the stream like the end of the
// text; the failure is kept for the reader's message.
#pragma once

#include "raw/RawBackup.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace velmora::raw {

class BackupSource {
 public:
  BackupSource(FileSystem& fs, int handle, std::uint64_t total, const Progress& progress);

  /// Whether the byte at file position `at` is there, reading on as needed;
  /// false past the end of the text or after a failed read.
  bool has(std::uint64_t at) { return at < end_ || fill_to(at); }
  /// The byte at `at` (has(at) answered true).
  char at(std::uint64_t at) const { return data_[at - base_]; }
  /// The bytes from `from` up to what is read so far; valid until the next
  /// read (has() may read).
  std::string_view from(std::uint64_t from) const {
    return {data_.get() + (from - base_), static_cast<std::size_t>(end_ - from)};
  }
  std::string_view span(std::uint64_t from, std::uint64_t to) const {
    return {data_.get() + (from - base_), static_cast<std::size_t>(to - from)};
  }
  /// The position just past the bytes read so far.
  std::uint64_t end() const { return end_; }
  /// Bytes before `at` are no longer needed; the window may let them go.
  void keep_from(std::uint64_t at) { keep_ = at; }

  std::optional<std::string> error;  // a failed read, the system's text
  bool utf8_ok() const { return utf8_ok_; }
  bool starts_with_bom();

 private:
  bool fill_to(std::uint64_t at);
  bool read_piece();
  void check_utf8(bool at_end);

  FileSystem& fs_;
  int handle_;
  std::uint64_t total_;
  const Progress& progress_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::uint64_t base_ = 0;     // the file position of data_[0]
  std::uint64_t end_ = 0;      // ... just past the last byte read
  std::uint64_t keep_ = 0;     // the first byte the reader still needs
  std::uint64_t checked_ = 0;  // the first byte not checked yet
  std::uint64_t reported_ = 0;
  bool ended_ = false;
  bool utf8_ok_ = true;
};

/// The source from a position on as a stream for the JSON reader, which
/// reads exactly as far as it asks for; position() says how far that was.
class BackupSourceBuf final : public std::streambuf {
 public:
  BackupSourceBuf(BackupSource& source, std::uint64_t at);
  std::uint64_t position() const { return start_ + static_cast<std::uint64_t>(gptr() - eback()); }

 protected:
  int_type underflow() override;

 private:
  void show(std::uint64_t at);

  BackupSource& source_;
  std::uint64_t start_;
};

}  // namespace velmora::raw
