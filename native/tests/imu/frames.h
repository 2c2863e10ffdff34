// Small builders for WitMotion frames used across the link tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velmora::imu::testing {

// 55 <type> followed by up to nine little-endian words (missing words are 0).
inline std::vector<uint8_t> frame_of(uint8_t type, std::initializer_list<int> words) {
  std::vector<uint8_t> f{0x55, type};
  for (int w : words) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(w));
    f.push_back(static_cast<uint8_t>(u & 0xFF));
    f.push_back(static_cast<uint8_t>(u >> 8));
  }
  f.resize(20, 0);
  return f;
}

inline std::vector<uint8_t> motion(std::initializer_list<int> words) { return frame_of(0x61, words); }
inline std::vector<uint8_t> reply(int reg, std::initializer_list<int> words) {
  std::vector<uint8_t> f = frame_of(0x71, {});
  f[2] = static_cast<uint8_t>(reg & 0xFF);
  f[3] = static_cast<uint8_t>((reg >> 8) & 0xFF);
  std::size_t at = 4;
  for (int w : words) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(w));
    f[at++] = static_cast<uint8_t>(u & 0xFF);
    f[at++] = static_cast<uint8_t>(u >> 8);
  }
  return f;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The frame the decoder is accepted on: acceleration {-1, 0.5, 1}, angular
// velocity {yaw 3.90625, pitch -15.625, roll 15.625}, angles {-180, -22.5, 22.5}.
inline const std::vector<uint8_t> kAcceptanceFrame{0x55, 0x61, 0x00, 0xF8, 0x00, 0x04, 0x00, 0x08, 0x00, 0x01,
                                                   0x00, 0xFF, 0x40, 0x00, 0x00, 0x10, 0x00, 0xF0, 0x00, 0x80};

}  // namespace velmora::imu::testing
