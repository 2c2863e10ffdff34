// The chosen backup file as a stream for the JSON reader: read through a
// buffer of a megabyte, its bytes counted for the progress and checked to
// be UTF-8 as they pass.
#pragma once

#include "raw/RawBackup.h"

#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace velmora::raw {

class CheckedFileBuf final : public std::streambuf {
 public:
  CheckedFileBuf(int fd, std::uint64_t total, const Progress& progress);

  std::optional<std::string> error;  // a read error
  bool utf8_ok() const { return utf8_ok_ && pending_ == 0; }
  bool bom = false;
  std::uint64_t consumed() const { return done_; }

  // Reads (and checks) whatever the parser left.
  void drain();

 protected:
  int_type underflow() override;

 private:
  void check(const char* data, std::size_t size);

  int fd_;
  std::uint64_t total_;
  const Progress& progress_;
  std::vector<char> buffer_;
  std::uint64_t done_ = 0, reported_ = 0;
  bool utf8_ok_ = true;
  int pending_ = 0;
  std::uint32_t cp_ = 0, min_ = 0;
};

}  // namespace velmora::raw
