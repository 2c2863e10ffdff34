// The page's order of an object's members and its indentation, shared by
// the page's JSON forms and the export writer, which writes the raw maps
// member by member in the same order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::raw {

// A name the page orders first: the text of a whole number below 2^32 - 1,
// without leading zeros.
inline std::optional<std::uint64_t> array_index(std::string_view key) {
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v >= 4294967295ULL) return std::nullopt;
  return v;
}

// Names in the order the page holds an object's members in.
template <typename Names>
std::vector<std::size_t> js_order(const Names& names) {
  std::vector<std::size_t> indices, others;
  std::vector<std::pair<std::uint64_t, std::size_t>> numbered;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto n = array_index(names[i])) numbered.emplace_back(*n, i);
    else others.push_back(i);
  }
  std::sort(numbered.begin(), numbered.end());
  for (auto& [n, i] : numbered) indices.push_back(i);
  indices.insert(indices.end(), others.begin(), others.end());
  return indices;
}

inline void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

}  // namespace velmora::raw
