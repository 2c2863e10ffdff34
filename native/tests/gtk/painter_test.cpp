// How the web processes are set up through their environment: the CPU
// painter where the machine has no graphics device, the small script heap,
// each unless the environment already chose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "host/gtk/GtkBackend.h"

using namespace velmora::host::gtk;
namespace fs = std::filesystem;

namespace {

constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kHeapVariable = "JSC_forceMiniVMMode";

// Both variables are cleared before and after each test, since a value inherited from the shell or
// an earlier test would count as the environment's choice.
class Painter : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("velmora-painter-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ::unsetenv(kVariable);
    ::unsetenv(kHeapVariable);
  }
  void TearDown() override {
    ::unsetenv(kVariable);
    ::unsetenv(kHeapVariable);
    fs::remove_all(root);
  }
  // A device folder holding the named entries.
  fs::path dri(std::initializer_list<const char*> names) {
    // The folder is the same for each call within a test, so entries add up: after dri({"card0"}),
    // dri({"renderD128"}) holds both. Cases without a render node must therefore come first.
    const fs::path dir = root / "dri";
    fs::create_directories(dir);
    // Ordinary files stand in for device nodes, so has_render_node has to accept them by name.
    for (const char* name : names) std::ofstream(dir / name).put('\n');
    return dir;
  }
  fs::path root;
};

TEST_F(Painter, OnlyARenderNodeCountsAsAGraphicsDevice) {
  EXPECT_FALSE(has_render_node(root / "missing"));
  EXPECT_FALSE(has_render_node(dri({})));
  EXPECT_FALSE(has_render_node(dri({"card0", "by-path"})));
  EXPECT_TRUE(has_render_node(dri({"renderD128"})));
}

TEST_F(Painter, PaintsOnTheCpuOnlyWithoutAGraphicsDevice) {
  choose_painter(dri({"card0"}));
  ASSERT_NE(std::getenv(kVariable), nullptr);
  EXPECT_STREQ(std::getenv(kVariable), "1");

  ::unsetenv(kVariable);
  // The variable was unset just before; otherwise the "1" from the first call would still be
  // there.
  choose_painter(dri({"renderD128"}));
  EXPECT_EQ(std::getenv(kVariable), nullptr);
}

TEST_F(Painter, KeepsTheChoiceOfTheEnvironment) {
  ::setenv(kVariable, "0", 1);
  // A missing folder has no render node, so without the preset "0" this call would set "1".
  choose_painter(root / "missing");
  EXPECT_STREQ(std::getenv(kVariable), "0");
}

TEST_F(Painter, AsksForTheSmallScriptHeapUnlessTheEnvironmentChose) {
  choose_script_heap();
  ASSERT_NE(std::getenv(kHeapVariable), nullptr);
  EXPECT_STREQ(std::getenv(kHeapVariable), "true");

  ::setenv(kHeapVariable, "false", 1);
  // The second call must leave "false" alone, though the first one wrote "true" into an unset
  // variable.
  choose_script_heap();
  EXPECT_STREQ(std::getenv(kHeapVariable), "false");
}

}  // namespace
