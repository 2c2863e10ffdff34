// SipHash with 1 compression and 3 finalisation rounds, 128-bit output: the
// hash of the asset index. Written out here because the index layout depends
// on its exact bits; the generator and the lookup share this one routine.
#include <cstring>

#include "assets/AssetProvider.h"
#include "assets/SipHash.h"

namespace velmora::assets {
namespace {

// b must stay within 1 to 63, because a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Assembles the word byte by byte, so the host's byte order and alignment rules have no influence
// on the slots.
inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> siphash_128(int c_rounds, int d_rounds, std::uint64_t k0,
                                                    std::uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // This 0xee, the one before finalisation and the 0xdd between the halves set the 128-bit output
  // apart from 64-bit SipHash.
  s.v1 ^= 0xee;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t len = data.size();
  const std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  // The last block is mixed in even when no bytes remain. For 11 bytes, whole is 8, the three left
  // over fill bits 0 to 23 and the top byte holds 11.
  std::uint64_t b = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t i = 0; i < len % 8; ++i) b |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
  s.v3 ^= b;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= b;
  s.v2 ^= 0xee;
  for (int r = 0; r < d_rounds; ++r) s.round();
  const std::uint64_t first = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  // The second half goes on from the state that gave the first, so it cannot be computed alone.
  s.v1 ^= 0xdd;
  for (int r = 0; r < d_rounds; ++r) s.round();
  const std::uint64_t second = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {first, second};
}

std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1,
                                                      std::string_view data) {
  return siphash_128(1, 3, k0, k1, data);
}

IndexHashes index_hashes(std::string_view key, std::uint64_t hash_key) {
  // lo and hi are the first and second 64-bit halves; the upper 32 bits of hi go unused.
  const auto [lo, hi] = siphash13_128(0, hash_key, key);
  return IndexHashes{static_cast<std::uint32_t>(lo >> 32), static_cast<std::uint32_t>(lo),
                     static_cast<std::uint32_t>(hi)};
}

std::uint32_t displaced_index(const IndexHashes& h, std::uint32_t d1, std::uint32_t d2, std::size_t n) {
  // Wrapping 32-bit arithmetic, then the reduction to the entry count.
  const std::uint32_t mixed = d2 + h.f1 * d1 + h.f2;
  // With f1 = 7, f2 = 5, d1 = 2, d2 = 3 and n = 10, mixed is 22 and the slot is 2. n must not be
  // zero.
  return static_cast<std::uint32_t>(mixed % n);
}

std::optional<std::size_t> perfect_hash_slot(std::string_view key, std::uint64_t hash_key,
                                             std::span<const Displacement> displacements,
                                             std::size_t n) {
  // Both checks prevent a modulo by zero: by n in displaced_index and by the bucket count below.
  if (n == 0 || displacements.empty()) return std::nullopt;
  const IndexHashes h = index_hashes(key, hash_key);
  const Displacement& d = displacements[h.g % displacements.size()];
  // The result is below n, so callers index with it unchecked; n and displacements must belong to
  // the same built map.
  return displaced_index(h, d.d1, d.d2, n);
}

}  // namespace velmora::assets
