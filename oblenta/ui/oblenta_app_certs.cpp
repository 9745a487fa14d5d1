// The main window's certificate tools: "Exportar..." and "Importar...", the expiry notice in the
// info bar, and the certificate remembered per access (recientes.json).
#include <chrono>

#include "base/file.h"
#include "base/text.h"
#include "oblenta/autoselect/activation_checks.h"
#include "oblenta/inventory/cert_import.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/inventory/csv_export.h"
#include "oblenta/inventory/display.h"
#include "oblenta/inventory/expiry.h"
#include "oblenta/recents.h"
#include "oblenta/ui/elide.h"
#include "oblenta/ui/oblenta_app.h"
#include "oblenta/ui/tcl_list.h"
#include "oblenta/ui/theme.h"
#include "oblenta/ui/worker.h"

namespace oblenta::ui {

using F = inventory::Record::Field;

namespace {

// The address as the activation completes it.
std::string completed(const std::string& address) {
  const std::string a = base::trim(address);
  return base::starts_with(a, "http") ? a : "https://" + a;
}

}  // namespace

// Both buttons are packed against the right edge, where the one packed first sits outermost.
// Import is therefore packed before export and ends up to its right; swapping the two calls swaps
// the buttons.
void OblentaApp::_build_cert_tools(const std::string& header) {
  tk::Interp& tk = tcl();
  w_.import_btn = header + ".import_btn";
  tk.call({"ttk::button", w_.import_btn, "-text", "Importar\u2026", "-command",
           window_command(&OblentaApp::_import_certificate)});
  tk.call({"pack", w_.import_btn, "-side", "right", "-padx", "0 8"});
  w_.export_btn = header + ".export_btn";
  tk.call({"ttk::button", w_.export_btn, "-text", "Exportar\u2026", "-command",
           window_command(&OblentaApp::_export_list)});
  tk.call({"pack", w_.export_btn, "-side", "right", "-padx", "0 8"});
}

void OblentaApp::_build_expiry_notice(const std::string& info) {
  tk::Interp& tk = tcl();
  // The font is set on the style, not on the label, because _fit_expiry_notice looks it up there
  // to measure the text.
  tk.call({"ttk::style", "configure", "Expiry.TLabel", "-foreground", C.at("amber"), "-font",
           "{Segoe UI} 9 underline"});
  w_.expiry_label = info + ".expiry_label";
  // Packed by _after_load while some certificate is about to end; reachable by Tab as well.
  // A little room at the end: where a text is measured a little short (Wine), its end stays.
  tk.call({"ttk::label", w_.expiry_label, "-text", "", "-style", "Expiry.TLabel", "-cursor",
           "hand2", "-takefocus", "1", "-padding", "0 0 3 0"});
  const std::string clicked = window_command(&OblentaApp::_on_expiry_clicked);
  for (const char* event : {"<Button-1>", "<Return>", "<space>"}) {
    tk.call({"bind", w_.expiry_label, event, clicked});
  }
  // Takes the member itself, not its text, which _after_load sets anew at each load.
  _whole_text_tooltip(w_.expiry_label, &OblentaApp::expiry_text_);
}

// The room has to cover the gap as well as the text: with a text 150 pixels wide the notice needs
// 164, so a room of 160 gives the short form. The short form is used even when it does not fit
// either, and the returned width is then larger than the room.
int OblentaApp::_fit_expiry_notice(int room) {
  tk::Interp& tk = tcl();
  if (expiry_text_.empty() || !tk.exists(w_.expiry_label)) return 0;
  const std::string font = tk.call({"ttk::style", "lookup", "Expiry.TLabel", "-font"});
  const int whole = text_width(tk, font, expiry_text_) + kExpiryNoticeGap;
  const std::string& shown = whole <= room ? expiry_text_ : expiry_short_;
  // Only a changed text is written, so fitting again with the same outcome leaves the label
  // untouched.
  if (tk.call({w_.expiry_label, "cget", "-text"}) != shown) {
    tk.call({w_.expiry_label, "configure", "-text", shown});
  }
  return text_width(tk, font, shown) + kExpiryNoticeGap;
}

void OblentaApp::_on_expiry_clicked() {
  // The value belongs to the same set that _select_row compares with a record's status field, with
  // "all" standing for no filter.
  tcl().set_var(w_.status_var, "por_expirar");
}

// Settles the info bar first, then the selection. A pending import takes precedence over the
// remembered certificate, which is offered at most once in the window's life, after the first
// load.
void OblentaApp::_after_load() {
  tk::Interp& tk = tcl();
  const std::size_t soon = inventory::expiring_soon_count(all_certs_);
  expiry_text_ = inventory::expiring_soon_text(soon);
  expiry_short_ = inventory::expiring_soon_short_text(soon);
  tk.call({w_.expiry_label, "configure", "-text", expiry_text_});
  // Unpacked at every load, so the notice disappears when no text is left; otherwise it is packed
  // again right after the counter.
  tk.call({"pack", "forget", w_.expiry_label});
  if (!expiry_text_.empty()) {
    tk.call({"pack", w_.expiry_label, "-side", "left", "-padx",
             std::to_string(kExpiryNoticeGap) + " 0", "-after", w_.counter_label});
  }
  // Comes after the notice has its text and place, because both labels share the width of the info
  // bar.
  _fit_active_label();
  if (pending_import_) {
    // Filled in by imported_text; if it stays empty, no row is selected and the text is shown in
    // the error style.
    std::optional<std::size_t> index;
    const std::string text = inventory::imported_text(
        all_certs_, *pending_import_, index,
        [](const std::vector<inventory::Record>& records, std::size_t i) {
          std::optional<std::size_t> shown;
          // Predicts which certificate the browser would present in place of the given one, judged
          // at the current time. The answer is a record, so the loop below turns it back into an
          // index, taking the first equal record; with no presented certificate the result stays
          // empty.
          const autoselect::BrowserChoice choice =
              autoselect::predict_browser_choice(records[i], records, inventory::read_clock());
          if (const inventory::Record* cert = choice.presented_cert()) {
            for (std::size_t k = 0; k < records.size() && !shown; ++k) {
              if (records[k] == *cert) shown = k;
            }
          }
          return shown;
        });
    // Cleared only after imported_text has read it, and before returning, so that a later reload
    // does not select the imported certificate again.
    pending_import_.reset();
    if (index) _select_row(*index);
    _set_status(text, index ? "StatusOk.TLabel" : "StatusErr.TLabel");
    // An import also uses up the first load, so the next reload does not move the selection to the
    // remembered certificate.
    first_load_done_ = true;
    return;
  }
  if (!first_load_done_) {
    // Set before the status line is tested: a note already there uses up the offer instead of
    // postponing it to the next reload.
    first_load_done_ = true;
    // The access the box shows at start; a note already in the status line stays.
    if (tk.call({w_.status_label, "cget", "-text"}).empty()) _select_recent_certificate();
  }
}

void OblentaApp::_select_row(std::size_t index) {
  // Positions refer to the current all_certs_; one beyond its end is ignored.
  if (index >= all_certs_.size()) return;
  tk::Interp& tk = tcl();
  const inventory::Record& cert = all_certs_[index];
  if (std::find(shown_rows_.begin(), shown_rows_.end(), index) == shown_rows_.end()) {
    // Hidden by the search or a filter: those give way.
    if (_search_after_id) {
      // A search typed but not yet applied would otherwise run later and could hide the row again.
      tk.after_cancel(*_search_after_id);
      _search_after_id.reset();
    }
    tk.set_var(w_.search_var, "");
    // Checked a second time because writing the search variable can itself start a new timer. The
    // filters are applied directly below, so that timer is not needed.
    if (_search_after_id) {
      tk.after_cancel(*_search_after_id);
      _search_after_id.reset();
    }
    // Only a filter that excludes this record is reset. With the type on "all" and the status on
    // "por_expirar", a record of another status resets the status and leaves the type alone.
    const std::string tipo = tk.get_var(w_.tipo_var), status = tk.get_var(w_.status_var);
    if (tipo != "all" && cert.text(F::tipo) != tipo) tk.set_var(w_.tipo_var, "all");
    if (status != "all" && cert.text(F::status) != status) tk.set_var(w_.status_var, "all");
    _apply_filters();
  }
  // Shown now, so its item is made.
  if (!_row_items_current() || index >= _row_items.size() || !_row_items[index] ||
      !tk.exists(w_.cert_tree)) {
    return;
  }
  // The id is read from the list's item, not from the Thumbprint, because rows with an empty or
  // repeated Thumbprint carry an id made by the list.
  const std::string id = _row_items[index].text();
  tk.call({w_.cert_tree, "selection", "set", id});
  tk.call({w_.cert_tree, "focus", id});
  tk.call({w_.cert_tree, "see", id});
}

// Without certificates, or without an entry for the access in the box, the selection and the
// status line stay as they are.
void OblentaApp::_select_recent_certificate() {
  if (all_certs_.empty()) return;
  const Json* entry = lists::recent_for(recents_, tcl().get_var(w_.access_var));
  if (entry == nullptr) return;
  const inventory::Remembered remembered{
      text_of(*entry, "Thumbprint"), text_of(*entry, "issuer_cn"), text_of(*entry, "subject_cn"),
      text_of(*entry, "NotAfter")};
  const inventory::RecentMatch match = inventory::find_remembered(all_certs_, remembered);
  using Kind = inventory::RecentMatch::Kind;
  // The match's index is used only for these two kinds; the others have no row to select.
  if (match.kind == Kind::same || match.kind == Kind::renewal) {
    _select_row(match.index);
    const inventory::Record& cert = all_certs_[match.index];
    if (match.kind == Kind::same) {
      _set_status("Certificado de la última vez: " + inventory::certificate_holder(cert) + ".",
                  "StatusOk.TLabel");
    } else {
      _set_status(
          "El certificado de la última vez ya no sirve; se ha seleccionado su "
          "renovación: " +
              inventory::certificate_holder(cert) + ", caduca el " +
              inventory::format_date(cert, F::NotAfter) + ".",
          "StatusOk.TLabel");
    }
    return;
  }
  // An empty item list deselects every row, so a certificate selected earlier does not pass for
  // the one this access used.
  tcl().call({w_.cert_tree, "selection", "set", ""});
  const std::string name = remembered.subject_cn.empty() ? "" : " (" + remembered.subject_cn + ")";
  _set_status(match.kind == Kind::expired
                  ? "El certificado de la última vez" + name +
                        " ha caducado y no hay uno renovado en el almacén."
                  : "El certificado de la última vez" + name + " ya no está en el almacén.",
              "StatusErr.TLabel");
}

// The name is read from the box when the result arrives, while the request was captured earlier.
// Comparing the addresses keeps a certificate from being remembered under an access that was not
// the one opened.
void OblentaApp::_remember_access(const activation::Request& request) {
  const std::string name = tcl().get_var(w_.access_var);
  if (!accesses_.is_array()) return;
  for (const Json& entry : accesses_) {
    if (!entry.is_object() || text_of(entry, "name") != name) continue;
    // Only when the address opened is the access's own (the first of its name, as the box).
    if (completed(text_of(entry, "url")) != request.address) return;
    std::optional<std::filesystem::path> invalid;
    try {
      // If this throws, the assignment does not take place and recents_ keeps its previous
      // content.
      recents_ = lists::remember_certificate(ctx_.cfg.RECENTS_FILE, name, text_of(entry, "url"),
                                             {std::string(request.cert.text(F::Thumbprint)),
                                              std::string(request.cert.text(F::issuer_cn)),
                                              std::string(request.cert.text(F::subject_cn)),
                                              std::string(request.cert.text(F::NotAfter))},
                                             invalid);
    } catch (...) {
      // The activation itself succeeded; its text stays, the failure follows it.
      _set_status(tcl().call({w_.status_label, "cget", "-text"}) +
                      " (No se pudo recordar el certificado del acceso: " +
                      failure_text(std::current_exception()) + ")",
                  "StatusErr.TLabel");
    }
    // The first entry with the name decides, whether or not the write succeeded; later duplicates
    // are not looked at.
    return;
  }
}

void OblentaApp::carry_recents(const Json& after) {
  std::optional<std::filesystem::path> invalid;
  try {
    // Uses accesses_ as the list before the change, so it has to run before set_accesses replaces
    // it. On failure recents_ stays as it was.
    recents_ = lists::carry_recents_file(ctx_.cfg.RECENTS_FILE, accesses_, after, invalid);
  } catch (...) {
    // The access list is saved; a stale entry only selects a certificate that is not asked for.
  }
}

void OblentaApp::_export_list() {
  // Local time is floored to whole days, so 18:30 and 09:00 of one day propose the same file name.
  const auto today = std::chrono::year_month_day(
      std::chrono::floor<std::chrono::days>(inventory::read_clock().local));
  const std::string proposed = inventory::export_file_name(
      int(today.year()), unsigned(today.month()), unsigned(today.day()));
  std::string chosen;
  if (ctx_.ask_export_file) {
    chosen = ctx_.ask_export_file(proposed);
  } else {
    chosen = tcl().call(
        {"tk_getSaveFile", "-parent", path_, "-title", "Exportar la lista", "-initialfile",
         proposed, "-defaultextension", ".csv", "-filetypes",
         tcl_list({tcl_list({"CSV (Excel)", ".csv"}), tcl_list({"Todos los archivos", "*"})})});
  }
  // A cancelled dialog returns an empty string; nothing is written and the status line is
  // unchanged.
  if (chosen.empty()) return;
  try {
    base::write_file_atomic(base::path_from_utf8(chosen),
                            inventory::certificates_csv(all_certs_, shown_rows_));
  } catch (...) {
    _set_status("Error: " + failure_text(std::current_exception()), "StatusErr.TLabel");
    return;
  }
  // Only a count of 1 takes the singular; an empty list is exported too and reported as "0
  // certificados".
  const std::size_t n = shown_rows_.size();
  _set_status("Lista exportada: " + std::to_string(n) +
                  (n == 1 ? " certificado" : " certificados") + " en " + chosen + ".",
              "StatusOk.TLabel");
}

void OblentaApp::_import_certificate() {
  // One import dialog at a time; a dialog that has been closed no longer counts, even if its
  // object still exists.
  if (import_dialog()) return;
  std::string chosen;
  if (ctx_.ask_pfx_file) {
    chosen = ctx_.ask_pfx_file();
  } else {
    // The two extensions form a nested list of their own, so Tk shows them as a single file type.
    chosen = tcl().call({"tk_getOpenFile", "-parent", path_, "-title", "Importar certificado",
                         "-filetypes",
                         tcl_list({tcl_list({"Certificados PKCS#12", tcl_list({".pfx", ".p12"})}),
                                   tcl_list({"Todos los archivos", "*"})})});
  }
  if (chosen.empty()) return;
  // The window keeps only a weak reference to the dialog, and the callback a weak one to the
  // window, so neither keeps the other alive.
  import_dialog_ = ImportDialog::open(ctx_, path_, base::path_from_utf8(chosen),
                                      [weak_self = weak()](const std::string& thumbprint) {
                                        if (auto self = weak_self.lock()) {
                                          self->_on_imported(thumbprint);
                                        }
                                      });
}

void OblentaApp::_on_imported(const std::string& thumbprint) {
  // Stored before the reload is asked for, because _after_load looks for it when the load
  // completes and then replaces the status text set here.
  pending_import_ = thumbprint;
  _set_status("Certificado importado; recargando la lista...", "StatusMuted.TLabel");
  _load_certificates();
}

}  // namespace oblenta::ui
