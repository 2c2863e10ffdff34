// The fixture of the raw-session tests that work on one data folder: a
// temporary folder, a file system that can be told to fail, the raw context
// over the data folder in it, and the head and chest roots there.
#pragma once

#include "raw/RawSessions.h"

#include "FaultyFileSystem.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::raw::testing {

struct RawFolderFixture : ::testing::Test {
  TempDir tmp;
  FaultyFileSystem fs{tmp.path()};
  std::string data = tmp / "data";
  RawContext ctx{fs, [this]() -> Result<std::string> { return data; }};
  std::string head = data + "/zuzu-raw";
  std::string chest = data + "/thorax-raw";

  /// Names in the data folder that a restore's steps leave: its staged
  /// trees and the live roots kept aside (and whatever more `parts` name).
  std::vector<std::string> staged_names(std::initializer_list<const char*> parts = {".restore-", ".previous-"}) const {
    std::vector<std::string> out;
    for (const char* part : parts)
      for (auto& n : names_containing(data, part)) out.push_back(n);
    return out;
  }
};

}  // namespace velmora::raw::testing
