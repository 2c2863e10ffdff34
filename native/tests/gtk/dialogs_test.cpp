// The native file chooser behind the open and save dialogs, driven under
// Xvfb: the default path and filters reach the chooser, the picked path (or
// nothing on cancel) comes back exactly once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "host/gtk/FileDialogs.h"

using velmora::host::DialogOptions;
using velmora::host::gtk::FileDialogs;
namespace fs = std::filesystem;

namespace {

// Each test gets a per-process scratch folder and drives the real GTK loop itself: nothing is
// dispatched unless a helper below pumps events.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps GtkFileChooserNative off the desktop portal, whose window would belong to another
    // process and never show up among this one's toplevels.
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    dir_ = fs::temp_directory_path() / ("velmora-dialogs-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload does not throw, which matters as TearDown also runs after a skip,
    // when dir_ is still empty.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The chooser window once it is on screen (the fallback of the native chooser).
  GtkFileChooser* wait_for_chooser() {
    // Up to 2000 rounds with a 1 ms sleep: about two seconds, then null, which callers must assert
    // on before use.
    for (int i = 0; i < 2000; ++i) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      GList* windows = gtk_window_list_toplevels();
      GtkFileChooser* found = nullptr;
      for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
          found = GTK_FILE_CHOOSER(w->data);
      // Frees the list only; the windows in it stay GTK's.
      g_list_free(windows);
      if (found) return found;
      g_usleep(1000);
    }
    return nullptr;
  }

  // The flag is taken by reference because a callback dispatched inside the loop sets it; on
  // timeout this just returns, so callers check the flag again.
  void run_until(const bool& flag) {
    for (int i = 0; i < 2000 && !flag; ++i) {
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      if (!flag) g_usleep(1000);
    }
  }

  fs::path dir_;
};

}  // namespace

TEST_F(DialogsTest, SaveStartsAtTheDefaultPathAndAnswersThePickedFile) {
  // The cast gives the lambda the return type GtkWindow*; a bare nullptr would deduce nullptr_t.
  FileDialogs dialogs([] { return static_cast<GtkWindow*>(nullptr); });
  DialogOptions options;
  options.default_path = (dir_ / "报告.pdf").string();
  options.filters = {{"PDF 文件", {"pdf"}}, {"全部", {"*"}}};
  bool done = false;
  std::optional<std::string> picked;
  int calls = 0;
  dialogs.save_file(options, [&](velmora::Result<std::optional<std::string>> r) {
    // A failure here leaves only the lambda, so done stays false and the test then fails at its
    // own check after the wait.
    ASSERT_TRUE(r.ok());
    picked = *r;
    done = true;
    ++calls;
  });
  GtkFileChooser* chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  char* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "报告.pdf");
  g_free(name);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  EXPECT_EQ(g_slist_length(filters), 2u);
  // The size check above does not stop the test, so an empty (null) list must not be dereferenced.
  if (filters) {
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "PDF 文件");
  }
  g_slist_free(filters);

  ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, dir_.c_str()));
  // No out.pdf exists in the scratch folder, so overwrite confirmation has nothing to ask.
  gtk_file_chooser_set_current_name(chooser, "out.pdf");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  run_until(done);
  ASSERT_TRUE(done);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(picked, std::optional<std::string>((dir_ / "out.pdf").string()));
}

TEST_F(DialogsTest, CancelledOpenAnswersNothing) {
  FileDialogs dialogs([] { return static_cast<GtkWindow*>(nullptr); });
  bool done = false;
  // Starts filled, so that an empty value at the end can only come from the callback.
  std::optional<std::string> picked = "unset";
  dialogs.open_file(DialogOptions{}, [&](velmora::Result<std::optional<std::string>> r) {
    ASSERT_TRUE(r.ok());
    picked = *r;
    done = true;
  });
  GtkFileChooser* chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  run_until(done);
  ASSERT_TRUE(done);
  EXPECT_EQ(picked, std::nullopt);
}
