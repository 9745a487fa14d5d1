#include "oblenta/ui/support_dialog.h"

#include <set>
#include <utility>

#include "app/auth/client.h"
#include "base/text.h"
#include "oblenta/ui/tcl_list.h"
#include "oblenta/ui/ticket_fields.h"
#include "oblenta/ui/worker.h"

namespace oblenta::ui {

namespace {

// A Tcl font description: the braces keep the two-word family name together as one list element,
// with the size after it.
const char* const kFont = "{Segoe UI} 10";

}  // namespace

SupportDialog::SupportDialog(AppContext& ctx, const std::string& parent)
    : DialogWindow(ctx, parent, "support_dialog") {}

// The order matters: the widgets are built under the window's path, and _load_tickets comes last
// because its result is written to the tree and note made by _build_ui. The load also needs
// weak_from_this(), which works only once a shared_ptr owns the object, so it could not run from
// the constructor.
std::shared_ptr<SupportDialog> SupportDialog::open(AppContext& ctx, const std::string& parent) {
  auto dialog = std::make_shared<SupportDialog>(ctx, parent);
  dialog->create_window("Soporte Técnico \u2014 Oblenta", "680x520", 500, 400);
  dialog->_build_ui();
  dialog->finish_opening(dialog);
  dialog->_load_tickets();
  return dialog;
}

void SupportDialog::_build_ui() {
  auto& t = tcl_;
  notebook = path_ + ".notebook";
  t.call({"ttk::notebook", notebook});
  t.call({"pack", notebook, "-fill", "both", "-expand", "1", "-padx", "8", "-pady", "8"});

  // First tab. The rows below the description are packed from the bottom first, so the
  // description is what shrinks when the dialog is small.
  new_tab = notebook + ".new_tab";
  t.call({"ttk::frame", new_tab});
  t.call({notebook, "add", new_tab, "-text", "  Nuevo ticket  "});

  const std::string subject_label = new_tab + ".subject_label";
  t.call({"ttk::label", subject_label, "-text", "Asunto:", "-style", "Section.TLabel"});
  t.call({"pack", subject_label, "-anchor", "w", "-padx", "12", "-pady", "12 4"});
  subject_entry = new_tab + ".subject_entry";
  t.call({"ttk::entry", subject_entry, "-font", kFont});
  t.call({"pack", subject_entry, "-fill", "x", "-padx", "12"});

  const std::string priority_row = new_tab + ".priority_row";
  t.call({"ttk::frame", priority_row});
  t.call({"pack", priority_row, "-fill", "x", "-padx", "12", "-pady", "8 0"});
  const std::string priority_label = priority_row + ".priority_label";
  t.call({"ttk::label", priority_label, "-text", "Prioridad:", "-style", "Section.TLabel"});
  t.call({"pack", priority_label, "-side", "left", "-padx", "0 6"});
  priority_var = variable("support_priority", "Media");
  priority_combo = priority_row + ".priority_combo";
  t.call({"ttk::combobox", priority_combo, "-values", "Baja Media Alta", "-state", "readonly",
          "-width", "10", "-textvariable", priority_var});
  t.call({"pack", priority_combo, "-side", "left"});

  const std::string description_label = new_tab + ".description_label";
  t.call({"ttk::label", description_label, "-text", "Descripción:", "-style", "Section.TLabel"});
  t.call({"pack", description_label, "-anchor", "w", "-padx", "12", "-pady", "8 4"});

  // Below the send button: where the log is, to attach to the ticket.
  if (ctx_.log) {
    const std::string log_row = new_tab + ".log_row";
    t.call({"ttk::frame", log_row});
    t.call({"pack", log_row, "-side", "bottom", "-fill", "x", "-padx", "12", "-pady", "0 12"});
    t.call({"ttk::label", log_row + ".label", "-text",
            "Registro de errores (adj\u00FAntalo):", "-style", "StatusMuted.TLabel"});
    t.call({"pack", log_row + ".label", "-side", "left", "-padx", "0 6"});
    const std::string shown = base::path_to_utf8(ctx_.log->path());
    log_copy_btn = log_row + ".log_copy_btn";
    t.call({"ttk::button", log_copy_btn, "-text", "Copiar ruta", "-command", command([this, shown] {
              tcl_.call({"clipboard", "clear", "-displayof", path_});
              tcl_.call({"clipboard", "append", "-displayof", path_, "--", shown});
            })});
    t.call({"pack", log_copy_btn, "-side", "right"});
    log_entry = log_row + ".log_entry";
    t.call({"ttk::entry", log_entry, "-font", "{Segoe UI} 9"});
    t.call({log_entry, "insert", "0", shown});
    t.call({log_entry, "state", "readonly"});
    // The file's own name in sight: the folders before it are the ones that get cut.
    t.call({log_entry, "xview", "end"});
    t.call({"pack", log_entry, "-side", "left", "-fill", "x", "-expand", "1", "-padx", "0 6"});
  }

  const std::string button_row = new_tab + ".button_row";
  t.call({"ttk::frame", button_row});
  t.call({"pack", button_row, "-side", "bottom", "-fill", "x", "-padx", "12", "-pady", "4 12"});
  send_btn = button_row + ".send_btn";
  t.call({"ttk::button", send_btn, "-text", "Enviar ticket", "-style", "Primary.TButton",
          "-command", command([this] { _send_ticket(); })});
  t.call({"pack", send_btn, "-side", "right"});

  status_label = new_tab + ".status_label";
  t.call({"ttk::label", status_label, "-text", "", "-style", "Status.TLabel"});
  t.call({"pack", status_label, "-side", "bottom", "-padx", "12", "-pady", "4 0"});

  description_text = new_tab + ".description_text";
  t.call({"text", description_text, "-wrap", "word", "-height", "8", "-font", kFont});
  t.call({"pack", description_text, "-fill", "both", "-expand", "1", "-padx", "12"});

  // Second tab: the ticket list.
  list_tab = notebook + ".list_tab";
  t.call({"ttk::frame", list_tab});
  t.call({notebook, "add", list_tab, "-text", "  Mis tickets  "});
  tickets_tree = list_tab + ".tickets_tree";
  tickets_scroll = list_tab + ".tickets_scroll";
  t.call({"ttk::treeview", tickets_tree, "-columns", "id asunto prioridad estado fecha", "-show",
          "headings", "-selectmode", "browse", "-height", "12", "-yscrollcommand",
          tickets_scroll + " set"});
  struct Column {
    const char* id;
    const char* heading;
    const char* width;
    const char* min_width;
  };
  static const Column kColumns[] = {{"id", "#", "40", "30"},
                                    {"asunto", "Asunto", "250", "150"},
                                    {"prioridad", "Prioridad", "80", "60"},
                                    {"estado", "Estado", "90", "70"},
                                    {"fecha", "Fecha", "90", "70"}};
  for (const auto& c : kColumns) {
    t.call({tickets_tree, "heading", c.id, "-text", c.heading});
    t.call({tickets_tree, "column", c.id, "-width", c.width, "-minwidth", c.min_width});
  }
  // Packed below the list only when an answer held more tickets than it shows.
  tickets_note = list_tab + ".tickets_note";
  t.call({"ttk::label", tickets_note, "-text", "", "-style", "StatusMuted.TLabel"});
  t.call({"ttk::scrollbar", tickets_scroll, "-orient", "vertical", "-command",
          tickets_tree + " yview"});
  t.call({"pack", tickets_scroll, "-side", "right", "-fill", "y", "-padx", "0 12", "-pady", "12"});
  t.call({"pack", tickets_tree, "-side", "left", "-fill", "both", "-expand", "1", "-padx", "12 0",
          "-pady", "12"});
  t.call(
      {"bind", tickets_tree, "<Double-Button-1>", command([this] { _on_ticket_double_click(); })});
}

void SupportDialog::_send_ticket() {
  const std::string subject = base::trim(tcl_.call({subject_entry, "get"}));
  // Tk's text widget always ends with a newline of its own; "end-1c" leaves it out. After
  // trimming, a description of blanks alone counts as empty and is turned away below.
  const std::string description = base::trim(tcl_.call({description_text, "get", "1.0", "end-1c"}));
  if (subject.empty() || description.empty()) {
    tcl_.call({status_label, "configure", "-text", "Rellena el asunto y la descripción.", "-style",
               "StatusErr.TLabel"});
    return;
  }
  Json payload = Json::object();
  payload["subject"] = subject;
  payload["description"] = description;
  payload["priority"] = priority_wire(tcl_.get_var(priority_var));

  tcl_.call({status_label, "configure", "-text", "Enviando...", "-style", "StatusMuted.TLabel"});
  // Draws "Enviando..." now instead of at the next idle moment.
  tcl_.update_idletasks();

  // The worker holds its own copies of the settings and the payload, so it reads neither the
  // widgets nor ctx_ while the request runs.
  call_in_background<SupportDialog>(
      ctx_, weak_from_this(),
      [settings = ctx_.client, payload = std::move(payload)] {
        return auth::_post_authenticated(settings, "tickets", payload);
      },
      [](SupportDialog& d, const CallResult& r) { d._on_ticket_sent(r.error); });
}

// On an error the subject and description stay as typed, so the user can send them again. They are
// cleared only after success, and the list is then fetched anew to include the new ticket.
void SupportDialog::_on_ticket_sent(const std::optional<std::string>& error) {
  if (error) {
    tcl_.call(
        {status_label, "configure", "-text", "Error: " + *error, "-style", "StatusErr.TLabel"});
    return;
  }
  tcl_.call({status_label, "configure", "-text", "Ticket enviado correctamente.", "-style",
             "StatusOk.TLabel"});
  tcl_.call({subject_entry, "delete", "0", "end"});
  tcl_.call({description_text, "delete", "1.0", "end"});
  _load_tickets();
}

void SupportDialog::_load_tickets() {
  call_in_background<SupportDialog>(
      ctx_, weak_from_this(),
      [settings = ctx_.client] { return auth::_get_authenticated(settings, "tickets"); },
      [](SupportDialog& d, const CallResult& r) {
        // Both lvalues, so the answer is not copied on the GUI thread.
        static const Json kNone = Json::array();
        d._on_tickets_loaded(r.error ? kNone : r.body, r.error);
      });
}

void SupportDialog::_on_tickets_loaded(const Json& tickets,
                                       const std::optional<std::string>& error) {
  // The old rows and the note go before the answer is examined, so a failed load leaves an empty
  // list, not outdated rows. "children" returns one Tcl list, which "delete" takes as a single
  // argument; with no rows it deletes nothing.
  tcl_.call({tickets_tree, "delete", tcl_.call({tickets_tree, "children", ""})});
  tcl_.call({"pack", "forget", tickets_note});
  if (error || !tickets.is_array()) return;
  // An element without a usable id or subject, or repeating an id, gets no row; the others
  // are still shown, up to kMaxTicketRows.
  std::set<std::string> keys;
  bool cut = false;
  for (const auto& ticket : tickets) {
    if (!ticket.is_object()) continue;
    const std::string key = member_text(ticket, "id");
    const auto subject = ticket.find("subject");
    if (key.empty() || subject == ticket.end() || !subject->is_string()) continue;
    // keys holds one id per row shown, so its size is the row count. The test comes before the
    // insertion: an answer with exactly kMaxTicketRows usable tickets never gets here with a full
    // set, and no note appears.
    if (keys.size() == kMaxTicketRows) {
      cut = true;
      break;
    }
    if (!keys.insert(key).second) continue;
    // Built as a proper Tcl list, so a subject with spaces or braces stays in its own cell. The
    // row id below is the unaltered key, while the first cell shows it passed through label_text.
    const std::string values =
        tcl_list({label_text(key), label_text(subject->get<std::string>()),
                  label_text(priority_label_of(member_text(ticket, "priority"))),
                  label_text(status_label_of(member_text(ticket, "status"))), ticket_date(ticket)});
    try {
      tcl_.call({tickets_tree, "insert", "", "end", "-id", key, "-values", values});
    } catch (const tk::TclError&) {
      // An id the list cannot take as a row key: no row for it.
      keys.erase(key);
    }
  }
  if (cut) {
    tcl_.call({tickets_note, "configure", "-text",
               "Solo se muestran los primeros " + std::to_string(kMaxTicketRows) + " tickets."});
    // Put ahead of the scrollbar in the packing order, so the note takes a strip across the full
    // width at the bottom. Packed last, it would get only what the scrollbar and the expanding
    // tree had left.
    tcl_.call({"pack", tickets_note, "-side", "bottom", "-fill", "x", "-padx", "12", "-pady", "0 8",
               "-before", tickets_scroll});
  }
}

// The event is bound to the whole tree, so it also fires on a heading or blank space; with no row
// selected nothing opens. Browse mode allows one selected row at most, hence front().
void SupportDialog::_on_ticket_double_click() {
  const auto selection = tcl_.call_list({tickets_tree, "selection"});
  if (selection.empty()) return;
  detail_ = TicketDetailDialog::open(ctx_, path_, selection.front(), weak_from_this());
}

}  // namespace oblenta::ui
