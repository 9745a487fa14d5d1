#include "oblenta/ui/oblenta_app.h"

#include <algorithm>
#include <future>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "oblenta/autoselect/rules.h"
#include "oblenta/autoselect/site_pattern.h"
#include "oblenta/default_lists.h"
#include "oblenta/inventory/display.h"
#include "oblenta/lists.h"
#include "oblenta/ui/accesses_dialog.h"
#include "oblenta/ui/browser_warnings.h"
#include "oblenta/ui/elide.h"
#include "oblenta/ui/message_box.h"
#include "oblenta/ui/tcl_list.h"
#include "oblenta/ui/theme.h"
#include "oblenta/ui/tooltip.h"
#include "oblenta/ui/worker.h"
#include "platform/policy_access.h"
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
  const char* fixed_values[3] = {};
};
const Column kColumns[] = {
    {"nombre", "Nombre", 190, 120},
    {"dni", "DNI", 105, 80, {"00000000W", "X0000000W"}},
    {"organizacion", "Organización", 260, 100},
    {"tipo", "Tipo", 105, 70, {"Representación", "Personal"}},
    {"estado", "Estado", 85, 60, {"Por expirar", "Expirado", "Válido"}},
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
  for (const char* value : col.fixed_values) {
    if (value != nullptr) need = std::max(need, text_width(tk, cell_font, value) + 2 * 4 + 8);
  }
  return need;
}

// Disables buttons for a step that blocks the GUI thread. Clicks and key presses made meanwhile
// wait in the event queue and are handled once the step returns; the buttons come back only
// when the loop is idle, after those events, so they find the buttons disabled and do nothing
// instead of running the action again.
class ActionButtonsHeld {
 public:
  ActionButtonsHeld(tk::Interp& tcl, std::vector<std::string> buttons) : tcl_(tcl) {
    for (auto& button : buttons) {
      // One disabled for another reason stays so.
      if (tcl_.call({button, "instate", "disabled"}) == "1") continue;
      tcl_.call({button, "state", "disabled"});
      held_.push_back(std::move(button));
    }
  }
  ~ActionButtonsHeld() {
    try {
      tcl_.after_idle([&tcl = tcl_, held = std::move(held_)] {
        for (const auto& button : held) {
          if (tcl.exists(button)) tcl.call({button, "state", "!disabled"});
        }
      });
    } catch (...) {
      // The interpreter is on its way down.
    }
  }
  ActionButtonsHeld(const ActionButtonsHeld&) = delete;
  ActionButtonsHeld& operator=(const ActionButtonsHeld&) = delete;

 private:
  tk::Interp& tcl_;
  std::vector<std::string> held_;
};

}  // namespace

OblentaApp::OblentaApp(AppContext& ctx, std::string path) : ctx_(ctx), path_(std::move(path)) {}

std::shared_ptr<OblentaApp> OblentaApp::create(AppContext& ctx, const std::string& path) {
  std::shared_ptr<OblentaApp> app(new OblentaApp(ctx, path));
  app->_construct();
  return app;
}

OblentaApp::~OblentaApp() {
  try {
    if (_search_after_id) tcl().after_cancel(*_search_after_id);
    if (path_ != "." && tcl().exists(path_)) tcl().call({"destroy", path_});
  } catch (...) {
    // The interpreter may already be on its way down.
  }
}

std::string OblentaApp::child(const std::string& name) const {
  return path_ == "." ? "." + name : path_ + "." + name;
}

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
    sites = lists::load_sites(ctx_.cfg, sites_copy);
  } catch (const std::exception&) {
    sites = lists::DEFAULT_SITES();
    _startup_error = failure_text(std::current_exception());
  }
  try {
    accesses = lists::load_accesses(ctx_.cfg, accesses_copy);
  } catch (const std::exception&) {
    accesses = lists::DEFAULT_ACCESSES();
    _startup_error = failure_text(std::current_exception());
  }
  // 5.
  // Under Wine, or with a browser missing, searching the path for it takes longer than building
  // the window's upper half (12 ms under Wine), so it runs meanwhile.
  _browser_search = std::async(std::launch::async,
                               [env = ctx_.env] { return browser::detect_browsers(*env); });
  // 6. Variables.
  search_var = tk.new_var("search_var", "");
  tipo_var = tk.new_var("tipo_var", "all");
  status_var = tk.new_var("status_var", "all");
  browser_var = tk.new_var("browser_var", "");  // the first browser found, once searched
  url_var = tk.new_var("url_var", "");
  // 7. Watches.
  const auto weak_self = weak();
  tk.trace_write(search_var, [weak_self] {
    if (auto self = weak_self.lock()) self->_on_search_changed();
  });
  for (const std::string& var : {tipo_var, status_var}) {
    tk.trace_write(var, [weak_self] {
      if (auto self = weak_self.lock()) self->_apply_filters();
    });
  }
  // 8. - 12.
  _build_ui();
  std::vector<std::filesystem::path> replaced;
  for (const auto* copy : {&sites_copy, &accesses_copy}) {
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
  support_btn = header + ".support_btn";
  tk.call({"ttk::button", support_btn, "-text", "Soporte", "-command",
           window_command(&OblentaApp::_open_support)});
  tk.call({"pack", support_btn, "-side", "right", "-padx", "0 6"});
  refresh_btn = header + ".refresh_btn";
  tk.call({"ttk::button", refresh_btn, "-text", "Actualizar (F5)", "-command",
           window_command(&OblentaApp::_load_certificates)});
  // Two white faces side by side read as one bar: a gap keeps them two buttons.
  tk.call({"pack", refresh_btn, "-side", "right", "-padx", "0 8"});
  _check_unread_tickets();

  // 2. The update bar's place; empty, so it takes no height.
  _update_container = child("_update_container");
  tk.call({"ttk::frame", _update_container});
  tk.call({"pack", _update_container, "-side", "top", "-fill", "x", "-padx", "16", "-pady", "0"});

  // 3. Search row.
  const std::string search = child("search");
  tk.call({"ttk::frame", search});
  tk.call({"pack", search, "-side", "top", "-fill", "x", "-padx", "16", "-pady", "0 6"});
  tk.call({"ttk::label", search + ".label", "-text", "Buscar:", "-style", "Search.TLabel"});
  tk.call({"pack", search + ".label", "-side", "left", "-padx", "0 8"});
  search_entry = search + ".search_entry";
  tk.call({"ttk::entry", search_entry, "-textvariable", search_var, "-font", "{Segoe UI} 12"});
  tk.call({"pack", search_entry, "-side", "left", "-fill", "x", "-expand", "1"});
  tk.call({"focus", search_entry});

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
  radio("tipo_all", "Todos", tipo_var, "all");
  radio("tipo_personal", "Personal", tipo_var, "Personal");
  radio("tipo_repres", "Repres.", tipo_var, "Representacion");
  tk.call({"ttk::separator", filters + ".sep", "-orient", "vertical"});
  tk.call({"pack", filters + ".sep", "-side", "left", "-fill", "y", "-padx", "12"});
  section("status_label", "Estado:");
  radio("status_all", "Todos", status_var, "all");
  radio("status_valido", "Válido", status_var, "valido");
  radio("status_expirado", "Expirado", status_var, "expirado");
  radio("status_por_expirar", "Por exp.", status_var, "por_expirar");

  // 5. Info bar.
  const std::string info = child("info");
  info_bar = info;
  tk.call({"ttk::frame", info});
  tk.call({"pack", info, "-side", "top", "-fill", "x", "-padx", "16", "-pady", "0 4"});
  counter_label = info + ".counter_label";
  tk.call({"ttk::label", counter_label, "-text", "", "-style", "Counter.TLabel"});
  tk.call({"pack", counter_label, "-side", "left"});
  active_label = info + ".active_label";
  tk.call({"ttk::label", active_label, "-text", "", "-style", "Active.TLabel"});
  tk.call({"pack", active_label, "-side", "right"});
  tk.call({"bind", info, "<Configure>", window_command(&OblentaApp::_fit_active_label)});
  add_tooltip(
      tk, active_label,
      [weak_self = weak()] {
        const auto self = weak_self.lock();
        if (!self) return std::string();
        const std::string shown = self->tcl().call({self->active_label, "cget", "-text"});
        return shown == self->_active_text ? std::string() : self->_active_text;
      },
      ctx_.tooltip_delay_ms);
  build_policy_label(*this, info);

  // 6. Loading message.
  loading_label = child("loading_label");
  tk.call({"ttk::label", loading_label, "-text", "Cargando certificados...", "-font",
           "{Segoe UI} 11", "-foreground", C.at("text2")});
  tk.call({"pack", loading_label, "-side", "top", "-pady", "40"});

  // 7. The list, placed by each completed load.
  _cert_tree_frame = child("_cert_tree_frame");
  tk.call({"ttk::frame", _cert_tree_frame});
  cert_tree = _cert_tree_frame + ".cert_tree";
  const std::string scroll = _cert_tree_frame + ".scroll";
  std::vector<std::string> ids;
  for (const auto& col : kColumns) ids.emplace_back(col.id);
  tk.call({"ttk::treeview", cert_tree, "-columns", tcl_list(ids), "-show", "headings",
           "-selectmode", "browse", "-yscrollcommand", scroll + " set"});
  const std::string heading_font = tk.call({"ttk::style", "lookup", "Treeview.Heading", "-font"});
  const std::string cell_font = tk.call({"ttk::style", "lookup", "Treeview", "-font"});
  for (const auto& col : kColumns) {
    tk.call({cert_tree, "heading", col.id, "-text", col.heading});
    // A narrow window shrinks the columns, but never below what their heading and their
    // fixed values need: "Representación", "Por expirar" and a date stay whole.
    const int minwidth = std::max(col.minwidth, column_need(tk, col, heading_font, cell_font));
    tk.call({cert_tree, "column", col.id, "-width", std::to_string(std::max(col.width, minwidth)),
             "-minwidth", std::to_string(minwidth)});
  }
  tk.call({cert_tree, "tag", "configure", "valido", "-foreground", C.at("green")});
  tk.call({cert_tree, "tag", "configure", "expirado", "-foreground", C.at("red")});
  tk.call({cert_tree, "tag", "configure", "por_expirar", "-foreground", C.at("amber")});
  tk.call({"ttk::scrollbar", scroll, "-orient", "vertical", "-command", cert_tree + " yview"});
  // The scroll bar first: packed after the list, a narrow window left it no room.
  tk.call({"pack", scroll, "-side", "right", "-fill", "y"});
  tk.call({"pack", cert_tree, "-side", "left", "-fill", "both", "-expand", "1"});

  // 8. Bottom area: access row, address row, status line.
  const std::string bottom = child("bottom");
  tk.call({"ttk::frame", bottom});
  tk.call({"pack", bottom, "-side", "bottom", "-fill", "x", "-padx", "16", "-pady", "0 16"});

  const std::string row1 = bottom + ".access_row";
  tk.call({"ttk::frame", row1});
  tk.call({"pack", row1, "-fill", "x", "-pady", "0 4"});
  tk.call({"ttk::label", row1 + ".label", "-text", "Acceso:", "-style", "Section.TLabel"});
  tk.call({"pack", row1 + ".label", "-side", "left", "-padx", "0 6"});
  access_var = tk.new_var("access_var", "");
  tk.trace_write(access_var, [weak_self = weak()] {
    if (auto self = weak_self.lock()) self->_on_access_typed();
  });
  access_combo = row1 + ".access_combo";
  tk.call({"ttk::combobox", access_combo, "-textvariable", access_var, "-font", "{Segoe UI} 10",
           "-height", "20"});
  tk.call({"pack", access_combo, "-side", "left", "-fill", "x", "-expand", "1", "-padx", "0 8"});
  tk.call({"bind", access_combo, "<<ComboboxSelected>>",
           window_command(&OblentaApp::_on_access_selected)});
  manage_btn = row1 + ".manage_btn";
  tk.call({"ttk::button", manage_btn, "-text", "Gestionar accesos", "-command",
           window_command(&OblentaApp::_manage_accesses)});
  tk.call({"pack", manage_btn, "-side", "left"});
  _refresh_access_combo();

  const std::string row2 = bottom + ".url_row";
  tk.call({"ttk::frame", row2});
  tk.call({"pack", row2, "-fill", "x", "-pady", "0 6"});
  tk.call({"ttk::label", row2 + ".url_label", "-text", "URL:", "-style", "Section.TLabel"});
  tk.call({"pack", row2 + ".url_label", "-side", "left", "-padx", "0 6"});
  url_entry = row2 + ".url_entry";
  // A small natural width: the entry takes the row's spare room, and at the narrowest window
  // the buttons after it keep theirs.
  tk.call({"ttk::entry", url_entry, "-textvariable", url_var, "-font", "{Segoe UI} 10", "-width",
           "10"});
  tk.call({"pack", url_entry, "-side", "left", "-fill", "x", "-expand", "1", "-padx", "0 8"});
  tk.call({"ttk::label", row2 + ".nav_label", "-text", "Nav:", "-style", "Section.TLabel"});
  tk.call({"pack", row2 + ".nav_label", "-side", "left", "-padx", "0 4"});
  browser_combo = row2 + ".browser_combo";
  std::vector<std::string> names;
  BROWSERS = _browser_search.get();
  if (!BROWSERS.empty()) tk.set_var(browser_var, BROWSERS.front().first);
  for (const auto& [name, exe] : BROWSERS) names.push_back(name);
  if (!names.empty()) {
    tk.call({"ttk::combobox", browser_combo, "-textvariable", browser_var, "-values",
             tcl_list(names), "-state", "readonly", "-width", "7"});
  } else {
    // Nothing to choose: the box says so, and browser_var stays empty.
    no_browser_var = tk.new_var("no_browser_var", kNoBrowserFound);
    // -width counts average characters ("0"); the text's own width is what has to fit.
    const int text = text_width(tk, "{Segoe UI} 10", kNoBrowserFound);
    const int zero = text_width(tk, "{Segoe UI} 10", "0");
    tk.call({"ttk::combobox", browser_combo, "-textvariable", no_browser_var, "-state", "disabled",
             "-width", std::to_string(text / std::max(1, zero) + 1)});
  }
  tk.call({"pack", browser_combo, "-side", "left", "-padx", "0 10"});
  activate_btn = row2 + ".activate_btn";
  tk.call({"ttk::button", activate_btn, "-text", "Activar y abrir", "-style", "Primary.TButton",
           "-command", window_command(&OblentaApp::_activate_and_open)});
  tk.call({"pack", activate_btn, "-side", "left", "-padx", "0 6"});
  deactivate_btn = row2 + ".deactivate_btn";
  tk.call({"ttk::button", deactivate_btn, "-text", "Desactivar", "-style", "Danger.TButton",
           "-command", window_command(&OblentaApp::_deactivate)});
  tk.call({"pack", deactivate_btn, "-side", "left"});

  status_label = bottom + ".status_label";
  tk.call(
      {"ttk::label", status_label, "-text", "", "-style", "Status.TLabel", "-wraplength", "950"});
  tk.call({"pack", status_label, "-fill", "x", "-pady", "4 0"});
  // Wrapped at 950 pixels, or at the label's own width in a narrower window.
  tk.call({"bind", status_label, "<Configure>",
           tk.command_args([&tk, label = status_label](const std::vector<std::string>& args) {
             if (args.empty() || !tk.exists(label)) return;
             const int width = std::stoi(args[0]);
             if (width > 1) {
               tk.call({label, "configure", "-wraplength", std::to_string(std::min(950, width))});
             }
           }) + " %w"});
}

void OblentaApp::_load_certificates() {
  tk::Interp& tk = tcl();
  // Forget first, so the label goes back to the end of the packing order, after the bottom area.
  tk.call({"pack", "forget", loading_label});
  tk.call({"pack", loading_label, "-side", "top", "-pady", "30"});
  tk.call({"pack", "forget", _cert_tree_frame});
  tk.call({counter_label, "configure", "-text", ""});
  if (_load_running) {
    _reload_asked = true;
    return;
  }
  _load_running = true;
  start_worker(ctx_, [window = weak(), tcl = &tk, load = ctx_.load_certificates] {
    _load_certs_thread(window, tcl, load);
  });
}

void OblentaApp::_load_certs_thread(std::weak_ptr<OblentaApp> window, tk::Interp* tcl,
                                    std::function<std::vector<inventory::Record>()> load) {
  std::vector<inventory::Record> certs;
  std::optional<std::string> error;
  try {
    if (!load) throw std::runtime_error("No hay almacén de certificados.");
    certs = load();
  } catch (...) {
    certs.clear();
    error = failure_text(std::current_exception());
  }
  tcl->post(
      [window = std::move(window), certs = std::move(certs), error = std::move(error)]() mutable {
        if (auto self = window.lock()) self->_on_certs_loaded(std::move(certs), error);
      });
}

void OblentaApp::_on_certs_loaded(std::vector<inventory::Record> certs,
                                  const std::optional<std::string>& error) {
  tk::Interp& tk = tcl();
  _load_running = false;
  if (_reload_asked) {
    // Asked for after this query began: the newest request's query decides what is shown.
    _reload_asked = false;
    _load_certificates();
    return;
  }
  tk.call({"pack", "forget", loading_label});
  tk.call(
      {"pack", _cert_tree_frame, "-fill", "both", "-expand", "1", "-padx", "10", "-pady", "0 4"});
  if (error) {
    show_message(ctx_, path_, "error", "Error",
                 "No se pudieron cargar los certificados:\n\n" + *error);
    return;
  }
  // The previous records go to a worker to be freed: with tens of thousands of them that costs
  // as much as reading them.
  auto previous =
      std::make_shared<std::pair<std::vector<inventory::Record>, std::shared_ptr<void>>>(
          std::move(all_certs), _rows.take_text());
  all_certs = std::move(certs);
  start_worker(ctx_, [previous = std::move(previous)]() mutable { previous.reset(); });
  _shared_filters = autoselect::SharedFilters(all_certs, inventory::read_clock());
  _apply_filters();
  _update_active_label();
}

void OblentaApp::_on_search_changed() {
  if (_search_after_id) tcl().after_cancel(*_search_after_id);
  _search_after_id = tcl().after(ctx_.search_debounce_ms, [weak_self = weak()] {
    if (auto self = weak_self.lock()) {
      self->_search_after_id.reset();
      self->_apply_filters();
    }
  });
}

void OblentaApp::_apply_filters() {
  tk::Interp& tk = tcl();
  const std::vector<std::string> terms =
      base::split_ws(base::to_lower(base::trim(tk.get_var(search_var))));
  const std::string tipo = tk.get_var(tipo_var);
  const std::string status = tk.get_var(status_var);

  std::vector<std::size_t> passing;  // indices into all_certs
  for (std::size_t i = 0; i < all_certs.size(); ++i) {
    if (tipo != "all" && all_certs[i].text(inventory::Record::Field::tipo) != tipo) continue;
    if (status != "all" && all_certs[i].text(inventory::Record::Field::status) != status) continue;
    if (!terms.empty()) {
      const std::string& hay = _rows.haystack(all_certs, i);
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
  tk.call({counter_label, "configure", "-text",
           std::to_string(passing.size()) + " de " + std::to_string(all_certs.size()) +
               " certificados"});
}

void OblentaApp::_populate_tree(const std::vector<std::size_t>& rows) {
  tk::Interp& tk = tcl();
  // Two commands clear the list and one per row fills it; every word is a Tcl value, and the
  // cells are the ones built at the first refill after the load, so Tk shares them.
  const tk::Obj tree(cert_tree), insert("insert"), root(""), end("end"), id_option("-id"),
      values_option("-values"), tags_option("-tags");
  {
    const tk::Obj children_word("children"), delete_word("delete");
    const tk::Obj children = tk.call_objs({tree.get(), children_word.get(), root.get()});
    tk.call_objs({tree.get(), delete_word.get(), children.get()});
  }
  _rows_without_own_id.clear();
  std::unordered_set<std::string_view> used;
  // Asked only when a row's cells are first made; the marks are counted once per load.
  const CertRows::NamePrefix name_prefix = [this](const inventory::Record& cert) {
    return _shared_filters.marked(cert) ? std::string(autoselect::kSharedFilterMark)
                                        : std::string();
  };
  for (const std::size_t i : rows) {
    const CertRows::Cells& c = _rows.cells(all_certs, i, name_prefix);
    // A thumbprint already used, also as an id the list generated, names no second row.
    if (!c.id.empty() && (!_rows.id_may_clash(all_certs, i) || used.insert(c.id).second)) {
      tk.call_objs({tree.get(), insert.get(), root.get(), end.get(), id_option.get(),
                    c.id_obj.get(), values_option.get(), c.values.get(), tags_option.get(),
                    c.tags.get()});
    } else {
      // No usable thumbprint: the list names the row itself.
      const std::string own =
          tk.call_objs({tree.get(), insert.get(), root.get(), end.get(), values_option.get(),
                        c.values.get(), tags_option.get(), c.tags.get()})
              .text();
      _rows_without_own_id[own] = all_certs[i];
      used.insert(_rows_without_own_id.find(own)->first);
    }
  }
}

void OblentaApp::_update_active_label() {
  show_browser_rules_state(*this);
}

void OblentaApp::_fit_active_label() {
  tk::Interp& tk = tcl();
  if (!tk.exists(active_label)) return;
  std::string shown = _active_text;
  const int bar = std::stoi(tk.call({"winfo", "width", info_bar}));
  // Before the window is first laid out its width is 1: the text waits whole for the layout.
  if (bar > 1 && !shown.empty()) {
    int taken = std::stoi(tk.call({"winfo", "reqwidth", counter_label}));
    if (!policy_label.empty() && tk.exists(policy_label) &&
        !tk.call({policy_label, "cget", "-text"}).empty()) {
      taken += std::stoi(tk.call({"winfo", "reqwidth", policy_label})) + kActiveLabelGap;
    }
    const std::string style = tk.call({active_label, "cget", "-style"});
    const std::string font =
        tk.call({"ttk::style", "lookup", style.empty() ? "Active.TLabel" : style, "-font"});
    shown = elide_to_width(tk, font, shown, std::max(0, bar - taken - kActiveLabelGap));
  }
  if (tk.call({active_label, "cget", "-text"}) != shown) {
    tk.call({active_label, "configure", "-text", shown});
  }
}

std::optional<inventory::Record> OblentaApp::_get_selected_cert() {
  const auto selection = tcl().call_list({cert_tree, "selection"});
  if (selection.empty()) {
    show_message(ctx_, path_, "info", "Oblenta", "Selecciona un certificado de la lista.");
    return std::nullopt;
  }
  const std::string& id = selection.front();
  if (auto it = _rows_without_own_id.find(id); it != _rows_without_own_id.end()) {
    return it->second;
  }
  for (const inventory::Record& cert : all_certs) {
    if (cert.text(inventory::Record::Field::Thumbprint) == id) return cert;
  }
  return std::nullopt;
}

void OblentaApp::_set_status(const std::string& text, const std::string& style) {
  tcl().call({status_label, "configure", "-text", text, "-style", style});
}

void OblentaApp::_refresh_access_combo() {
  _all_access_names.clear();
  if (accesses.is_array()) {
    for (const Json& entry : accesses) _all_access_names.push_back(text_of(entry, "name"));
  }
  tcl().call({access_combo, "configure", "-values", tcl_list(_all_access_names)});
  if (_all_access_names.empty()) return;
  tcl().set_var(access_var, _all_access_names.front());
  _on_access_selected();
}

void OblentaApp::_on_access_typed() {
  const std::string typed = base::trim(tcl().get_var(access_var));
  std::vector<std::string> shown;
  const bool exact = std::find(_all_access_names.begin(), _all_access_names.end(), typed) !=
                     _all_access_names.end();
  if (!typed.empty() && !exact) {
    const std::string needle = base::to_lower(typed);
    for (const auto& name : _all_access_names) {
      if (base::to_lower(name).find(needle) != std::string::npos) shown.push_back(name);
    }
  }
  if (shown.empty()) shown = _all_access_names;
  tcl().call({access_combo, "configure", "-values", tcl_list(shown)});
}

void OblentaApp::_on_access_selected() {
  const std::string chosen = tcl().get_var(access_var);
  if (!accesses.is_array()) return;
  for (const Json& entry : accesses) {
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string() &&
        entry["name"].get<std::string>() == chosen) {
      tcl().set_var(url_var, text_of(entry, "url"));
      return;
    }
  }
}

void OblentaApp::_manage_accesses() {
  AccessesDialog::open(shared_from_this());
}

void OblentaApp::_activate_and_open() {
  const std::optional<inventory::Record> cert = _get_selected_cert();
  if (!cert) return;
  const std::string browser_name = tcl().get_var(browser_var);
  const auto browser = std::find_if(BROWSERS.begin(), BROWSERS.end(),
                                    [&](const auto& b) { return b.first == browser_name; });
  if (browser == BROWSERS.end()) {
    show_message(ctx_, path_, "error", "Error", kInstallABrowser);
    return;
  }
  std::string address = base::trim(tcl().get_var(url_var));
  if (address.empty()) {
    show_message(ctx_, path_, "info", "Oblenta", "Pega la URL de la web a la que quieres acceder.");
    return;
  }
  address = autoselect::complete_address(address);
  if (_warn_before_activating(*cert)) return;
  try {
    const std::vector<std::string> patterns =
        autoselect::patterns_to_activate(sites, autoselect::site_pattern_for(address));
    std::string display = text_of(*cert, "organization");
    if (display.empty()) display = text_of(*cert, "display_name");

    _set_status("Cerrando " + browser_name + " y abriendo sesión limpia...", "StatusMuted.TLabel");
    const ActionButtonsHeld held(tcl(), {activate_btn, deactivate_btn});
    // The stop passes block this thread for seconds: get the text on the screen first.
    tcl().update_idletasks();

    browser::disable_startup_boost(*ctx_.registry);
    browser::kill_all_browser(*ctx_.processes, *ctx_.env, browser->second, ctx_.kill_timings);
    _with_policy_repair([&] {
      autoselect::activate_certificate(*ctx_.registry, ctx_.cfg, cert->to_json(), patterns);
    });
    browser::open_fresh(*ctx_.processes, ctx_.redirect_page, browser->second, address);

    _set_status("Certificado activado: " + display + " (" + text_of(*cert, "dni") +
                    ") \u2014 Abierto en " + browser_name + " InPrivate" +
                    autoselect::about_to_expire_note(*cert, inventory::read_clock()),
                "StatusOk.TLabel");
    _update_active_label();
  } catch (const std::exception& e) {
    _set_status("Error: " + failure_text(std::current_exception()), "StatusErr.TLabel");
  }
}

void OblentaApp::_with_policy_repair(const std::function<void()>& write) {
  try {
    write();
    return;
  } catch (const std::system_error& e) {
    if (!platform::is_access_denied(e) || ctx_.policy_access == nullptr) throw;
  }
  const bool repair = ask_yes_no(
      ctx_, path_, "Oblenta",
      "Windows no deja a Oblenta escribir las directivas de Chrome y Edge (acceso denegado).\n\n"
      "¿Reparar los permisos ahora? Windows pedirá una sola vez permiso de administrador; "
      "después Oblenta podrá escribirlas sin él.");
  if (!repair) {
    throw std::runtime_error(
        "Windows no deja escribir las directivas de Chrome y Edge (acceso denegado).");
  }
  _set_status("Reparando los permisos de las directivas...", "StatusMuted.TLabel");
  tcl().update_idletasks();
  ctx_.policy_access->repair();
  write();
}

void OblentaApp::_deactivate() {
  try {
    _with_policy_repair([&] { autoselect::clear_active(*ctx_.registry, ctx_.cfg); });
    _set_status("Certificado desactivado. El navegador volverá a mostrar el diálogo.",
                "StatusMuted.TLabel");
    _update_active_label();
  } catch (const std::exception& e) {
    _set_status("Error: " + failure_text(std::current_exception()), "StatusErr.TLabel");
  }
}

}  // namespace oblenta::ui
