/*
 * Shows a native file chooser without blocking and reports the outcome through a callback. Opening
 * and saving both go through show, which configures the chooser, stores it with the callback in a
 * heap-allocated Pending and returns while the dialog is still up. The response signal later
 * reaches on_response, which releases both and passes on the path, or an empty optional if there
 * is none.
 */
#include "host/gtk/FileDialogs.h"

#include <filesystem>

namespace velmora::host::gtk {

namespace {

struct Pending {
  GtkFileChooserNative* chooser;
  DialogProvider::Done done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Null when the choice has no local path; the caller then gets the same empty result as on
    // cancel.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      picked = name;
      g_free(name);
    }
  }
  // Moved out first because deleting pending destroys its members, and the callback must outlive
  // that.
  auto done = std::move(pending->done);
  g_object_unref(pending->chooser);
  delete pending;
  done(picked);
}

}  // namespace

void FileDialogs::open_file(const DialogOptions& options, Done done) {
  show(options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, options,
       std::move(done));
}

void FileDialogs::save_file(const DialogOptions& options, Done done) {
  show(GTK_FILE_CHOOSER_ACTION_SAVE, options, std::move(done));
}

void FileDialogs::show(GtkFileChooserAction action, const DialogOptions& options, Done done) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const std::string title = !options.title.empty() ? options.title : saving ? "保存文件" : "打开文件";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent_ ? parent_() : nullptr, action,
                                                              saving ? "保存" : "打开", "取消");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      // "png" becomes "*.png", while "*" stays as it is and matches every name.
      const std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(f, pattern.c_str());
    }
    gtk_file_chooser_add_filter(fc, f);  // takes the floating reference
  }
  if (!options.default_path.empty()) {
    const std::filesystem::path path(options.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(fc, path.c_str());
    } else {
      // When saving, "/home/u/a.pdf" gives folder "/home/u" and name "a.pdf"; a bare "a.pdf" sets
      // only the name.
      if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec))
        gtk_file_chooser_set_current_folder(fc, path.parent_path().c_str());
      if (saving && path.has_filename()) gtk_file_chooser_set_current_name(fc, path.filename().c_str());
    }
  }
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace velmora::host::gtk
