#include "raw/BackupStream.h"

#include "raw/PieceFile.h"

#include <unistd.h>

#include <cerrno>

namespace velmora::raw {

CheckedFileBuf::CheckedFileBuf(int fd, std::uint64_t total, const Progress& progress)
    : fd_(fd), total_(total), progress_(progress), buffer_(kFlushBytes) {}

void CheckedFileBuf::drain() {
  while (underflow() != traits_type::eof()) setg(eback(), egptr(), egptr());
}

CheckedFileBuf::int_type CheckedFileBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error) return traits_type::eof();
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data(), buffer_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error = os_error_text(errno);
    return traits_type::eof();
  }
  if (n == 0) return traits_type::eof();
  if (done_ == 0 && n >= 3 && static_cast<unsigned char>(buffer_[0]) == 0xEF &&
      static_cast<unsigned char>(buffer_[1]) == 0xBB && static_cast<unsigned char>(buffer_[2]) == 0xBF)
    bom = true;
  check(buffer_.data(), static_cast<std::size_t>(n));
  done_ += static_cast<std::uint64_t>(n);
  if (progress_ && (done_ - reported_ >= (4u << 20) || done_ == total_)) {
    reported_ = done_;
    progress_(done_, total_);
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
  return traits_type::to_int_type(*gptr());
}

void CheckedFileBuf::check(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (pending_ == 0) {
      if (c < 0x80) continue;
      if (c >= 0xC2 && c <= 0xDF) {
        pending_ = 1, cp_ = c & 0x1F, min_ = 0x80;
      } else if ((c & 0xF0) == 0xE0) {
        pending_ = 2, cp_ = c & 0x0F, min_ = 0x800;
      } else if (c >= 0xF0 && c <= 0xF4) {
        pending_ = 3, cp_ = c & 0x07, min_ = 0x10000;
      } else {
        utf8_ok_ = false;
      }
    } else {
      if ((c & 0xC0) != 0x80) {
        utf8_ok_ = false;
        pending_ = 0;
        continue;
      }
      cp_ = (cp_ << 6) | (c & 0x3F);
      if (--pending_ == 0 && (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF))) utf8_ok_ = false;
    }
  }
}

}  // namespace velmora::raw
