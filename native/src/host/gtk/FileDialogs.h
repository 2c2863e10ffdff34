// Open and save dialogs on the GTK native file chooser (the portal where the
// desktop offers one). The picked path goes back to the dialog component,
// which admits it for file access for the rest of the run.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "host/Host.h"

namespace velmora::host::gtk {

class FileDialogs final : public DialogProvider {
 public:
  // `test_answers`: test builds' file of picks in place of the dialogs (see
  // GtkOptions::test_dialog_answers); empty shows the real ones.
  explicit FileDialogs(std::function<GtkWindow*()> parent, std::string test_answers = {})
      : parent_(std::move(parent)), test_answers_(std::move(test_answers)) {}
  void open_file(const DialogOptions& options, Done done) override;
  void save_file(const DialogOptions& options, Done done) override;

 private:
  void show(GtkFileChooserAction action, const DialogOptions& options, Done done);
  std::function<GtkWindow*()> parent_;
  std::string test_answers_;
  std::size_t answered_ = 0;
};

}  // namespace velmora::host::gtk
