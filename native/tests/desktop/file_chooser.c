// A GTK module for the window tests, loaded with GTK_MODULES=<this file>:
// answers the file choosers the window opens as a user would there. A save
// chooser gets the folder named by VELMORA_TEST_SAVE_DIR and keeps the file
// name it offers; an open chooser picks the file VELMORA_TEST_OPEN_FILE.
// Nothing else in the window changes, and the answer goes the way a real
// pick goes.
#include <gtk/gtk.h>

// Each chooser goes through the steps a user takes: it is on screen, its
// folder or file is chosen, and once the chooser shows it, the chooser's
// button (保存, 打开) is pressed.
enum { kShown = 1, kChosen, kAnswered };

static gboolean shows_choice(GtkFileChooser* chooser, gboolean saving, const char* choice) {
  char* shown = saving ? gtk_file_chooser_get_current_folder(chooser) : gtk_file_chooser_get_filename(chooser);
  const gboolean there = shown && g_strcmp0(shown, choice) == 0;
  g_free(shown);
  return there;
}

static gboolean answer_choosers(gpointer data) {
  (void)data;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
    const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
    const gboolean saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    if (!saving && action != GTK_FILE_CHOOSER_ACTION_OPEN) continue;
    const char* choice = g_getenv(saving ? "VELMORA_TEST_SAVE_DIR" : "VELMORA_TEST_OPEN_FILE");
    if (!choice || !*choice) continue;
    const int step = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chooser), "velmora-step"));
    if (step == 0) {
      g_object_set_data(G_OBJECT(chooser), "velmora-step", GINT_TO_POINTER(kShown));
    } else if (step == kShown) {
      if (saving) {
        gtk_file_chooser_set_current_folder(chooser, choice);
      } else {
        gtk_file_chooser_set_filename(chooser, choice);
      }
      g_object_set_data(G_OBJECT(chooser), "velmora-step", GINT_TO_POINTER(kChosen));
    } else if (step == kChosen && shows_choice(chooser, saving, choice)) {
      g_object_set_data(G_OBJECT(chooser), "velmora-step", GINT_TO_POINTER(kAnswered));
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv);

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  g_timeout_add(100, answer_choosers, NULL);
}
