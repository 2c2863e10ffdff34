// The table embedded in the application against the frontend build it was
// generated from: every file round-trips, one policy hash per script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/EmbeddedTable.h"

using namespace velmora::assets;
namespace fs = std::filesystem;

TEST(EmbeddedBundle, EveryBuiltFileRoundTripsAndEveryScriptHasAHash) {
  const TableAssetProvider provider(embedded_asset_table());
  const fs::path root = VELMORA_FRONTEND_DIST;
  std::size_t files = 0, scripts = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // Appended, not "/" + ...: GCC 12 at -O3 sees an overlap in that insert (-Wrestrict, a false positive).
    const std::string key = std::string("/").append(fs::relative(e.path(), root).generic_string());
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const auto got = provider.lookup(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(std::string(got->begin(), got->end()), ss.str()) << key;
    ++files;
    if (key.ends_with(".js")) ++scripts;
  }
  EXPECT_EQ(provider.entries().size(), files);
  EXPECT_EQ(provider.script_hashes_for("/index.html").size(), scripts);
  EXPECT_TRUE(provider.lookup("/index.html"));
}
