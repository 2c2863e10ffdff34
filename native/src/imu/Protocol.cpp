/*
 * Cuts notified bytes into fixed-size frames and turns a frame into scaled readings or a register
 * value, with helpers for the battery level and the time base. The cut looks only at the start
 * byte; the parse functions then check length and type and answer with nothing instead of a
 * partial record. Nothing is kept between calls: an unfinished frame waits in the caller's buffer,
 * and the last time is passed in.
 */
#include "imu/Protocol.h"

#include <algorithm>
#include <limits>

namespace velmora::imu {
namespace {

// Does no bounds check, so callers prove the length first. Word 8 ends at byte 19, the last of a
// frame.
inline uint16_t word_at(const uint8_t* frame, std::size_t k) {
  return static_cast<uint16_t>(frame[2 + 2 * k] | (frame[3 + 2 * k] << 8));
}

// The sign has to be restored before scaling: 0xC000 is -16384 and gives -0.5 x full_scale.
inline double scaled(uint16_t word, double full_scale) {
  return static_cast<double>(static_cast<int16_t>(word)) * (1.0 / 32768.0) * full_scale;
}

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }
uint64_t sat_sub(uint64_t a, uint64_t b) { return a < b ? 0 : a - b; }
// Divides rather than multiplies to test for overflow, hence the guard against b being 0.
uint64_t sat_mul(uint64_t a, uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }

}  // namespace

std::vector<Frame> split_frames(std::vector<uint8_t>& buffer) {
  std::vector<Frame> frames;
  split_frames(buffer, frames);
  return frames;
}

void split_frames(std::vector<uint8_t>& buffer, std::vector<Frame>& frames) {
  std::size_t pos = 0;
  const std::size_t size = buffer.size();
  while (pos < size) {
    auto start = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(pos), buffer.end(), kFrameStart);
    if (start == buffer.end()) {
      pos = size;
      break;
    }
    pos = static_cast<std::size_t>(start - buffer.begin());
    // Leaves pos on the start byte, so the erase below keeps the unfinished frame. With start
    // bytes at 3, 23 and 43, a buffer of 45 bytes gives two frames and keeps 2 bytes.
    if (size - pos < kFrameSize) break;
    Frame frame;
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(pos), kFrameSize, frame.begin());
    frames.push_back(frame);
    pos += kFrameSize;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

std::optional<std::vector<uint16_t>> parse_register_words(std::span<const uint8_t> frame, std::size_t first,
                                                          std::size_t end) {
  // Answered first because end - 1 would wrap around for an end of 0.
  if (first >= end) return std::vector<uint16_t>{};
  if (3 + 2 * (end - 1) >= frame.size()) return std::nullopt;
  std::vector<uint16_t> words;
  words.reserve(end - first);
  for (std::size_t k = first; k < end; ++k) words.push_back(word_at(frame.data(), k));
  return words;
}

std::optional<MotionSample> parse_motion_frame(std::span<const uint8_t> frame) {
  if (frame.size() != kFrameSize || frame[0] != kFrameStart || frame[1] != kMotionFrame) return std::nullopt;
  const uint8_t* f = frame.data();
  MotionSample s;
  s.acceleration = {scaled(word_at(f, 0), 16), scaled(word_at(f, 1), 16), scaled(word_at(f, 2), 16)};
  // The words come as roll, pitch, yaw and the record starts with yaw, so they are read backwards.
  s.angular_velocity = {scaled(word_at(f, 5), 2000), scaled(word_at(f, 4), 2000), scaled(word_at(f, 3), 2000)};
  s.angles = {scaled(word_at(f, 8), 180), scaled(word_at(f, 7), 180), scaled(word_at(f, 6), 180)};
  return s;
}

std::optional<uint8_t> battery_percent(int16_t word) {
  struct Step {
    int16_t raw;
    uint8_t percent;
  };
  // Must stay in descending order, as the first step reached wins: 385 misses 387, reaches 382 and
  // gives 60. There is no interpolation.
  static constexpr Step kTable[] = {{396, 100}, {393, 90}, {387, 75}, {382, 60}, {379, 50}, {377, 40},
                                    {373, 30},  {370, 20}, {368, 15}, {350, 10}, {340, 5},  {320, 0}};
  for (const Step& step : kTable)
    if (word >= step.raw) return step.percent;
  return std::nullopt;
}

std::optional<RegisterReply> parse_register_reply(std::span<const uint8_t> frame) {
  if (frame.size() != kFrameSize || frame[0] != kFrameStart || frame[1] != kRegisterReply) return std::nullopt;
  const uint8_t* f = frame.data();
  // Word 0 names the register; its values start at word 1.
  const uint16_t reg = word_at(f, 0);
  auto signed_word = [f](std::size_t k) { return static_cast<int16_t>(word_at(f, k)); };
  RegisterReply reply{};
  switch (reg) {
    case kQuaternionRegister:
      reply.kind = RegisterReply::Kind::Quaternion;
      reply.quaternion = {signed_word(1) / 32768.0, signed_word(2) / 32768.0, signed_word(3) / 32768.0,
                          signed_word(4) / 32768.0};
      return reply;
    case kMagneticRegister:
      reply.kind = RegisterReply::Kind::Magnetic;
      reply.magnetic = {static_cast<double>(signed_word(1)), static_cast<double>(signed_word(2)),
                        static_cast<double>(signed_word(3))};
      return reply;
    case kBatteryRegister:
      reply.kind = RegisterReply::Kind::Battery;
      reply.battery_word = signed_word(1);
      return reply;
    default:
      return std::nullopt;
  }
}

uint64_t first_frame_time(std::optional<uint64_t> last, uint64_t now, std::size_t n) {
  if (last) {
    const uint64_t behind = sat_sub(now, *last);  // 0 when the last time runs ahead
    if (behind <= 250) return sat_add(*last, 10);
  }
  // Places the last frame of the notification at now: four frames arriving at 1300 start at 1270.
  return sat_sub(now, sat_mul(10, n == 0 ? 0 : n - 1));
}

}  // namespace velmora::imu
