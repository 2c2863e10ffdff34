// The name a window offers on the session bus: valid for GApplication, the
// same for the same data folder and display however the folder is named,
// and another for another folder or display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "../host/temp_dir.h"
#include "host/gtk/GtkBackend.h"

#include <string>

using namespace velmora::host::gtk;
namespace fs = std::filesystem;

TEST(InstanceId, OneNamePerDataFolderAndDisplay) {
  velmora::testing::TempDir tmp("velmora-instance");
  const fs::path folder = tmp.dir() / "data" / "com.korvane.velmora";
  const fs::path other = tmp.dir() / "other" / "com.korvane.velmora";
  fs::create_directories(folder);
  fs::create_directory_symlink(tmp.dir() / "data", tmp.dir() / "linked");
  // A folder path of more than 100 characters, not made yet.
  const fs::path deep = tmp.dir() / std::string(120, 'd') / "com.korvane.velmora";
  const std::string id = instance_id("com.korvane.velmora", folder, ":1");

  struct Case {
    const char* what;
    fs::path folder;
    const char* display;
    bool same;
  } cases[] = {
      {"the same folder and display", folder, ":1", true},
      {"the folder through a link", tmp.dir() / "linked" / "com.korvane.velmora", ":1", true},
      {"the folder named with a trailing separator", folder.string() + "/", ":1", true},
      {"another folder", other, ":1", false},
      {"another display", folder, ":2", false},
      {"no display", folder, "", false},
      {"a long folder path", deep, ":1", false},
  };
  for (const auto& c : cases) {
    const std::string got = instance_id("com.korvane.velmora", c.folder, c.display);
    EXPECT_TRUE(g_application_id_is_valid(got.c_str())) << c.what << ": " << got;
    EXPECT_TRUE(got.starts_with("com.korvane.velmora.")) << c.what << ": " << got;
    EXPECT_EQ(got == id, c.same) << c.what << ": " << got;
  }
}
