// The table generator as the build runs it: unchanged input leaves its
// output and cache alone, a changed file costs one new compressed file, and
// a missing input folder fails the build step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs the real generator program through the shell on a small input tree and judges it by its
// exit status and the files it leaves. Each test gets a fresh tree with in, out and cache below
// one root, which is removed afterwards. State passes between runs only through those folders, so
// calling generate again within a test exercises reuse of the cache.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart; clearing the folder first
    // removes anything left under a reused id.
    root_ = fs::temp_directory_path() / ("velmora-gen-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "in" / "assets");
    write(root_ / "in" / "index.html", "<!doctype html><title>t</title>");
    write(root_ / "in" / "assets" / "a.js", "export const a = 1;");
    write(root_ / "in" / "assets" / "same-as-a.js", "export const a = 1;");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // generator starts.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int generate(const fs::path& input) {
    const std::string cmd = std::string("'") + VELMORA_ASSET_GEN + "' --input '" + input.string() + "' --output-dir '" +
                            (root_ / "out").string() + "' --cache '" + (root_ / "cache").string() +
                            "' --name t >/dev/null 2>&1";
    // This is the status from the shell, not the plain exit code, so callers compare it only with
    // 0.
    return std::system(cmd.c_str());
  }
  // A sorted set, as std::includes needs for the comparison of old and new names.
  std::set<std::string> cache_files() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / "cache")) out.insert(e.path().filename().string());
    return out;
  }

  fs::path root_;
};

}  // namespace

TEST_F(GeneratorTest, RebuildsReuseTheCacheAndRewriteOnlyOnChange) {
  ASSERT_EQ(generate(root_ / "in"), 0);
  const fs::path table = root_ / "out" / "t.cpp";
  const auto first_text = read(table);
  const auto first_time = fs::last_write_time(table);
  const auto first_cache = cache_files();
  EXPECT_EQ(first_cache.size(), 2u);  // two files of the same content share one stream
  std::size_t incbins = 0;
  for (auto pos = first_text.find(".incbin"); pos != std::string::npos; pos = first_text.find(".incbin", pos + 1))
    ++incbins;
  EXPECT_EQ(incbins, 2u);
  EXPECT_NE(first_text.find("\"/assets/a.js\""), std::string::npos);

  ASSERT_EQ(generate(root_ / "in"), 0);
  EXPECT_EQ(fs::last_write_time(table), first_time);  // unchanged output is not touched
  EXPECT_EQ(cache_files(), first_cache);

  write(root_ / "in" / "assets" / "a.js", "export const a = 2;");
  ASSERT_EQ(generate(root_ / "in"), 0);
  // Three contents exist now: the page, the old script text still used by same-as-a.js, and the
  // new text of a.js.
  const auto after = cache_files();
  EXPECT_EQ(after.size(), 3u);  // the old stream stays; only the new content was compressed
  EXPECT_TRUE(std::includes(after.begin(), after.end(), first_cache.begin(), first_cache.end()));
  EXPECT_NE(read(table), first_text);
}

TEST_F(GeneratorTest, EmptyFolderGivesAnEmptyTableAndAMissingOneFails) {
  fs::create_directories(root_ / "empty");
  ASSERT_EQ(generate(root_ / "empty"), 0);
  // Even without entries the accessor function must be generated, since code that calls it has to
  // link.
  EXPECT_NE(read(root_ / "out" / "t.cpp").find("const AssetTable& t()"), std::string::npos);
  EXPECT_NE(generate(root_ / "missing"), 0);
}
