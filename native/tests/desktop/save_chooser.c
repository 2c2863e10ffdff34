// A GTK module for the window tests, loaded with GTK_MODULES=<this file>:
// answers every save chooser the window opens with the folder named by
// VELMORA_TEST_SAVE_DIR and the file name the chooser offers, as a user
// pressing 保存 there would. Nothing else in the window changes.
#include <gtk/gtk.h>

// Each chooser goes through the steps a user takes: it is on screen, its
// folder is chosen, and once the chooser shows that folder, 保存 is pressed.
enum { kShown = 1, kFolderChosen, kAnswered };

static gboolean answer_choosers(gpointer data) {
  (void)data;
  const char* folder = g_getenv("VELMORA_TEST_SAVE_DIR");
  if (!folder || !*folder) return G_SOURCE_REMOVE;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
    if (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SAVE) continue;
    const int step = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chooser), "velmora-step"));
    if (step == 0) {
      g_object_set_data(G_OBJECT(chooser), "velmora-step", GINT_TO_POINTER(kShown));
    } else if (step == kShown) {
      gtk_file_chooser_set_current_folder(chooser, folder);
      g_object_set_data(G_OBJECT(chooser), "velmora-step", GINT_TO_POINTER(kFolderChosen));
    } else if (step == kFolderChosen) {
      char* shown = gtk_file_chooser_get_current_folder(chooser);
      const gboolean there = shown && g_strcmp0(shown, folder) == 0;
      g_free(shown);
      if (!there) continue;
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
