/*
 * Imports one certificate file with a password typed in a modal dialog. Importar or the Return key
 * takes the password and starts a worker; its result is posted back to the GUI thread, where
 * success closes the window and then calls the callback with the thumbprint, while failure shows a
 * message and lets the user try again. One flag, touched only on the GUI thread, keeps a second
 * import from starting meanwhile.
 */
#include "oblenta/ui/import_dialog.h"

#include "base/secret.h"
#include "base/text.h"
#include "oblenta/inventory/cert_import.h"
#include "oblenta/ui/worker.h"

namespace oblenta::ui {

ImportDialog::ImportDialog(AppContext& ctx, const std::string& parent, std::filesystem::path file,
                           std::function<void(const std::string&)> imported)
    : DialogWindow(ctx, parent, "import_dialog"),
      file_(std::move(file)),
      imported_(std::move(imported)) {}

// _build_ui needs the window, and the focus call needs the entry's path that _build_ui stores. The
// object must be owned by a shared_ptr, since _import takes a weak reference to it; the caller may
// drop the returned pointer, as the window keeps its own.
std::shared_ptr<ImportDialog> ImportDialog::open(AppContext& ctx, const std::string& parent,
                                                 std::filesystem::path file,
                                                 std::function<void(const std::string&)> imported) {
  auto dialog = std::make_shared<ImportDialog>(ctx, parent, std::move(file), std::move(imported));
  dialog->create_window("Importar certificado", "560x270", 460, 250);
  dialog->_build_ui();
  dialog->finish_opening(dialog);
  dialog->tcl_.call({"focus", dialog->password_entry});
  return dialog;
}

void ImportDialog::_build_ui() {
  tk::Interp& tk = tcl_;
  const std::string body = path_ + ".body";
  tk.call({"ttk::frame", body, "-padding", "16 14 16 8"});
  tk.call({"pack", body, "-side", "top", "-fill", "both", "-expand", "1"});
  tk.call({"ttk::label", body + ".file_caption", "-text", "Archivo:", "-style", "Section.TLabel"});
  tk.call({"grid", body + ".file_caption", "-row", "0", "-column", "0", "-sticky", "w", "-padx",
           "0 8", "-pady", "0 8"});
  file_label = body + ".file_label";
  tk.call({"ttk::label", file_label, "-text", base::path_to_utf8(file_.filename()), "-font",
           "{Segoe UI} 10 bold"});
  tk.call({"grid", file_label, "-row", "0", "-column", "1", "-sticky", "w", "-pady", "0 8"});
  tk.call({"ttk::label", body + ".password_caption", "-text", "Contraseña:", "-style",
           "Section.TLabel"});
  tk.call({"grid", body + ".password_caption", "-row", "1", "-column", "0", "-sticky", "w", "-padx",
           "0 8"});
  password_entry = body + ".password_entry";
  // No -textvariable: the password lives only in the widget until it is taken.
  tk.call({"ttk::entry", password_entry, "-show", "\u2022", "-font", "{Segoe UI} 11"});
  tk.call({"grid", password_entry, "-row", "1", "-column", "1", "-sticky", "ew"});
  // Starts at "0", so the key stays non-exportable unless the user ticks the box.
  exportable_var = variable("import_exportable", "0");
  exportable_check = body + ".exportable_check";
  tk.call({"ttk::checkbutton", exportable_check, "-text", "Permitir exportar la clave", "-variable",
           exportable_var});
  tk.call({"grid", exportable_check, "-row", "2", "-column", "1", "-sticky", "w", "-pady", "10 0"});
  note_label = body + ".note_label";
  tk.call({"ttk::label", note_label, "-text",
           "Sin esta casilla la clave queda en el almacén sin poder copiarse a otro equipo.",
           "-style", "StatusMuted.TLabel", "-wraplength", "330"});
  // Stretched across the cell: where a text is measured a little short (Wine), its end stays.
  tk.call({"grid", note_label, "-row", "3", "-column", "1", "-sticky", "ew", "-pady", "2 0"});
  message_label = body + ".message_label";
  tk.call({"ttk::label", message_label, "-text", "", "-style", "StatusMuted.TLabel", "-wraplength",
           "470"});
  tk.call({"grid", message_label, "-row", "4", "-column", "0", "-columnspan", "2", "-sticky", "ew",
           "-pady", "10 0"});
  tk.call({"grid", "columnconfigure", body, "1", "-weight", "1"});

  const std::string buttons = path_ + ".buttons";
  tk.call({"ttk::frame", buttons, "-padding", "16 0 16 14"});
  tk.call({"pack", buttons, "-side", "bottom", "-fill", "x"});
  import_btn = buttons + ".import_btn";
  tk.call({"ttk::button", import_btn, "-text", "Importar", "-style", "Primary.TButton", "-command",
           command([this] { _import(); })});
  tk.call({"pack", import_btn, "-side", "right", "-padx", "6 0"});
  cancel_btn = buttons + ".cancel_btn";
  // Nothing may follow destroy here, because closing the window deletes this command while it
  // runs.
  tk.call({"ttk::button", cancel_btn, "-text", "Cancelar", "-command", command([this] {
             tcl_.call({"destroy", path_});
           })});
  tk.call({"pack", cancel_btn, "-side", "right"});
  tk.call({"bind", password_entry, "<Return>", command([this] { _import(); })});
}

void ImportDialog::_import() {
  // running_ is needed besides the disabled buttons, because the Return binding on the entry still
  // fires while they are disabled.
  if (running_ || !is_open()) return;
  tk::Interp& tk = tcl_;
  // Taken once and the field emptied; the text copy made on the way is overwritten.
  std::string typed = tk.call({password_entry, "get"});
  // Shared, so that copies of the worker's closure refer to one secret instead of multiplying it.
  auto password = std::make_shared<base::SecretText>(typed);
  base::wipe_bytes(typed.data(), typed.size());
  tk.call({password_entry, "delete", "0", "end"});
  const bool exportable = tk.get_var(exportable_var) == "1";
  if (ctx_.importer == nullptr) {
    // Takes the ordinary failure path before running_ is set: the label shows "Error: Esta
    // instalación no puede importar certificados."
    _on_result(std::nullopt, std::nullopt, "Esta instalación no puede importar certificados.");
    return;
  }
  running_ = true;
  for (const auto& b : {import_btn, cancel_btn}) tk.call({b, "state", "disabled"});
  tk.call({message_label, "configure", "-text", "Importando...", "-style", "StatusMuted.TLabel"});
  // The worker gets copies and the service pointer, never this: the window may close first, and
  // widgets belong to the GUI thread.
  start_worker(ctx_, [importer = ctx_.importer, file = file_, password, exportable,
                      poster = tk.poster(), window = weak_from_this()] {
    std::optional<std::string> thumbprint;
    std::optional<platform::ImportFailure> failure;
    std::string error;
    try {
      thumbprint =
          inventory::import_certificate_file(*importer, file, std::move(*password), exportable);
    } catch (const platform::ImportError& e) {
      failure = e.failure();
    } catch (...) {
      // Turned into text here, because the current exception exists only inside the handler.
      error = failure_text(std::current_exception());
    }
    // Runs on success and failure alike, clearing whatever the call left in the secret.
    password->clear();
    poster.post([window, thumbprint, failure, error] {
      // The lock also keeps the dialog alive through _on_result, which may destroy its window; a
      // result that arrives after closing is dropped.
      const auto self = window.lock();
      if (self && self->is_open()) self->_on_result(thumbprint, failure, error);
    });
  });
}

void ImportDialog::_on_result(const std::optional<std::string>& thumbprint,
                              const std::optional<platform::ImportFailure>& failure,
                              const std::string& error) {
  running_ = false;
  tk::Interp& tk = tcl_;
  if (thumbprint) {
    // Copied before destroy, which releases the window's hold on this object; the callback then
    // runs with the dialog gone, free to open another window.
    auto done = imported_;
    const std::string t = *thumbprint;
    tk.call({"destroy", path_});
    if (done) done(t);
    return;
  }
  for (const auto& b : {import_btn, cancel_btn}) tk.call({b, "state", "!disabled"});
  // A classified failure goes first; error is used only when there is none.
  const std::string text = failure ? inventory::import_failure_text(*failure) : "Error: " + error;
  tk.call({message_label, "configure", "-text", text, "-style", "StatusErr.TLabel"});
  tk.call({"focus", password_entry});
}

}  // namespace oblenta::ui
