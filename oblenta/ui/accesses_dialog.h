#pragma once
#include <memory>
#include <string>

#include "base/json.h"

namespace oblenta::ui {

class OblentaApp;

// The modal dialog that edits the saved access list. It works on a copy of the main window's
// list; "Guardar" writes the rows and hands them to the main window, "Cancelar", Escape and the
// close button discard them. The dialog keeps itself alive until its window is destroyed.
class AccessesDialog : public std::enable_shared_from_this<AccessesDialog> {
 public:
  // Opens the dialog over parent and returns at once.
  static std::shared_ptr<AccessesDialog> open(const std::shared_ptr<OblentaApp>& parent);

  std::weak_ptr<OblentaApp> parent;
  std::string path;  // the dialog's toplevel
  std::string tree, name_entry, url_entry, add_btn, remove_btn, save_btn, cancel_btn;

  void _build_ui();
  void _add();
  void _remove();
  void _save();

 private:
  explicit AccessesDialog(const std::shared_ptr<OblentaApp>& parent);
  void _construct(OblentaApp& app);
  std::string dialog_command(void (AccessesDialog::*fn)());

  Json opened_with_;  // the main window's list at opening, for the merge on saving
};

}  // namespace oblenta::ui
