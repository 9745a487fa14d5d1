#pragma once
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "oblenta/activation/activation.h"
#include "oblenta/autoselect/activation_checks.h"
#include "oblenta/browser/browser.h"
#include "oblenta/ui/app_context.h"
#include "oblenta/ui/cert_rows.h"
#include "oblenta/ui/import_dialog.h"
#include "oblenta/ui/list_cells.h"
#include "platform/signature.h"
#include "tk/interp.h"

namespace oblenta::ui {

// The main window's widget paths (each ends in its member name) and Tcl variable names, fixed
// once the window is built.
struct MainWidgets {
  std::string support_btn, refresh_btn, _update_container, search_entry, info_bar, counter_label,
      active_label, loading_label, _cert_tree_frame, cert_tree, access_combo, manage_btn, url_entry,
      browser_combo, activate_btn, deactivate_btn, status_label;
  // Beside the active label: a machine-wide list that the browsers apply instead of the user's.
  std::string policy_label;
  // "Exportar..." and "Importar..." in the header; the expiry notice in the info bar.
  std::string export_btn, import_btn, expiry_label;
  std::string search_var, tipo_var, status_var, browser_var, url_var, access_var;
  // What the browser box shows when no browser was found (browser_var then stays empty).
  std::string no_browser_var;
};

// The main window: the certificate list with its search and filters, the access and address
// rows with "Activar y abrir", the header with the support button and the update bar's place.
// It gathers the inputs, asks the questions and shows results; the activation runs on a worker
// (oblenta/activation) and reports back through the GUI thread's queue with a weak reference,
// so a result that arrives after the window is gone does nothing.
class OblentaApp : public std::enable_shared_from_this<OblentaApp> {
 public:
  // Builds the window into the toplevel `path` ("." in the product; created when missing).
  static std::shared_ptr<OblentaApp> create(AppContext& ctx, const std::string& path = ".");
  ~OblentaApp();
  OblentaApp(const OblentaApp&) = delete;
  OblentaApp& operator=(const OblentaApp&) = delete;

  AppContext& ctx() { return ctx_; }
  tk::Interp& tcl() { return *ctx_.tcl; }
  std::string path() const { return path_; }
  std::weak_ptr<OblentaApp> weak() { return weak_from_this(); }

  // --- What dialogs and tests read ----------------------------------------------------------
  const MainWidgets& widgets() const { return w_; }
  // Records of the last successful load, in store order.
  const std::vector<inventory::Record>& all_certs() const { return all_certs_; }
  const Json& sites() const { return sites_; }
  const Json& accesses() const { return accesses_; }
  // A saved access list (the access list dialog): kept and offered in the access box.
  void set_accesses(Json accesses);
  const browser::Browsers& browsers() const { return BROWSERS_; }
  const std::vector<std::string>& all_access_names() const { return _all_access_names; }
  // The pending search timer (a search typed but not yet applied), or nothing.
  const std::optional<std::string>& search_timer() const { return _search_after_id; }
  // An activation or "Desactivar" is out on a worker; both buttons wait for its result.
  bool action_running() const { return action_running_; }
  // The open warning dialog before an activation, or "".
  const std::string& warning_dialog() const { return _warning_dialog; }
  const std::optional<Json>& update_info() const { return _update_info; }
  const std::string& update_bar() const { return _update_bar; }
  const std::string& download_label() const { return _download_label; }
  // recientes.json as last read or written.
  const Json& recents() const { return recents_; }
  // The open import dialog, if any.
  std::shared_ptr<ImportDialog> import_dialog() const {
    auto d = import_dialog_.lock();
    return d && d->is_open() ? d : nullptr;
  }
  // Carries or drops the remembered certificates when the access list changes from the current
  // one to after (the access dialog's save, before set_accesses).
  void carry_recents(const Json& after);
  // Writes the status line with one of the Status*.TLabel styles.
  void _set_status(const std::string& text, const std::string& style);

  // --- Main window and certificate list -------------------------------------------------------
  void _center_window();
  void _build_ui();
  void _load_certificates();
  // The body of a load's worker thread: runs the store query and posts the result.
  // It also reads the rules' state for the active label, so that the GUI thread does not.
  static void _load_certs_thread(std::weak_ptr<OblentaApp> window, tk::Poster poster,
                                 std::function<std::vector<inventory::Record>()> load,
                                 std::function<activation::RulesState()> read_rules);
  // rules: the state read by the worker; without it, read here.
  void _on_certs_loaded(std::vector<inventory::Record> certs,
                        const std::optional<std::string>& error,
                        const std::optional<activation::RulesState>& rules = std::nullopt);
  void _on_search_changed();
  void _apply_filters();
  void _populate_tree(const std::vector<std::size_t>& rows);  // indices into all_certs
  // Refreshes the active label from policies.json and the registry.
  void _update_active_label();
  // Shows the active label's text whole when it fits beside the counter, else shortened with
  // an ellipsis (the whole text is then the label's tooltip).
  void _fit_active_label();
  // On label: the tooltip with the window's member whole while the label shows it shortened.
  void _whole_text_tooltip(const std::string& label, std::string OblentaApp::*whole);
  std::optional<inventory::Record> _get_selected_cert();
  // The record of a list row (its id), or nullptr.
  const inventory::Record* _record_of_row(const std::string& id) const;
  // The tip of a list row: for a marked one, the certificate presented in its place.
  std::string _row_tip(const std::string& id) const;

  // --- Access selection, activate and open ----------------------------------------------------
  void _refresh_access_combo();
  void _on_access_typed();
  void _on_access_selected();
  void _manage_accesses();
  // Captures the request from the window, asks what has to be asked, then submits it.
  void _activate_and_open();
  void _deactivate();

  // --- Export, import, expiry notice, remembered certificates (oblenta_app_certs.cpp) --------
  // "Exportar...": the rows shown now as CSV, to a file the save dialog asks for.
  void _export_list();
  // "Importar...": asks for a .pfx/.p12 and opens the import dialog on it.
  void _import_certificate();
  // The expiry notice clicked: shows the certificates about to end.
  void _on_expiry_clicked();
  // Selects the certificate remembered for the access in the box (or its renewal) and says so.
  void _select_recent_certificate();

  // --- Support and updates (defined in oblenta_app_service.cpp) -------------------------------
  void _check_unread_tickets();  // poll step: one check + schedule next
  void _run_unread_check();      // one check, schedules nothing
  void _update_support_badge(long long unread);
  void _note_unread_failure(const std::string& text);
  void _open_support();
  void _check_for_updates();
  void _on_data_updated(const std::string& what);
  void _show_update_notification(const Json& update_info);
  void _start_app_update();
  void _on_download_complete(std::shared_ptr<platform::VerifiedFile> installer);
  // The installer could not be started: the bar says so, the log keeps it, the program goes on.
  void _on_setup_not_started(const std::string& error);

 private:
  OblentaApp(AppContext& ctx, std::string path);
  void _construct();
  // A child path of the window: "." + name for ".", else path + "." + name.
  std::string child(const std::string& name) const;
  // A Tcl command that runs fn on this window while it exists.
  std::string window_command(void (OblentaApp::*fn)());
  activation::Services services() const;
  // Reads the rules' state on a worker (the registry and policies.json).
  std::function<activation::RulesState()> rules_reader() const;
  // Gives the access box the names of accesses_ without touching what the user typed or
  // picked, nor the address field: what a background update of the list may change.
  void _refresh_access_choices();

  // Runs the captured request on a worker; the buttons stay disabled until its result is in.
  void _submit_activation(activation::Request request);
  void _submit_deactivation(bool repair_first);
  // Disables both action buttons and shows the busy cursor; _end_action undoes it.
  void _begin_action();
  void _end_action();
  // The window's close button: at once when no action runs, else once its result is in.
  void _on_close();
  // Destroys the window when a close waited for the action that just ended.
  bool _closed_after_action();
  // Where every activation's result arrives, on the GUI thread.
  void _on_activation_result(const activation::Request& request, const activation::Result& result);
  void _on_deactivation_result(const activation::Result& result);
  // The hook for a successful activation (the request that was carried out).
  void _on_activated(const activation::Request& request);
  // The header's two buttons and the info bar's notice (oblenta_app_certs.cpp).
  void _build_cert_tools(const std::string& header);
  void _build_expiry_notice(const std::string& info);
  static constexpr int kExpiryNoticeGap = 14;  // between the counter and the expiry notice
  // The expiry notice whole when room (pixels) allows beside the active label, else its short
  // form (the whole text then its tooltip). Returns the width it takes with its gap, 0 if hidden.
  int _fit_expiry_notice(int room);
  std::string expiry_text_, expiry_short_;
  // After each completed load: the expiry notice, the imported or remembered certificate.
  void _after_load();
  void _on_imported(const std::string& thumbprint);
  // Shows and selects all_certs_[index], clearing a search or filter that hides it.
  void _select_row(std::size_t index);
  // Remembers the activated certificate for the access in the box when the address was its.
  void _remember_access(const activation::Request& request);
  // Shows a result's text and, after a success, the rules' state it carries.
  void _show_result(const activation::Result& result);
  // The active label and the note beside it for a state of the rules.
  void _show_rules_state(const activation::RulesState& state);

  AppContext& ctx_;
  std::string path_;
  MainWidgets w_;

  std::vector<inventory::Record> all_certs_;
  Json sites_ = Json::array();
  Json accesses_ = Json::array();
  browser::Browsers BROWSERS_;
  std::optional<std::string> _search_after_id;
  std::vector<std::string> _all_access_names;
  std::string _active_text;     // the active label's whole text
  std::string _warning_dialog;  // the open warning dialog, or ""
  std::optional<Json> _update_info;
  std::string _update_bar, _download_label;  // widget paths, empty when absent
  std::string _last_unread_failure;          // the unread check's last failure logged

  Json recents_ = Json::array();
  std::vector<std::size_t> shown_rows_;        // indices into all_certs_ of the rows shown
  std::optional<std::string> pending_import_;  // the imported thumbprint awaiting its reload
  bool first_load_done_ = false;
  std::weak_ptr<ImportDialog> import_dialog_;

  bool action_running_ = false;
  std::vector<std::string> held_buttons_;           // disabled by the running action
  std::string cursor_before_;                       // the window's cursor before the busy one
  std::shared_ptr<activation::CancelFlag> cancel_;  // the running action's, set on close
  bool _close_when_done = false;

  autoselect::ShadowedRows _shadowed;  // rows marked in the list, worked out at each load
  // Rows whose Thumbprint could not serve as the row id (empty or repeated): the id the list
  // made -> index into all_certs_, for the items of this load.
  std::map<std::string, std::size_t> _rows_without_own_id;
  // The list's item of each row of the load (by index into all_certs_), made the first time the
  // row is shown and kept, detached while filtered out, until the next load: a refill only puts
  // the shown rows' items in order. Empty until made.
  std::vector<tk::Obj> _row_items;
  const inventory::Record* _row_items_of = nullptr;  // all_certs_'s storage they were made for
  bool _row_items_current() const {
    return _row_items_of == all_certs_.data() && _row_items.size() == all_certs_.size();
  }
  // What the list derived from all_certs (haystacks, filter keys, Tcl cells), kept per load.
  CertRows _rows;
  // The list's column widths and cut cells with their tips.
  std::shared_ptr<ListCells> _cells;
  // The browser search, on a worker while the window is built; BROWSERS takes its result before
  // the browser box is made.
  std::future<browser::Browsers> _browser_search;
  // A list load that failed before the window's widgets existed; shown once they do.
  std::string _startup_error;
  // A store query is out; a reload asked for meanwhile waits for it instead of starting a
  // second PowerShell, and its own query replaces that one's result.
  bool _load_running = false;
  bool _reload_asked = false;
};

}  // namespace oblenta::ui
