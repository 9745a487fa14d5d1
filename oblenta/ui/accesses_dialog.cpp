/*
 * Shows the saved accesses as rows of a modal window and lets the user add and remove them. The
 * rows are the working copy: adding and removing touch only the tree, and the file changes only in
 * _save, which merges the rows with what the file holds by then and hands the result to the
 * application. The dialog object is owned by its window through a destroy handler, while its
 * button and key commands hold weak references. Cancelling just destroys the window, and the edits
 * go with it.
 */
#include "oblenta/ui/accesses_dialog.h"

#include <exception>
#include <optional>
#include <vector>

#include "base/text.h"
#include "oblenta/autoselect/site_pattern.h"
#include "oblenta/list_file.h"
#include "oblenta/ui/message_box.h"
#include "oblenta/ui/oblenta_app.h"
#include "oblenta/ui/tcl_list.h"
#include "oblenta/ui/theme.h"
#include "oblenta/ui/widget_path.h"
#include "oblenta/ui/worker.h"
#include "tk/window.h"

namespace oblenta::ui {

AccessesDialog::AccessesDialog(const std::shared_ptr<OblentaApp>& app) : parent(app) {}

// Creation takes two steps because shared_from_this and weak_from_this, which _construct relies
// on, work only once a shared_ptr owns the object.
std::shared_ptr<AccessesDialog> AccessesDialog::open(const std::shared_ptr<OblentaApp>& app) {
  std::shared_ptr<AccessesDialog> dialog(new AccessesDialog(app));
  dialog->_construct(*app);
  return dialog;
}

// Wraps a member function as a Tcl command and returns the text that invokes it. The application
// pointer is used unchecked, since this runs only while the window is being built and the caller
// of open still holds the application.
std::string AccessesDialog::dialog_command(void (AccessesDialog::*fn)()) {
  auto app = parent.lock();
  return app->tcl().command([weak = weak_from_this(), fn] {
    // The locked pointer keeps the dialog alive for the whole call, even when _save destroys the
    // window and with it the window's own reference. A command that fires after the dialog is gone
    // does nothing.
    if (auto self = weak.lock()) ((*self).*fn)();
  });
}

void AccessesDialog::_construct(OblentaApp& app) {
  tk::Interp& tk = app.tcl();
  // The list as it was at opening fills the rows and is later the base of the merge in _save, so
  // it must not follow the edits.
  opened_with_ = app.accesses();
  path = new_child_path(tk, app.path(), "accesses_dialog");
  tk.call({"toplevel", path, "-background", C.at("bg")});
  tk.call({"wm", "title", path, "Gestionar accesos"});
  tk.call({"wm", "geometry", path, "580x420"});
  tk.call({"wm", "resizable", path, "0", "0"});
  tk::make_modal(tk, path, app.path());
  _build_ui();
  tk::center_over(tk, path, app.path());
  tk::close_on_escape(tk, path);
  // The keyboard goes to the dialog, as it would with a window manager's activation.
  tk.call({"focus", name_entry});
  // The window holds the dialog: it lives until the window is destroyed.
  tk::on_destroy(tk, path, [self = shared_from_this()] {});
}

void AccessesDialog::_build_ui() {
  auto app = parent.lock();
  tk::Interp& tk = app->tcl();

  tk.call({"ttk::label", path + ".caption", "-text", "Accesos guardados (nombre + URL):", "-font",
           "{Segoe UI} 9"});
  tk.call({"pack", path + ".caption", "-anchor", "w", "-padx", "12", "-pady", "12 4"});

  // The list is packed last so that it, not the rows below it, gives way when the fixed size
  // is short of its ten rows.
  const std::string list = path + ".list";
  tk.call({"ttk::frame", list});
  tree = list + ".tree";
  const std::string scroll = list + ".scroll";
  // "headings" hides the tree's own label column, leaving the two named ones. "browse" allows at
  // most one selected row, which is why _remove looks only at the first. The scroll bar is named
  // here before it exists; Tk stores the command as text and runs it later.
  tk.call({"ttk::treeview", tree, "-columns", "nombre url", "-show", "headings", "-selectmode",
           "browse", "-height", "10", "-yscrollcommand", scroll + " set"});
  tk.call({tree, "heading", "nombre", "-text", "Nombre"});
  tk.call({tree, "column", "nombre", "-width", "180", "-minwidth", "100"});
  tk.call({tree, "heading", "url", "-text", "URL"});
  tk.call({tree, "column", "url", "-width", "350", "-minwidth", "200"});
  tk.call({"ttk::scrollbar", scroll, "-orient", "vertical", "-command", tree + " yview"});
  tk.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", "1"});
  tk.call({"pack", scroll, "-side", "right", "-fill", "y"});
  if (opened_with_.is_array()) {
    for (const Json& entry : opened_with_) {
      // tcl_list keeps each text one element: a bare "Mi sede" would be split at the blank and
      // push the address out of its column.
      tk.call({tree, "insert", "", "end", "-values",
               tcl_list({text_of(entry, "name"), text_of(entry, "url")})});
    }
  }

  const std::string add_row = path + ".add_row";
  tk.call({"ttk::frame", add_row});
  tk.call({"ttk::label", add_row + ".name_label", "-text", "Nombre:"});
  tk.call({"grid", add_row + ".name_label", "-row", "0", "-column", "0", "-sticky", "w", "-padx",
           "0 4"});
  name_entry = add_row + ".name_entry";
  tk.call({"ttk::entry", name_entry, "-width", "25"});
  tk.call({"grid", name_entry, "-row", "0", "-column", "1", "-sticky", "ew", "-padx", "0 8"});
  // Return in the name field neither adds (the URL is still to come) nor saves.
  tk.call({"bind", name_entry, "<Return>", "break"});
  // The keypad's Enter is a separate key symbol in Tk, so each binding is made twice.
  tk.call({"bind", name_entry, "<KP_Enter>", "break"});
  tk.call({"ttk::label", add_row + ".url_label", "-text", "URL:"});
  tk.call({"grid", add_row + ".url_label", "-row", "0", "-column", "2", "-sticky", "w", "-padx",
           "0 4"});
  url_entry = add_row + ".url_entry";
  tk.call({"ttk::entry", url_entry, "-width", "35"});
  tk.call({"grid", url_entry, "-row", "0", "-column", "3", "-sticky", "ew"});
  // Spare width is shared 1 to 2 between the fields: of 30 extra pixels the name gets 10 and the
  // address 20.
  tk.call({"grid", "columnconfigure", add_row, "1", "-weight", "1"});
  tk.call({"grid", "columnconfigure", add_row, "3", "-weight", "2"});
  const std::string add = dialog_command(&AccessesDialog::_add);
  tk.call({"bind", url_entry, "<Return>", add});
  tk.call({"bind", url_entry, "<KP_Enter>", add});

  const std::string buttons = path + ".buttons";
  tk.call({"ttk::frame", buttons});
  add_btn = buttons + ".add_btn";
  tk.call({"ttk::button", add_btn, "-text", "Añadir", "-command",
           dialog_command(&AccessesDialog::_add)});
  tk.call({"pack", add_btn, "-side", "left", "-padx", "0 4"});
  remove_btn = buttons + ".remove_btn";
  tk.call({"ttk::button", remove_btn, "-text", "Eliminar seleccionado", "-command",
           dialog_command(&AccessesDialog::_remove)});
  tk.call({"pack", remove_btn, "-side", "left", "-padx", "0 4"});
  save_btn = buttons + ".save_btn";
  // Enter elsewhere in the dialog presses it.
  tk.call({"ttk::button", save_btn, "-text", "Guardar", "-default", "active", "-command",
           dialog_command(&AccessesDialog::_save)});
  tk.call({"pack", save_btn, "-side", "right", "-padx", "6 0"});
  cancel_btn = buttons + ".cancel_btn";
  // This command needs only the window's path, so it holds no reference to the dialog.
  tk.call({"ttk::button", cancel_btn, "-text", "Cancelar", "-command", tk.command([&tk, p = path] {
             if (tk.exists(p)) tk.call({"destroy", p});
           })});
  tk.call({"pack", cancel_btn, "-side", "right"});

  // The first row packed at the bottom takes the lowest place, so the buttons end up under the
  // entry row and the list gets what remains.
  tk.call({"pack", buttons, "-side", "bottom", "-fill", "x", "-padx", "12", "-pady", "4 12"});
  tk.call({"pack", add_row, "-side", "bottom", "-fill", "x", "-padx", "12", "-pady", "8 4"});
  tk.call({"pack", list, "-side", "top", "-fill", "both", "-expand", "1", "-padx", "12"});
}

// With either field blank nothing happens and the typed text stays. Otherwise the address is
// completed before it is inserted, so the row shows what _save will write.
void AccessesDialog::_add() {
  auto app = parent.lock();
  if (!app) return;
  tk::Interp& tk = app->tcl();
  const std::string name = base::trim(tk.call({name_entry, "get"}));
  std::string url = base::trim(tk.call({url_entry, "get"}));
  if (name.empty() || url.empty()) return;
  url = autoselect::complete_address(url);
  tk.call({tree, "insert", "", "end", "-values", tcl_list({name, url})});
  tk.call({name_entry, "delete", "0", "end"});
  tk.call({url_entry, "delete", "0", "end"});
  tk.call({"focus", name_entry});
}

void AccessesDialog::_remove() {
  auto app = parent.lock();
  if (!app) return;
  const auto selection = app->tcl().call_list({tree, "selection"});
  if (selection.empty()) return;
  app->tcl().call({tree, "delete", selection.front()});
}

void AccessesDialog::_save() {
  auto app = parent.lock();
  if (!app) return;
  tk::Interp& tk = app->tcl();
  Json edited = Json::array();
  // The children of the empty item are the top-level rows in display order, which becomes the
  // order in the file.
  for (const std::string& row : tk.call_list({tree, "children", ""})) {
    const auto values = tk.call_list({tree, "item", row, "-values"});
    Json entry = Json::object();
    // A row that yields fewer than two values gives empty texts instead of reading past the end.
    entry["name"] = values.size() > 0 ? values[0] : "";
    entry["url"] = values.size() > 1 ? values[1] : "";
    edited.push_back(std::move(entry));
  }
  // Entries that an update merged into the file while the dialog was open are kept.
  Json written;
  try {
    // Opened with A and B, the user removes B and adds C while the file gains D: the rows are A
    // and C, D is not in opened_with_ and is appended, and B is in it and stays removed, giving A,
    // C, D. A missing or invalid file counts as an empty array, so just the rows are written.
    lists::update_list_file(app->ctx().cfg.ACCESSES_FILE,
                            [&](const std::optional<Json>& current) -> std::optional<Json> {
                              written = lists::merge_dialog_edit(opened_with_, edited,
                                                                 current.value_or(Json::array()));
                              return written;
                            });
  } catch (const std::exception&) {
    // The window stays open with its rows, so the user can try again.
    show_message(
        app->ctx(), path, "error", "Error",
        "No se pudo guardar la lista de accesos:\n\n" + failure_text(std::current_exception()));
    return;
  }
  // Reached only after the file was written. The application gets the merged list, not the bare
  // rows, so its copy matches the file.
  app->carry_recents(written);
  app->set_accesses(written);
  if (tk.exists(path)) tk.call({"destroy", path});
}

}  // namespace oblenta::ui
