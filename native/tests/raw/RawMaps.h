// Session maps for the restore tests and what a root folder holding exactly
// such a map looks like on disk.
#pragma once

#include "raw/RawSessions.h"

#include "RawTestSupport.h"

namespace velmora::raw::testing {

/// The tree a root holding exactly `map` has: participant folders with files.
inline Tree tree_of(const Json& map) {
  Tree tree;
  for (const auto& [account, sessions] : map.items()) {
    if (sessions.empty()) continue;
    tree[account] = "/";
    for (const auto& [session, samples] : sessions.items()) {
      tree[account + "/" + session + ".json"] = *encode_raw_json(samples);
    }
  }
  return tree;
}

/// Writes `map` as a root folder the way saves would have left it.
inline void seed_root(const std::string& root, const Json& map) {
  std::filesystem::create_directories(root);
  for (const auto& [path, content] : tree_of(map)) {
    if (content == "/")
      std::filesystem::create_directories(root + "/" + path);
    else
      write_text(root + "/" + path, content);
  }
}

/// A map of `accounts` x `sessions` sessions of `samples` samples each;
/// `tag` makes the contents of two maps differ.
inline Json make_map(int accounts, int sessions, int samples, const std::string& tag) {
  Json map = Json::object();
  for (int a = 0; a < accounts; ++a) {
    Json per = Json::object();
    for (int s = 0; s < sessions; ++s) {
      Json arr = Json::array();
      for (int i = 0; i < samples; ++i) {
        arr.push_back({{"tag", tag}, {"sequence", i}, {"angles", {{"yaw", i * 0.5}, {"pitch", -1.25}, {"roll", 0}}}});
      }
      per[tag + "s" + std::to_string(s)] = std::move(arr);
    }
    map["p" + std::to_string(a)] = std::move(per);
  }
  return map;
}

}  // namespace velmora::raw::testing
