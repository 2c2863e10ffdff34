// Open and save dialogs on the GTK native file chooser (the portal where the
// desktop offers one). The picked path goes back to the dialog component,
// which admits it for file access for the rest of the run.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "host/Host.h"

namespace velmora::host::gtk {

class FileDialogs final : public DialogProvider {
 public:
  explicit FileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  void open_file(const DialogOptions& options, Done done) override;
  void save_file(const DialogOptions& options, Done done) override;

 private:
  void show(GtkFileChooserAction action, const DialogOptions& options, Done done);
  std::function<GtkWindow*()> parent_;
};

}  // namespace velmora::host::gtk
