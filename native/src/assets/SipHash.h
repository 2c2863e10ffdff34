// The hash pieces of the asset index, shared by the build-time generator and
// the run-time lookup so that both place every key on the same slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace velmora::assets {

// SipHash-c-d with 128-bit output (first half, second half).
std::pair<std::uint64_t, std::uint64_t> siphash_128(int c_rounds, int d_rounds, std::uint64_t k0,
                                                    std::uint64_t k1, std::string_view data);

// g: the bucket hash (upper half of the first word); f1, f2: the slot hashes.
struct IndexHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

IndexHashes index_hashes(std::string_view key, std::uint64_t hash_key);

// (d2 + f1 * d1 + f2) mod 2^32, then mod n.
std::uint32_t displaced_index(const IndexHashes& h, std::uint32_t d1, std::uint32_t d2, std::size_t n);

}  // namespace velmora::assets
