// Semantic versions (semver.org 2.0): parsing and precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::update {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;             // build metadata, ignored by precedence
};

std::optional<SemVer> parse_semver(std::string_view text);

/// Negative, zero or positive as `a` has lower, equal or higher precedence.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace velmora::update
