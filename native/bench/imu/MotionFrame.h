// A pseudo-random 20-byte motion frame (header 0x55 0x61, nine 16-bit words)
// from a seed: the same frames in every benchmark that decodes them.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::bench {

inline std::vector<uint8_t> motion_frame(uint32_t seed) {
  std::vector<uint8_t> f{0x55, 0x61};
  for (int k = 0; k < 9; ++k) {
    seed = seed * 1664525u + 1013904223u;
    f.push_back(static_cast<uint8_t>(seed >> 8));
    f.push_back(static_cast<uint8_t>(seed >> 16));
  }
  return f;
}

}  // namespace velmora::bench
