// Files of a data folder as the application's tests write and list them: a
// head session's text of `samples` plain samples, a file written with its
// folders, and the sorted names in a folder (none for a folder not there).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::testing {

inline const char* kPlainSample = R"({"timestampMs":1,"valid":true,"filteredAngles":{"yaw":0,"pitch":0,"roll":0}})";

inline std::string session_text(int samples) {
  std::string text = "[";
  for (int i = 0; i < samples; ++i) text += std::string(i ? "," : "") + kPlainSample;
  return text + "]";
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (std::filesystem::exists(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velmora::testing
