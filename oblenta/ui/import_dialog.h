#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "oblenta/ui/app_context.h"
#include "oblenta/ui/dialog_window.h"
#include "platform/cert_import.h"

namespace oblenta::ui {

// "Importar certificado": the chosen .pfx/.p12, its password in a masked field and "Permitir
// exportar la clave". The import runs on a worker; a refusal is shown in the dialog, which stays
// open for another try; a success closes it and hands the thumbprint to imported. The password
// is never kept in a Tcl variable: it is taken from the field once, the field is emptied, and
// the copy is overwritten after the import.
class ImportDialog : public DialogWindow, public std::enable_shared_from_this<ImportDialog> {
 public:
  static std::shared_ptr<ImportDialog> open(AppContext& ctx, const std::string& parent,
                                            std::filesystem::path file,
                                            std::function<void(const std::string&)> imported);

  void _import();
  void _on_result(const std::optional<std::string>& thumbprint,
                  const std::optional<platform::ImportFailure>& failure, const std::string& error);

  // Widget paths.
  std::string file_label, password_entry, exportable_check, exportable_var, note_label,
      message_label, import_btn, cancel_btn;
  bool running() const { return running_; }

  ImportDialog(AppContext& ctx, const std::string& parent, std::filesystem::path file,
               std::function<void(const std::string&)> imported);

 private:
  void _build_ui();
  std::filesystem::path file_;
  std::function<void(const std::string&)> imported_;
  bool running_ = false;
};

}  // namespace oblenta::ui
