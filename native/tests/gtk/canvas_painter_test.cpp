// What draws the web view's 2D canvases: the CPU where the machine has no
// graphics device (a GL-backed canvas would draw through the software
// rasteriser), the GL where it has one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include <unistd.h>

#include "host/gtk/GtkBackend.h"

using namespace velmora::host::gtk;
namespace fs = std::filesystem;

TEST(CanvasPainter, OnTheCpuOnlyWithoutAGraphicsDevice) {
  // The web view's settings read the display's font settings.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const fs::path root = fs::temp_directory_path() / ("velmora-canvas-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::initializer_list<const char*> entries;
    bool accelerated;
  };
  for (const Case& c : {Case{"no device folder", {}, false}, Case{"a card without a render node", {"card0", "by-path"}, false},
                        Case{"a render node", {"card0", "renderD128"}, true}}) {
    fs::remove_all(root);
    const fs::path dri = root / "dri";
    if (c.entries.size() > 0) fs::create_directories(dri);
    for (const char* entry : c.entries) std::ofstream(dri / entry).put('\n');
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_2d_canvas_acceleration(settings, TRUE);
    choose_canvas_painter(settings, dri);
    EXPECT_EQ(webkit_settings_get_enable_2d_canvas_acceleration(settings) == TRUE, c.accelerated) << c.name;
    g_object_unref(settings);
  }
  fs::remove_all(root);
}
