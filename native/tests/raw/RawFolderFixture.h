// The fixture of the raw-session tests that work on one data folder: a
// temporary folder, a file system that can be told to fail, the raw context
// over the data folder in it, and the head and chest roots there.
#pragma once

#include "raw/RawSessions.h"

#include "FaultyFileSystem.h"
#include "RawTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::raw::testing {

struct RawFolderFixture : ::testing::Test {
  TempDir tmp;
  FaultyFileSystem fs{tmp.path()};
  std::string data = tmp / "data";
  RawContext ctx{fs, [this]() -> Result<std::string> { return data; }};
  std::string head = data + "/zuzu-raw";
  std::string chest = data + "/thorax-raw";
};

}  // namespace velmora::raw::testing
