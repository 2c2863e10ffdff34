/*
 * Reads the file in pieces into a sliding window addressed by file position, and presents that
 * window to the JSON reader as a stream buffer. When the reader runs out of bytes, underflow says
 * what may be dropped, asks the source for more and points itself at the window again, which may
 * have moved. Each piece is checked as UTF-8 when it arrives.
 */
#include "raw/BackupStream.h"

#include "raw/BackupText.h"
#include "raw/PieceFile.h"

#include <algorithm>
#include <cstring>

namespace velmora::raw {

namespace {

constexpr std::size_t kPiece = kFlushBytes;
constexpr std::uint64_t kProgressStep = 4u << 20;

}  // namespace

BackupSource::BackupSource(FileSystem& fs, int handle, std::uint64_t total, const Progress& progress)
    : fs_(fs), handle_(handle), total_(total), progress_(progress), data_(new char[2 * kPiece]), capacity_(2 * kPiece) {}

bool BackupSource::starts_with_bom() {
  // Works only while the window still begins at the start of the file, so ask before reading far.
  return has(2) && base_ == 0 && static_cast<unsigned char>(data_[0]) == 0xEF &&
         static_cast<unsigned char>(data_[1]) == 0xBB && static_cast<unsigned char>(data_[2]) == 0xBF;
}

bool BackupSource::fill_to(std::uint64_t at) {
  while (at >= end_)
    if (!read_piece()) return false;
  return true;
}

bool BackupSource::read_piece() {
  if (ended_) return false;
  // Room for a piece behind what is still needed: the bytes before it go,
  // and the window grows only for a value longer than it.
  const std::uint64_t keep = std::clamp(std::min(keep_, checked_), base_, end_);
  // Bytes not yet checked are kept even if the reader is done with them. With two pieces of
  // capacity, half a live piece is moved to the front, while one and a half need two and a half
  // and grow the window to three.
  if (capacity_ - (end_ - base_) < kPiece) {
    const std::size_t live = static_cast<std::size_t>(end_ - keep);
    if (live + kPiece > capacity_) {
      const std::size_t grown = std::max(live + kPiece, capacity_ + capacity_ / 2);
      std::unique_ptr<char[]> bigger(new char[grown]);
      std::memcpy(bigger.get(), data_.get() + (keep - base_), live);
      data_ = std::move(bigger);
      capacity_ = grown;
    } else if (keep > base_) {
      std::memmove(data_.get(), data_.get() + (keep - base_), live);
    }
    base_ = keep;
  }
  auto n = fs_.read(handle_, data_.get() + (end_ - base_), kPiece);
  // Only a clean end runs the last check, in which a character left incomplete counts as invalid.
  if (!n || *n == 0) {
    ended_ = true;
    if (!n) error = n.error();
    else check_utf8(true);
    return false;
  }
  end_ += *n;
  check_utf8(false);
  if (progress_ && (end_ - reported_ >= kProgressStep || end_ >= total_)) {
    reported_ = end_;
    // Capped, since the file may have grown past the size first taken.
    progress_(std::min(end_, total_), total_);
  }
  return true;
}

void BackupSource::check_utf8(bool at_end) {
  // After a bad byte the rest counts as checked, so the window need not hold it.
  if (!utf8_ok_) {
    checked_ = end_;
    return;
  }
  // Up to the start of a character the bytes read so far may cut short; it
  // is checked with the next piece.
  std::uint64_t until = end_;
  if (!at_end) {
    // If the piece ends in E2 82, the second step back finds a lead byte of a three-byte character
    // with two bytes there, and both wait for the next piece.
    for (std::uint64_t back = 1; back <= 4 && back <= end_ - checked_; ++back) {
      const auto c = static_cast<unsigned char>(at(end_ - back));
      if ((c & 0xC0) == 0x80) continue;
      const std::uint64_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length > back) until = end_ - back;
      break;
    }
  }
  utf8_ok_ = text::is_utf8(span(checked_, until));
  checked_ = utf8_ok_ ? until : end_;
}

// `at` must lie within the window or at its end.
BackupSourceBuf::BackupSourceBuf(BackupSource& source, std::uint64_t at) : source_(source), start_(at) { show(at); }

void BackupSourceBuf::show(std::uint64_t at) {
  source_.keep_from(at);
  start_ = at;
  std::string_view bytes = source_.from(at);
  char* p = const_cast<char*>(bytes.data());
  setg(p, p, p + bytes.size());
}

BackupSourceBuf::int_type BackupSourceBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // Taken before the read, because the pointers behind position() may be stale after it.
  const std::uint64_t at = position();
  source_.keep_from(at);
  const bool more = source_.has(at);
  show(at);  // the window may have moved, whether or not there is more
  if (!more) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

}  // namespace velmora::raw
