// Build-time construction of the perfect-hash index over the table keys: one
// hash key shared by every map of the table (files and pages), a displacement
// pair per bucket of five, each number below the map's entry count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assets/AssetProvider.h"

namespace velmora::assets {

struct BuiltMap {
  std::vector<Displacement> displacements;
  std::vector<std::size_t> order;  // order[slot] = index into the input keys
};

struct BuiltIndex {
  std::uint64_t hash_key = 0;
  std::vector<BuiltMap> maps;  // one per input key set
};

// Tries hash keys from a fixed sequence until every set gets a collision-free
// placement; nothing when no key works within `max_attempts`. Keys in one set
// must be distinct.
std::optional<BuiltIndex> build_index(const std::vector<std::vector<std::string>>& key_sets,
                                      int max_attempts = 4096);

// One set under a given hash key, or nothing when some bucket finds no pair.
std::optional<BuiltMap> place_keys(const std::vector<std::string>& keys, std::uint64_t hash_key);

}  // namespace velmora::assets
