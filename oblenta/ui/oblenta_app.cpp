#include "oblenta/ui/oblenta_app.h"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "oblenta/default_lists.h"
#include "oblenta/inventory/display.h"
#include "oblenta/lists.h"
#include "oblenta/recents.h"
#include "oblenta/ui/accesses_dialog.h"
#include "oblenta/ui/browser_warnings.h"
#include "oblenta/ui/elide.h"
#include "oblenta/ui/main_keys.h"
#include "oblenta/ui/message_box.h"
#include "oblenta/ui/tcl_list.h"
#include "oblenta/ui/theme.h"
#include "oblenta/ui/tooltip.h"
#include "oblenta/ui/worker.h"
#include "tk/window.h"

namespace oblenta::ui {

namespace {

struct Column {
  const char* id;
  const char* heading;
  int width;
  int minwidth;
  // The widest values the column can hold when they come from a fixed set (a DNI has 9
  // characters, a date 10).
  const char* fixed_values[4] = {};
};
const Column kColumns[] = {
    {"nombre", "Nombre", 190, 120},
    {"dni", "DNI", 105, 80, {"00000000W", "X0000000W"}},
    {"organizacion", "Organización", 260, 100},
    {"tipo", "Tipo", 105, 70, {"Representación", "Personal"}},
    {"estado", "Estado", 85, 60, {"Aún no válido", "Por expirar", "Expirado", "Válido"}},
    {"caduca", "Caduca", 90, 65, {"00/00/0000", "\u2014"}},
};

constexpr const char* kNoBrowserFound = "Ningún navegador encontrado";
constexpr const char* kInstallABrowser =
    "No se encontró ningún navegador.\n\n"
    "Instala Microsoft Edge o Google Chrome, los navegadores que presentan el certificado por sí "
    "solos, y vuelve a abrir Oblenta.";
// Between the counter and the active label.
constexpr int kActiveLabelGap = 16;

// What the width of a column must hold: its heading, and the values that come from a fixed set.
int column_need(tk::Interp& tk, const Column& col, const std::string& heading_font,
                const std::string& cell_font) {
  // The heading's padding (8 on each side) and a cell's (4), with a little air.
  int need = text_width(tk, heading_font, col.heading) + 2 * 8 + 4;
  // Columns with fewer than three samples leave the remaining slots null.
  for (const char* value : col.fixed_values) {
    // With a heading 40 pixels wide and a date of 60, the heading asks for 40 + 16 + 4 = 60 and
    // the date for 60 + 8 + 8 = 76, so the column needs 76.
    if (value != nullptr) need = std::max(need, text_width(tk, cell_font, value) + 2 * 4 + 8);
  }
  return need;
}

}  // namespace

OblentaApp::OblentaApp(AppContext& ctx, std::string path) : ctx_(ctx), path_(std::move(path)) {}

// Construction has two stages because the callbacks made in _construct take weak references to the
// window, and those work only once a shared_ptr owns it.
std::shared_ptr<OblentaApp> OblentaApp::create(AppContext& ctx, const std::string& path) {
  std::shared_ptr<OblentaApp> app(new OblentaApp(ctx, path));
  app->_construct();
  return app;
}

// Stops a waiting search timer, then removes the widgets. The root window "." is left standing,
// since destroying it ends the whole Tk application.
OblentaApp::~OblentaApp() {
  try {
    if (_search_after_id) tcl().after_cancel(*_search_after_id);
    if (path_ != "." && tcl().exists(path_)) tcl().call({"destroy", path_});
  } catch (...) {
    // The interpreter may already be on its way down.
  }
}

// Avoids a double dot under the root: "header" becomes ".header" under "." and ".app.header" under
// ".app".
std::string OblentaApp::child(const std::string& name) const {
  return path_ == "." ? "." + name : path_ + "." + name;
}

// Makes a Tcl command that calls a method of this window. The locked pointer also keeps the object
// alive until the method returns, even if the call closes the window.
std::string OblentaApp::window_command(void (OblentaApp::*fn)()) {
  return tcl().command([weak = weak(), fn] {
    if (auto self = weak.lock()) ((*self).*fn)();
  });
}

void OblentaApp::_construct() {
  tk::Interp& tk = tcl();
  // 1. The window itself.
  if (path_ != "." && !tk.exists(path_)) tk.call({"toplevel", path_});
  tk.call({"wm", "title", path_, "Oblenta"});
  tk.call({"wm", "geometry", path_, "1020x660"});
  tk.call({"wm", "minsize", path_, "850", "500"});
  // 2.
  apply_theme(tk, path_);
  // 3. all_certs empty, no search timer: the member initialisers.
  // 4. The lists; a file that cannot even be read leaves the built-in list in memory only.
  // A file that was replaced by the built-in list is named in the status line.
  std::optional<std::filesystem::path> sites_copy, accesses_copy;
  try {
    sites_ = lists::load_sites(ctx_.cfg, sites_copy);
  } catch (const std::exception&) {
    sites_ = lists::DEFAULT_SITES();
    _startup_error = failure_text(std::current_exception());
  }
  try {
    accesses_ = lists::load_accesses(ctx_.cfg, accesses_copy);
  } catch (const std::exception&) {
    accesses_ = lists::DEFAULT_ACCESSES();
    _startup_error = failure_text(std::current_exception());
  }
  std::optional<std::filesystem::path> recents_copy;
  try {
    recents_ = lists::load_recents(ctx_.cfg.RECENTS_FILE, recents_copy);
  } catch (const std::exception&) {
    _startup_error = failure_text(std::current_exception());
  }
  // 5.
  // Under Wine, or with a browser missing, searching the path for it takes longer than building
  // the window's upper half (12 ms under Wine), so it runs meanwhile.
  _browser_search =
      std::async(std::launch::async, [env = ctx_.env] { return browser::detect_browsers(*env); });
  // 6. Variables.
  w_.search_var = tk.new_var("search_var", "");
  w_.tipo_var = tk.new_var("tipo_var", "all");
  w_.status_var = tk.new_var("status_var", "all");
  w_.browser_var = tk.new_var("browser_var", "");  // the first browser found, once searched
  w_.url_var = tk.new_var("url_var", "");
  // 7. Watches.
  const auto weak_self = weak();
  tk.trace_write(w_.search_var, [weak_self] {
    if (auto self = weak_self.lock()) self->_on_search_changed();
  });
  for (const std::string& var : {w_.tipo_var, w_.status_var}) {
    tk.trace_write(var, [weak_self] {
      if (auto self = weak_self.lock()) self->_apply_filters();
    });
  }
  // 8. - 12.
  _build_ui();
  std::vector<std::filesystem::path> replaced;
  for (const auto* copy : {&sites_copy, &accesses_copy, &recents_copy}) {
    if (*copy) replaced.push_back(**copy);
  }
  if (!_startup_error.empty()) {
    _set_status("Error: " + _startup_error, "StatusErr.TLabel");
  } else if (!replaced.empty()) {
    _set_status(lists::replaced_lists_note(replaced), "StatusErr.TLabel");
  }
  _center_window();
  _load_certificates();
  tk.call({"bind", path_, "<F5>", window_command(&OblentaApp::_load_certificates)});
  tk.call({"wm", "protocol", path_, "WM_DELETE_WINDOW", window_command(&OblentaApp::_on_close)});
  tk.after(ctx_.update_check_ms, [weak_self] {
    if (auto self = weak_self.lock()) self->_check_for_updates();
  });
}

void OblentaApp::_center_window() {
  tk::center_on_screen(tcl(), path_);
}

void OblentaApp::_build_ui() {
  tk::Interp& tk = tcl();

  // 1. Header.
  const std::string header = child("header");
  tk.call({"ttk::frame", header});
  tk.call({"pack", header, "-side", "top", "-fill", "x", "-padx", "16", "-pady", "16 8"});
  tk.call({"ttk::label", header + ".title", "-text", "Oblenta", "-style", "Title.TLabel"});
  tk.call({"pack", header + ".title", "-side", "left"});
  tk.call({"ttk::label", header + ".version", "-text", "v" + ctx_.cfg.APP_VERSION, "-style",
           "Subtitle.TLabel"});
  tk.call({"pack", header + ".version", "-side", "left", "-padx", "8 0", "-pady", "6 0"});
  w_.support_btn = header + ".support_btn";
  tk.call({"ttk::button", w_.support_btn, "-text", "Soporte", "-command",
           window_command(&OblentaApp::_open_support)});
  tk.call({"pack", w_.support_btn, "-side", "right", "-padx", "0 6"});
  w_.refresh_btn = header + ".refresh_btn";
  tk.call({"ttk::button", w_.refresh_btn, "-text", "Actualizar (F5)", "-command",
           window_command(&OblentaApp::_load_certificates)});
  // Two white faces side by side read as one bar: a gap keeps them two buttons.
  tk.call({"pack", w_.refresh_btn, "-side", "right", "-padx", "0 8"});
  _build_cert_tools(header);
  _check_unread_tickets();

  // 2. The update bar's place; empty, so it takes no height.
  w_._update_container = child("_update_container");
  tk.call({"ttk::frame", w_._update_container});
  tk.call(
      {"pack", w_._update_container, "-side", "top", "-fill", "x", "-padx", "16", "-pady", "0"});

  // 3. Search row.
  const std::string search = child("search");
  tk.call({"ttk::frame", search});
  tk.call({"pack", search, "-side", "top", "-fill", "x", "-padx", "16", "-pady", "0 6"});
  tk.call({"ttk::label", search + ".label", "-text", "Buscar:", "-style", "Search.TLabel"});
  tk.call({"pack", search + ".label", "-side", "left", "-padx", "0 8"});
  w_.search_entry = search + ".search_entry";
  tk.call(
      {"ttk::entry", w_.search_entry, "-textvariable", w_.search_var, "-font", "{Segoe UI} 12"});
  tk.call({"pack", w_.search_entry, "-side", "left", "-fill", "x", "-expand", "1"});
  tk.call({"focus", w_.search_entry});

  // 4. Filter row.
  const std::string filters = child("filters");
  tk.call({"ttk::frame", filters});
  tk.call({"pack", filters, "-side", "top", "-fill", "x", "-padx", "16", "-pady", "0 4"});
  auto section = [&](const std::string& name, const std::string& text) {
    tk.call({"ttk::label", filters + "." + name, "-text", text, "-style", "Section.TLabel"});
    tk.call({"pack", filters + "." + name, "-side", "left", "-padx", "0 6"});
  };
  auto radio = [&](const std::string& name, const std::string& text, const std::string& var,
                   const std::string& value) {
    tk.call({"ttk::radiobutton", filters + "." + name, "-text", text, "-variable", var, "-value",
             value});
    tk.call({"pack", filters + "." + name, "-side", "left", "-padx", "3"});
  };
  section("tipo_label", "Tipo:");
  radio("tipo_all", "Todos", w_.tipo_var, "all");
  radio("tipo_personal", "Personal", w_.tipo_var, "Personal");
  radio("tipo_repres", "Repres.", w_.tipo_var, "Representacion");
  tk.call({"ttk::separator", filters + ".sep", "-orient", "vertical"});
  tk.call({"pack", filters + ".sep", "-side", "left", "-fill", "y", "-padx", "12"});
  section("status_label", "Estado:");
  radio("status_all", "Todos", w_.status_var, "all");
  radio("status_valido", "Válido", w_.status_var, "valido");
  radio("status_expirado", "Expirado", w_.status_var, "expirado");
  radio("status_por_expirar", "Por exp.", w_.status_var, "por_expirar");

  // 5. Info bar.
  const std::string info = child("info");
  w_.info_bar = info;
  tk.call({"ttk::frame", info});
  tk.call({"pack", info, "-side", "top", "-fill", "x", "-padx", "16", "-pady", "0 4"});
  w_.counter_label = info + ".counter_label";
  tk.call({"ttk::label", w_.counter_label, "-text", "", "-style", "Counter.TLabel"});
  tk.call({"pack", w_.counter_label, "-side", "left"});
  _build_expiry_notice(info);
  w_.active_label = info + ".active_label";
  tk.call({"ttk::label", w_.active_label, "-text", "", "-style", "Active.TLabel"});
  tk.call({"pack", w_.active_label, "-side", "right"});
  tk.call({"bind", info, "<Configure>", window_command(&OblentaApp::_fit_active_label)});
  _whole_text_tooltip(w_.active_label, &OblentaApp::_active_text);
  w_.policy_label = build_policy_label(tk, info);

  // 6. Loading message.
  w_.loading_label = child("loading_label");
  tk.call({"ttk::label", w_.loading_label, "-text", "Cargando certificados...", "-font",
           "{Segoe UI} 11", "-foreground", C.at("text2")});
  tk.call({"pack", w_.loading_label, "-side", "top", "-pady", "40"});

  // 7. The list, placed by each completed load.
  w_._cert_tree_frame = child("_cert_tree_frame");
  tk.call({"ttk::frame", w_._cert_tree_frame});
  w_.cert_tree = w_._cert_tree_frame + ".cert_tree";
  const std::string scroll = w_._cert_tree_frame + ".scroll";
  std::vector<std::string> ids;
  for (const auto& col : kColumns) ids.emplace_back(col.id);
  tk.call({"ttk::treeview", w_.cert_tree, "-columns", tcl_list(ids), "-show", "headings",
           "-selectmode", "browse", "-yscrollcommand", scroll + " set"});
  const std::string heading_font = tk.call({"ttk::style", "lookup", "Treeview.Heading", "-font"});
  const std::string cell_font = tk.call({"ttk::style", "lookup", "Treeview", "-font"});
  std::vector<ListCells::Column> fitted;
  for (const auto& col : kColumns) {
    tk.call({w_.cert_tree, "heading", col.id, "-text", col.heading});
    // A narrow window shrinks the columns, but never below what their heading and their
    // fixed values need: "Representación", "Por expirar" and a date stay whole.
    const int minwidth = std::max(col.minwidth, column_need(tk, col, heading_font, cell_font));
    tk.call({w_.cert_tree, "column", col.id, "-width",
             std::to_string(std::max(col.width, minwidth)), "-minwidth", std::to_string(minwidth)});
    fitted.push_back({col.id, std::max(col.width, minwidth), minwidth});
  }
  // The name takes the spare width; long names and organisations end in "…", whole in a tip.
  // A marked row also names, in its tip, the certificate the browsers present in its place.
  _cells = ListCells::attach(tk, w_.cert_tree, std::move(fitted), ctx_.tooltip_delay_ms,
                             [weak_self = weak()](const std::string& row) {
                               const auto self = weak_self.lock();
                               return self ? self->_row_tip(row) : std::string();
                             });
  tk.call({w_.cert_tree, "tag", "configure", "valido", "-foreground", C.at("green")});
  tk.call({w_.cert_tree, "tag", "configure", "expirado", "-foreground", C.at("red")});
  tk.call({w_.cert_tree, "tag", "configure", "por_expirar", "-foreground", C.at("amber")});
  // Not yet usable, like one about to expire: it needs looking at, it is no error.
  tk.call({w_.cert_tree, "tag", "configure", "aun_no_valido", "-foreground", C.at("amber")});
  tk.call({"ttk::scrollbar", scroll, "-orient", "vertical", "-command", w_.cert_tree + " yview"});
  // The scroll bar first: packed after the list, a narrow window left it no room.
  tk.call({"pack", scroll, "-side", "right", "-fill", "y"});
  tk.call({"pack", w_.cert_tree, "-side", "left", "-fill", "both", "-expand", "1"});

  // 8. Bottom area: access row, address row, status line.
  const std::string bottom = child("bottom");
  tk.call({"ttk::frame", bottom});
  tk.call({"pack", bottom, "-side", "bottom", "-fill", "x", "-padx", "16", "-pady", "0 16"});

  const std::string row1 = bottom + ".access_row";
  tk.call({"ttk::frame", row1});
  tk.call({"pack", row1, "-fill", "x", "-pady", "0 4"});
  tk.call({"ttk::label", row1 + ".label", "-text", "Acceso:", "-style", "Section.TLabel"});
  tk.call({"pack", row1 + ".label", "-side", "left", "-padx", "0 6"});
  w_.access_var = tk.new_var("access_var", "");
  tk.trace_write(w_.access_var, [weak_self = weak()] {
    if (auto self = weak_self.lock()) self->_on_access_typed();
  });
  w_.access_combo = row1 + ".access_combo";
  tk.call({"ttk::combobox", w_.access_combo, "-textvariable", w_.access_var, "-font",
           "{Segoe UI} 10", "-height", "20"});
  tk.call({"pack", w_.access_combo, "-side", "left", "-fill", "x", "-expand", "1", "-padx", "0 8"});
  tk.call({"bind", w_.access_combo, "<<ComboboxSelected>>",
           window_command(&OblentaApp::_on_access_selected)});
  w_.manage_btn = row1 + ".manage_btn";
  tk.call({"ttk::button", w_.manage_btn, "-text", "Gestionar accesos", "-command",
           window_command(&OblentaApp::_manage_accesses)});
  tk.call({"pack", w_.manage_btn, "-side", "left"});
  _refresh_access_combo();

  const std::string row2 = bottom + ".url_row";
  tk.call({"ttk::frame", row2});
  tk.call({"pack", row2, "-fill", "x", "-pady", "0 6"});
  tk.call({"ttk::label", row2 + ".url_label", "-text", "URL:", "-style", "Section.TLabel"});
  tk.call({"pack", row2 + ".url_label", "-side", "left", "-padx", "0 6"});
  w_.url_entry = row2 + ".url_entry";
  // A small natural width: the entry takes the row's spare room, and at the narrowest window
  // the buttons after it keep theirs.
  tk.call({"ttk::entry", w_.url_entry, "-textvariable", w_.url_var, "-font", "{Segoe UI} 10",
           "-width", "10"});
  tk.call({"pack", w_.url_entry, "-side", "left", "-fill", "x", "-expand", "1", "-padx", "0 8"});
  tk.call({"ttk::label", row2 + ".nav_label", "-text", "Nav:", "-style", "Section.TLabel"});
  tk.call({"pack", row2 + ".nav_label", "-side", "left", "-padx", "0 4"});
  w_.browser_combo = row2 + ".browser_combo";
  std::vector<std::string> names;
  BROWSERS_ = _browser_search.get();
  if (!BROWSERS_.empty()) tk.set_var(w_.browser_var, BROWSERS_.front().first);
  for (const auto& [name, exe] : BROWSERS_) names.push_back(name);
  if (!names.empty()) {
    tk.call({"ttk::combobox", w_.browser_combo, "-textvariable", w_.browser_var, "-values",
             tcl_list(names), "-state", "readonly", "-width", "7"});
  } else {
    // Nothing to choose: the box says so, and w_.browser_var stays empty.
    w_.no_browser_var = tk.new_var("no_browser_var", kNoBrowserFound);
    // -width counts average characters ("0"); the text's own width is what has to fit.
    const int text = text_width(tk, "{Segoe UI} 10", kNoBrowserFound);
    const int zero = text_width(tk, "{Segoe UI} 10", "0");
    tk.call({"ttk::combobox", w_.browser_combo, "-textvariable", w_.no_browser_var, "-state",
             "disabled", "-width", std::to_string(text / std::max(1, zero) + 1)});
  }
  tk.call({"pack", w_.browser_combo, "-side", "left", "-padx", "0 10"});
  w_.activate_btn = row2 + ".activate_btn";
  tk.call({"ttk::button", w_.activate_btn, "-text", "Activar y abrir", "-style", "Primary.TButton",
           "-command", window_command(&OblentaApp::_activate_and_open)});
  tk.call({"pack", w_.activate_btn, "-side", "left", "-padx", "0 6"});
  w_.deactivate_btn = row2 + ".deactivate_btn";
  tk.call({"ttk::button", w_.deactivate_btn, "-text", "Desactivar", "-style", "Danger.TButton",
           "-command", window_command(&OblentaApp::_deactivate)});
  tk.call({"pack", w_.deactivate_btn, "-side", "left"});

  w_.status_label = bottom + ".status_label";
  tk.call({"ttk::label", w_.status_label, "-text", "", "-style", "Status.TLabel", "-wraplength",
           "950"});
  tk.call({"pack", w_.status_label, "-fill", "x", "-pady", "4 0"});
  // Wrapped at the label's own width, which is the window's less its margins.
  tk.call({"bind", w_.status_label, "<Configure>",
           tk.command_args([&tk, label = w_.status_label](const std::vector<std::string>& args) {
             if (args.empty() || !tk.exists(label)) return;
             const int width = std::stoi(args[0]);
             if (width > 1) {
               tk.call({label, "configure", "-wraplength", std::to_string(width)});
             }
           }) + " %w"});

  bind_main_keys(tk, path_, w_);
}

void OblentaApp::_load_certificates() {
  tk::Interp& tk = tcl();
  // Forget first, so the label goes back to the end of the packing order, after the bottom area.
  tk.call({"pack", "forget", w_.loading_label});
  tk.call({"pack", w_.loading_label, "-side", "top", "-pady", "30"});
  tk.call({"pack", "forget", w_._cert_tree_frame});
  tk.call({w_.counter_label, "configure", "-text", ""});
  if (_load_running) {
    _reload_asked = true;
    return;
  }
  _load_running = true;
  start_worker(ctx_, [window = weak(), poster = tk.poster(), load = ctx_.load_certificates,
                      read_rules = rules_reader()] {
    _load_certs_thread(window, poster, load, read_rules);
  });
}

void OblentaApp::_load_certs_thread(std::weak_ptr<OblentaApp> window, tk::Poster poster,
                                    std::function<std::vector<inventory::Record>()> load,
                                    std::function<activation::RulesState()> read_rules) {
  std::vector<inventory::Record> certs;
  std::optional<std::string> error;
  std::optional<activation::RulesState> rules;
  try {
    if (!load) throw std::runtime_error("No hay almacén de certificados.");
    certs = load();
    // Read here, beside the store: the GUI thread never waits on the registry.
    if (read_rules) rules = read_rules();
  } catch (...) {
    certs.clear();
    error = failure_text(std::current_exception());
  }
  poster.post([window = std::move(window), certs = std::move(certs), error = std::move(error),
               rules = std::move(rules)]() mutable {
    if (auto self = window.lock()) self->_on_certs_loaded(std::move(certs), error, rules);
  });
}

void OblentaApp::_on_certs_loaded(std::vector<inventory::Record> certs,
                                  const std::optional<std::string>& error,
                                  const std::optional<activation::RulesState>& rules) {
  tk::Interp& tk = tcl();
  _load_running = false;
  if (_reload_asked) {
    // Asked for after this query began: the newest request's query decides what is shown.
    _reload_asked = false;
    _load_certificates();
    return;
  }
  tk.call({"pack", "forget", w_.loading_label});
  tk.call({"pack", w_._cert_tree_frame, "-fill", "both", "-expand", "1", "-padx", "10", "-pady",
           "0 4"});
  if (error) {
    note_failure(ctx_.log, "Carga de certificados", *error);
    show_message(ctx_, path_, "error", "Error",
                 "No se pudieron cargar los certificados:\n\n" + *error);
    return;
  }
  // The previous records go to a worker to be freed: with tens of thousands of them that costs
  // as much as reading them.
  auto previous =
      std::make_shared<std::pair<std::vector<inventory::Record>, std::shared_ptr<void>>>(
          std::move(all_certs_), _rows.take_text());
  all_certs_ = std::move(certs);
  start_worker(ctx_, [previous = std::move(previous)]() mutable { previous.reset(); });
  _shadowed = autoselect::ShadowedRows(all_certs_, inventory::read_clock());
  _row_items_of = nullptr;  // the list's items are of the previous records
  _apply_filters();
  if (rules) {
    _show_rules_state(*rules);
  } else {
    _update_active_label();
  }
  _after_load();
}

// Waits for a pause in typing. With a delay of 200 ms, edits at 0, 100 and 150 ms filter once, at
// 350 ms, because each one cancels the timer before it.
void OblentaApp::_on_search_changed() {
  if (_search_after_id) tcl().after_cancel(*_search_after_id);
  _search_after_id = tcl().after(ctx_.search_debounce_ms, [weak_self = weak()] {
    if (auto self = weak_self.lock()) {
      // The timer has fired, so its id is dropped; otherwise the next edit or the destructor would
      // cancel a timer that no longer exists.
      self->_search_after_id.reset();
      self->_apply_filters();
    }
  });
}

void OblentaApp::_apply_filters() {
  tk::Interp& tk = tcl();
  const std::vector<std::string> terms = CertRows::search_terms(tk.get_var(w_.search_var));
  const std::string tipo = tk.get_var(w_.tipo_var);
  const std::string status = tk.get_var(w_.status_var);

  std::vector<std::size_t> passing;  // indices into all_certs_
  for (std::size_t i = 0; i < all_certs_.size(); ++i) {
    if (tipo != "all" && all_certs_[i].text(inventory::Record::Field::tipo) != tipo) continue;
    if (status != "all" && all_certs_[i].text(inventory::Record::Field::status) != status) continue;
    if (!terms.empty()) {
      const std::string& hay = _rows.haystack(all_certs_, i);
      bool all_found = true;
      for (const auto& term : terms) {
        if (hay.find(term) == std::string::npos) {
          all_found = false;
          break;
        }
      }
      if (!all_found) continue;
    }
    passing.push_back(i);
  }
  _populate_tree(passing);
  shown_rows_ = std::move(passing);
  tk.call({w_.counter_label, "configure", "-text",
           std::to_string(shown_rows_.size()) + " de " + std::to_string(all_certs_.size()) +
               " certificados"});
}

void OblentaApp::_populate_tree(const std::vector<std::size_t>& rows) {
  tk::Interp& tk = tcl();
  // Every word is a Tcl value, and the cells are the ones built at the first refill after the
  // load, so Tk shares them.
  const tk::Obj tree(w_.cert_tree), root("");
  const bool fresh = !_row_items_current();
  if (fresh) {
    // A new load: its cells may differ (and its marks), so every item goes, shown or not.
    std::vector<Tcl_Obj*> made;
    for (const tk::Obj& item : _row_items) {
      if (item) made.push_back(item.get());
    }
    if (!made.empty()) {
      const tk::Obj delete_word("delete"), items = tk::Obj::list_of(made);
      tk.call_objs({tree.get(), delete_word.get(), items.get()});
    }
    _row_items.assign(all_certs_.size(), tk::Obj());
    _row_items_of = all_certs_.data();
    _rows_without_own_id.clear();
    if (_cells) _cells->forget_rows();
  } else {
    // As when each refill made the list anew: no row stays selected or holds the keyboard's
    // focus (a detached item would come back selected).
    const tk::Obj selection_word("selection"), set_word("set"), focus_word("focus");
    tk.call_objs({tree.get(), selection_word.get(), set_word.get(), root.get()});
    tk.call_objs({tree.get(), focus_word.get(), root.get()});
  }
  // Asked only when a row's cells are first made; the marks are counted once per load.
  const CertRows::NamePrefix name_prefix = [this](const inventory::Record& cert) {
    return _shadowed.marked(cert) ? std::string(autoselect::kShadowedMark) : std::string();
  };
  // The cells first, then the items: each kind then lies together in memory, which a refill of
  // tens of thousands of rows walks.
  std::vector<const CertRows::Cells*> cells;
  cells.reserve(rows.size());
  for (const std::size_t i : rows) cells.push_back(&_rows.cells(all_certs_, i, name_prefix));
  const tk::Obj insert("insert"), end("end"), id_option("-id"), values_option("-values"),
      tags_option("-tags"), exists_word("exists");
  std::vector<Tcl_Obj*> shown;
  shown.reserve(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::size_t i = rows[k];
    tk::Obj& item = _row_items[i];
    if (!item) {
      const CertRows::Cells& c = *cells[k];
      // A thumbprint also in an earlier record, or taken by an id the list made (I001...),
      // names no second row: the list then names the row itself.
      bool own = _rows.owns_id(all_certs_, i);
      if (own && c.id.front() == 'I') {
        own = tk.call_objs({tree.get(), exists_word.get(), c.id_obj.get()}).text() != "1";
      }
      if (own) {
        item = tk::Obj(c.id);
        tk.call_objs({tree.get(), insert.get(), root.get(), end.get(), id_option.get(), item.get(),
                      values_option.get(), c.values.get(), tags_option.get(), c.tags.get()});
      } else {
        item = tk.call_objs({tree.get(), insert.get(), root.get(), end.get(), values_option.get(),
                             c.values.get(), tags_option.get(), c.tags.get()});
        _rows_without_own_id[item.text()] = i;
      }
      if (_cells) _cells->add_row(i, {own ? c.id : item.text(), c.name, c.organization});
    }
    shown.push_back(item.get());
  }
  // Made just now, in order, into an empty list, the items are already where they go; the same
  // rows as before are too. Otherwise one command detaches the previous rows and attaches these
  // in order.
  if (!fresh && rows != shown_rows_) {
    const tk::Obj children_word("children"), items = tk::Obj::list_of(shown);
    tk.call_objs({tree.get(), children_word.get(), root.get(), items.get()});
  }
  if (_cells) _cells->show_rows(rows);
}

void OblentaApp::_update_active_label() {
  _show_rules_state(activation::read_rules_state(*ctx_.registry, ctx_.cfg));
}

void OblentaApp::_show_rules_state(const activation::RulesState& state) {
  tk::Interp& tk = tcl();
  const BrowserRulesTexts texts = browser_rules_texts(state);
  // The label's text is fitted beside the counter (shortened with an ellipsis, whole in its tip).
  _active_text = texts.active;
  tk.call(
      {w_.active_label, "configure", "-style", texts.warning ? "Warning.TLabel" : "Active.TLabel"});
  tk.call({w_.policy_label, "configure", "-text", texts.policy});
  _fit_active_label();
}

void OblentaApp::_whole_text_tooltip(const std::string& label, std::string OblentaApp::*whole) {
  add_tooltip(
      tcl(), label,
      [weak_self = weak(), label, whole] {
        const auto self = weak_self.lock();
        if (!self) return std::string();
        const std::string shown = self->tcl().call({label, "cget", "-text"});
        return shown == (*self).*whole ? std::string() : (*self).*whole;
      },
      ctx_.tooltip_delay_ms);
}

void OblentaApp::_fit_active_label() {
  tk::Interp& tk = tcl();
  if (!tk.exists(w_.active_label)) return;
  std::string shown = _active_text;
  const int bar = std::stoi(tk.call({"winfo", "width", w_.info_bar}));
  // Before the window is first laid out its width is 1: the text waits whole for the layout.
  if (bar > 1 && shown.empty()) {
    // No active label beside it: the notice has the bar after the counter.
    _fit_expiry_notice(bar - std::stoi(tk.call({"winfo", "reqwidth", w_.counter_label})));
  }
  if (bar > 1 && !shown.empty()) {
    int taken = std::stoi(tk.call({"winfo", "reqwidth", w_.counter_label}));
    if (!w_.policy_label.empty() && tk.exists(w_.policy_label) &&
        !tk.call({w_.policy_label, "cget", "-text"}).empty()) {
      taken += std::stoi(tk.call({"winfo", "reqwidth", w_.policy_label})) + kActiveLabelGap;
    }
    const std::string style = tk.call({w_.active_label, "cget", "-style"});
    const std::string font =
        tk.call({"ttk::style", "lookup", style.empty() ? "Active.TLabel" : style, "-font"});
    taken += _fit_expiry_notice(bar - taken - kActiveLabelGap - text_width(tk, font, shown));
    shown = elide_to_width(tk, font, shown, std::max(0, bar - taken - kActiveLabelGap));
  }
  if (tk.call({w_.active_label, "cget", "-text"}) != shown) {
    tk.call({w_.active_label, "configure", "-text", shown});
  }
}

std::optional<inventory::Record> OblentaApp::_get_selected_cert() {
  const auto selection = tcl().call_list({w_.cert_tree, "selection"});
  if (selection.empty()) {
    show_message(ctx_, path_, "info", "Oblenta", "Selecciona un certificado de la lista.");
    return std::nullopt;
  }
  const inventory::Record* cert = _record_of_row(selection.front());
  return cert ? std::optional<inventory::Record>(*cert) : std::nullopt;
}

const inventory::Record* OblentaApp::_record_of_row(const std::string& id) const {
  if (id.empty()) return nullptr;
  if (auto it = _rows_without_own_id.find(id); it != _rows_without_own_id.end()) {
    return it->second < all_certs_.size() ? &all_certs_[it->second] : nullptr;
  }
  for (const inventory::Record& cert : all_certs_) {
    if (cert.text(inventory::Record::Field::Thumbprint) == id) return &cert;
  }
  return nullptr;
}

std::string OblentaApp::_row_tip(const std::string& id) const {
  const inventory::Record* cert = _record_of_row(id);
  return cert ? _shadowed.tip(*cert) : std::string();
}

void OblentaApp::_set_status(const std::string& text, const std::string& style) {
  tcl().call({w_.status_label, "configure", "-text", text, "-style", style});
}

void OblentaApp::_refresh_access_choices() {
  _all_access_names.clear();
  if (accesses_.is_array()) {
    for (const Json& entry : accesses_) _all_access_names.push_back(text_of(entry, "name"));
  }
  // The drop-down offers the new names, narrowed by whatever text the box holds.
  _on_access_typed();
}

void OblentaApp::_refresh_access_combo() {
  _refresh_access_choices();
  if (_all_access_names.empty()) return;
  tcl().set_var(w_.access_var, _all_access_names.front());
  _on_access_selected();
}

void OblentaApp::_on_access_typed() {
  const std::string typed = base::trim(tcl().get_var(w_.access_var));
  std::vector<std::string> shown;
  const bool exact = std::find(_all_access_names.begin(), _all_access_names.end(), typed) !=
                     _all_access_names.end();
  if (!typed.empty() && !exact) {
    const std::string needle = base::search_fold(typed);
    for (const auto& name : _all_access_names) {
      if (base::search_fold(name).find(needle) != std::string::npos) shown.push_back(name);
    }
  }
  if (shown.empty()) shown = _all_access_names;
  tcl().call({w_.access_combo, "configure", "-values", tcl_list(shown)});
}

void OblentaApp::_on_access_selected() {
  const std::string chosen = tcl().get_var(w_.access_var);
  if (!accesses_.is_array()) return;
  for (const Json& entry : accesses_) {
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
        entry["name"].get<std::string>() == chosen) {
      tcl().set_var(w_.url_var, text_of(entry, "url"));
      _select_recent_certificate();
      return;
    }
  }
}

void OblentaApp::_manage_accesses() {
  AccessesDialog::open(shared_from_this());
}

void OblentaApp::set_accesses(Json accesses) {
  accesses_ = std::move(accesses);
  _refresh_access_combo();
}

std::function<activation::RulesState()> OblentaApp::rules_reader() const {
  return [registry = ctx_.registry, cfg = ctx_.cfg] {
    return activation::read_rules_state(*registry, cfg);
  };
}

activation::Services OblentaApp::services() const {
  activation::Services s;
  s.registry = ctx_.registry;
  s.processes = ctx_.processes;
  s.env = ctx_.env;
  s.policy_access = ctx_.policy_access;
  s.cfg = ctx_.cfg;
  s.redirect_page = ctx_.redirect_page;
  s.kill_timings = ctx_.kill_timings;
  return s;
}

void OblentaApp::_activate_and_open() {
  if (action_running_) return;
  const std::optional<inventory::Record> cert = _get_selected_cert();
  if (!cert) return;
  const std::string browser_name = tcl().get_var(w_.browser_var);
  const auto browser = std::find_if(BROWSERS_.begin(), BROWSERS_.end(),
                                    [&](const auto& b) { return b.first == browser_name; });
  if (browser == BROWSERS_.end()) {
    show_message(ctx_, path_, "error", "Error", kInstallABrowser);
    return;
  }
  const std::string address = base::trim(tcl().get_var(w_.url_var));
  if (address.empty()) {
    show_message(ctx_, path_, "info", "Oblenta", "Pega la URL de la web a la que quieres acceder.");
    return;
  }
  activation::Request request;
  try {
    request = activation::make_request(*cert, browser_name, browser->second, address, sites_);
  } catch (...) {
    _set_status("Error: " + failure_text(std::current_exception()), "StatusErr.TLabel");
    return;
  }
  // Asks first when the browsers would not present the certificate as the user expects; the
  // question is about this request, and "Continuar" submits this same request.
  const auto warning =
      autoselect::activation_warning(request.cert, all_certs_, inventory::read_clock());
  if (!warning) {
    _submit_activation(std::move(request));
    return;
  }
  // "Activar ese" submits the same request for the certificate the browsers present instead.
  _warning_dialog = open_activation_warning(
      ctx_, path_, *warning,
      [weak = weak(), request, presented = warning->presented](autoselect::WarningChoice choice) {
        if (auto self = weak.lock()) {
          self->_warning_dialog.clear();
          activation::Request chosen = request;
          if (choice == autoselect::WarningChoice::activate_presented && presented) {
            chosen.cert = *presented;
          }
          self->_submit_activation(std::move(chosen));
        }
      },
      [weak = weak()] {
        if (auto self = weak.lock()) {
          self->_warning_dialog.clear();
          self->_set_status("Activaci\u00F3n cancelada: no se ha cambiado nada.",
                            "StatusMuted.TLabel");
        }
      });
}

void OblentaApp::_on_close() {
  if (!action_running_) {
    tcl().call({"destroy", path_});
    return;
  }
  // The rules are never left half written: an action that has not begun writing stops before
  // it does, one that has finishes (or puts them back), and its result then closes the window.
  _close_when_done = true;
  if (cancel_) *cancel_ = true;
  _set_status("Cerrando cuando termine la acci\u00F3n en curso\u2026", "StatusMuted.TLabel");
}

bool OblentaApp::_closed_after_action() {
  if (!_close_when_done) return false;
  tcl().call({"destroy", path_});
  return true;
}

void OblentaApp::_begin_action() {
  action_running_ = true;
  cancel_ = std::make_shared<activation::CancelFlag>(false);
  tk::Interp& tk = tcl();
  held_buttons_.clear();
  for (const std::string& button : {w_.activate_btn, w_.deactivate_btn}) {
    // One disabled for another reason stays so.
    if (tk.call({button, "instate", "disabled"}) == "1") continue;
    tk.call({button, "state", "disabled"});
    held_buttons_.push_back(button);
  }
  cursor_before_ = tk.call({path_, "cget", "-cursor"});
  tk.call({path_, "configure", "-cursor", "watch"});
}

void OblentaApp::_end_action() {
  action_running_ = false;
  tk::Interp& tk = tcl();
  for (const auto& button : held_buttons_) {
    if (tk.exists(button)) tk.call({button, "state", "!disabled"});
  }
  held_buttons_.clear();
  if (tk.exists(path_)) tk.call({path_, "configure", "-cursor", cursor_before_});
}

namespace {

const char* style_of(activation::Tone tone) {
  switch (tone) {
    case activation::Tone::ok:
      return "StatusOk.TLabel";
    case activation::Tone::error:
      return "StatusErr.TLabel";
    case activation::Tone::progress:
      break;
  }
  return "StatusMuted.TLabel";
}

// The progress callback of a worker: each step's text lands on the window's status line.
activation::Progress progress_to(tk::Poster poster, std::weak_ptr<OblentaApp> window) {
  return [poster = std::move(poster), window = std::move(window)](const std::string& text) {
    poster.post([window, text] {
      if (auto self = window.lock()) self->_set_status(text, "StatusMuted.TLabel");
    });
  };
}

}  // namespace

void OblentaApp::_submit_activation(activation::Request request) {
  if (action_running_) return;
  _begin_action();
  start_worker(ctx_, [services = services(), request = std::move(request), poster = tcl().poster(),
                      window = weak(), cancel = cancel_] {
    activation::Result result =
        activation::activate(services, request, progress_to(poster, window), cancel.get());
    poster.post([window, request, result = std::move(result)] {
      if (auto self = window.lock()) self->_on_activation_result(request, result);
    });
  });
}

void OblentaApp::_on_activation_result(const activation::Request& request,
                                       const activation::Result& result) {
  _end_action();
  if (_closed_after_action()) return;
  if (result.outcome == activation::Result::Outcome::access_denied) {
    // Asked here, on the GUI thread; the worker has ended and waits for nothing.
    if (!ask_yes_no(ctx_, path_, "Oblenta", activation::kRepairQuestion)) {
      _set_status(result.text, "StatusErr.TLabel");
      return;
    }
    activation::Request again = request;
    again.repair_first = true;
    _submit_activation(std::move(again));
    return;
  }
  if (result.outcome != activation::Result::Outcome::done) {
    _show_result(result);
    return;
  }
  // The success text ends with what the browsers will do, when that is not what was chosen.
  activation::Result shown = result;
  shown.text += autoselect::after_activation_note(
      request.cert, all_certs_, inventory::read_clock(),
      result.rules ? result.rules->overridden_by : std::vector<std::string>());
  _show_result(shown);
  _on_activated(request);
}

void OblentaApp::_on_activated(const activation::Request& request) {
  _remember_access(request);
}

void OblentaApp::_show_result(const activation::Result& result) {
  if (result.tone == activation::Tone::error) note_failure(ctx_.log, "Acci\u00F3n", result.text);
  _set_status(result.text, style_of(result.tone));
  if (result.rules) _show_rules_state(*result.rules);
}

void OblentaApp::_deactivate() {
  if (action_running_) return;
  _submit_deactivation(false);
}

void OblentaApp::_submit_deactivation(bool repair_first) {
  _begin_action();
  start_worker(ctx_,
               [services = services(), repair_first, poster = tcl().poster(), window = weak()] {
                 activation::Result result =
                     activation::deactivate(services, repair_first, progress_to(poster, window));
                 poster.post([window, result = std::move(result)] {
                   if (auto self = window.lock()) self->_on_deactivation_result(result);
                 });
               });
}

void OblentaApp::_on_deactivation_result(const activation::Result& result) {
  _end_action();
  if (_closed_after_action()) return;
  if (result.outcome == activation::Result::Outcome::access_denied) {
    if (!ask_yes_no(ctx_, path_, "Oblenta", activation::kRepairQuestion)) {
      _set_status(result.text, "StatusErr.TLabel");
      return;
    }
    _submit_deactivation(true);
    return;
  }
  _show_result(result);
}

}  // namespace oblenta::ui
