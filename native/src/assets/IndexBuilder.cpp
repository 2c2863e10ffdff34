/*
 * Builds hash tables in which each key has a slot of its own and no slot stays free. build_index
 * draws one hash key after another and hands it to place_keys for each set, until one key suits
 * them all. place_keys groups the keys into buckets and searches a displacement pair per bucket,
 * with the same index_hashes and displaced_index as the run-time lookup, so both sides must change
 * together.
 */
#include "assets/IndexBuilder.h"

#include <algorithm>
#include <numeric>

#include "assets/SipHash.h"

namespace velmora::assets {

std::optional<BuiltMap> place_keys(const std::vector<std::string>& keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  BuiltMap map;
  if (n == 0) return map;
  // Rounds up: 11 keys give (11 + 4) / 5 = 3 buckets. The lookup takes its bucket modulo
  // displacements.size(), which is this number.
  const std::size_t buckets = (n + 4) / 5;
  std::vector<IndexHashes> hashes(n);
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = index_hashes(keys[i], hash_key);
    members[hashes[i].g % buckets].push_back(i);
  }
  std::vector<std::size_t> by_size(buckets);
  std::iota(by_size.begin(), by_size.end(), 0);
  // The fullest buckets go first, while many slots are free; the stable order among equals keeps
  // the result repeatable.
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  map.displacements.assign(buckets, Displacement{});
  std::vector<std::size_t> slot_owner(n, SIZE_MAX);
  std::vector<std::uint32_t> slots;
  for (const std::size_t bucket : by_size) {
    const auto& keys_here = members[bucket];
    if (keys_here.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        for (const std::size_t k : keys_here) {
          const std::uint32_t slot = displaced_index(hashes[k], d1, d2, n);
          // The search in slots catches two keys of this bucket landing together, which slot_owner
          // cannot show because it is written only once the whole bucket fits. Equal keys clash
          // here for every pair.
          if (slot_owner[slot] != SIZE_MAX || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < keys_here.size(); ++j) slot_owner[slots[j]] = keys_here[j];
        map.displacements[bucket] = Displacement{d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  // All n keys now hold different slots out of n, so no SIZE_MAX is left.
  map.order = std::move(slot_owner);
  return map;
}

std::optional<BuiltIndex> build_index(const std::vector<std::vector<std::string>>& key_sets,
                                      int max_attempts) {
  // splitmix64 from a fixed seed: the same keys always give the same table.
  std::uint64_t seed = 0x76656c6d6f726131ULL;
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    const std::uint64_t hash_key = z ^ (z >> 31);
    BuiltIndex index{hash_key, {}};
    bool ok = true;
    for (const auto& keys : key_sets) {
      auto map = place_keys(keys, hash_key);
      if (!map) {
        // One failing set discards the maps already built in this attempt, since all must share
        // the hash key.
        ok = false;
        break;
      }
      index.maps.push_back(std::move(*map));
    }
    if (ok) return index;
  }
  return std::nullopt;
}

}  // namespace velmora::assets
