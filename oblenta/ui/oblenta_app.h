#pragma once
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "oblenta/autoselect/activation_checks.h"
#include "oblenta/browser/browser.h"
#include "oblenta/ui/app_context.h"
#include "oblenta/ui/cert_rows.h"
#include "platform/signature.h"
#include "tk/interp.h"

namespace oblenta::ui {

// The main window: the certificate list with its search and filters, the access and address
// rows with "Activar y abrir", the header with the support button and the update bar's place.
// Everything here runs on the GUI thread; workers reach it only through tcl().post() with a
// weak reference, so a result that arrives after the window is gone does nothing.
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

  // --- Data owned by the window -------------------------------------------------------------
  // Records of the last successful load, in store order.
  std::vector<inventory::Record> all_certs;
  Json sites = Json::array();
  Json accesses = Json::array();
  browser::Browsers BROWSERS;
  std::optional<std::string> _search_after_id;
  std::vector<std::string> _all_access_names;

  // Tcl variable names.
  std::string search_var, tipo_var, status_var, browser_var, url_var, access_var;
  // What the browser box shows when no browser was found (browser_var then stays empty).
  std::string no_browser_var;

  // Widget paths (each ends in its member name).
  std::string support_btn, refresh_btn, _update_container, search_entry, info_bar, counter_label,
      active_label, loading_label, _cert_tree_frame, cert_tree, access_combo, manage_btn, url_entry,
      browser_combo, activate_btn, deactivate_btn, status_label;
  // Beside the active label: a machine-wide list that the browsers apply instead of the user's.
  std::string policy_label;
  // The open warning dialog before an activation, or "" (defined in browser_warnings.cpp).
  std::string _warning_dialog;

  // --- Main window and certificate list -------------------------------------------------------
  void _center_window();
  void _build_ui();
  void _load_certificates();
  // The body of a load's worker thread: runs the store query and posts the result.
  static void _load_certs_thread(std::weak_ptr<OblentaApp> window, tk::Interp* tcl,
                                 std::function<std::vector<inventory::Record>()> load);
  void _on_certs_loaded(std::vector<inventory::Record> certs,
                        const std::optional<std::string>& error);
  void _on_search_changed();
  void _apply_filters();
  void _populate_tree(const std::vector<std::size_t>& rows);  // indices into all_certs
  void _update_active_label();
  // Shows the active label's text whole when it fits beside the counter, else shortened with
  // an ellipsis (the whole text is then the label's tooltip).
  void _fit_active_label();
  std::string _active_text;  // the active label's whole text
  std::optional<inventory::Record> _get_selected_cert();

  // --- Access selection, activate and open ----------------------------------------------------
  void _refresh_access_combo();
  void _on_access_typed();
  void _on_access_selected();
  void _manage_accesses();
  void _activate_and_open();
  void _deactivate();
  // Runs a write to the policy keys; when Windows refuses it with access denied, offers the
  // one-time repair and, once repaired, runs it again. Failures are thrown.
  void _with_policy_repair(const std::function<void()>& write);
  // Writes the status line with one of the Status*.TLabel styles.
  void _set_status(const std::string& text, const std::string& style);

  // --- Support and updates (defined in oblenta_app_service.cpp) -------------------------------
  void _check_unread_tickets();  // poll step: one check + schedule next
  void _run_unread_check();      // one check, schedules nothing
  void _update_support_badge(long long unread);
  void _open_support();
  void _check_for_updates();
  void _on_data_updated(const std::string& what);
  void _show_update_notification(const Json& update_info);
  void _start_app_update();
  void _on_download_complete(std::shared_ptr<platform::VerifiedFile> installer);
  std::optional<Json> _update_info;
  std::string _update_bar, _download_label;  // widget paths, empty when absent

 private:
  OblentaApp(AppContext& ctx, std::string path);
  void _construct();
  // A child path of the window: "." + name for ".", else path + "." + name.
  std::string child(const std::string& name) const;
  // A Tcl command that runs fn on this window while it exists.
  std::string window_command(void (OblentaApp::*fn)());

  AppContext& ctx_;
  std::string path_;
  // Asks first when the browsers would not present cert as the user expects; true when a dialog
  // is open, whose "Continuar" runs the activation again for the same certificate.
  bool _warn_before_activating(const inventory::Record& cert);
  std::optional<inventory::Record>
      _confirmed_cert;  // accepted in the warning dialog, for the next run only
  autoselect::SharedFilters _shared_filters;  // rows marked in the list, counted at each load
  // Rows whose Thumbprint could not serve as the row id (empty or repeated): id -> record.
  std::map<std::string, inventory::Record> _rows_without_own_id;
  // What the list derived from all_certs (haystacks, filter keys, Tcl cells), kept per load.
  CertRows _rows;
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
