/*
 * Shows the conversation of one support ticket and sends replies to it. open() creates the window,
 * builds the widgets and starts the first load; requests go through call_in_background, and their
 * results arrive in _on_detail_loaded and _on_reply_sent. A successful load ends in render(),
 * which writes the conversation anew within the bounds of ticket_fields.h. A sent reply is not
 * added locally but fetched with a fresh load, and the opener, if it still exists, reloads its
 * list. The later steps use the widget paths set in _build_ui, so that has to run before them.
 */
#include "oblenta/ui/ticket_detail_dialog.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/auth/client.h"
#include "base/text.h"
#include "oblenta/ui/ticket_fields.h"
#include "oblenta/ui/worker.h"

namespace oblenta::ui {

namespace {

const char* const kFont = "{Segoe UI} 10";

// 50 x U+2500 (box drawings light horizontal).
std::string rule() {
  std::string line;
  for (int i = 0; i < 50; ++i) line += "\u2500";
  return line;
}

// First character upper-cased, the rest lower-cased.
std::string capitalised(const std::string& text) {
  // U8_NEXT reads a first byte without testing the length, so empty text has to leave here.
  if (text.empty()) return text;
  const std::string valid = base::repair_utf8(text);
  int32_t i = 0;
  UChar32 first = 0;
  // Moves i past the first character, whatever its length in bytes, so substr(i) below is the
  // rest: "alta" gives 'a' and i = 1, then "A" + "lta".
  U8_NEXT(valid.data(), i, static_cast<int32_t>(valid.size()), first);
  char head[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(head, n, U8_MAX_LENGTH, u_toupper(first), error);
  // Set when the character cannot be written as UTF-8; the text then goes back without a change of
  // case.
  if (error) return valid;
  return std::string(head, static_cast<std::size_t>(n)) + base::to_lower(valid.substr(i));
}

}  // namespace

// The window and the first request are left to open(): weak_from_this() is empty until a
// shared_ptr owns the object, so _load_detail cannot run from here.
TicketDetailDialog::TicketDetailDialog(AppContext& ctx, const std::string& parent,
                                       const std::string& ticket_id,
                                       std::weak_ptr<TicketListOwner> opener)
    : DialogWindow(ctx, parent, "ticket_detail"),
      ticket_id_(ticket_id),
      opener_(std::move(opener)) {}

// The order matters: the widgets need the window, and the result of the load is written into
// title_label, so loading starts last.
std::shared_ptr<TicketDetailDialog> TicketDetailDialog::open(
    AppContext& ctx, const std::string& parent, const std::string& ticket_id,
    std::weak_ptr<TicketListOwner> opener) {
  auto dialog = std::make_shared<TicketDetailDialog>(ctx, parent, ticket_id, std::move(opener));
  dialog->create_window("Ticket #" + label_text(ticket_id), "580x480", 400, 350);
  dialog->_build_ui();
  dialog->finish_opening(dialog);
  dialog->_load_detail();
  return dialog;
}

void TicketDetailDialog::_build_ui() {
  auto& t = tcl_;
  title_label = path_ + ".title_label";
  t.call({"ttk::label", title_label, "-text", "Cargando...", "-style", "Title.TLabel"});
  t.call({"pack", title_label, "-anchor", "w", "-padx", "12", "-pady", "12 2"});
  info_label = path_ + ".info_label";
  t.call({"ttk::label", info_label, "-text", "", "-style", "Subtitle.TLabel"});
  t.call({"pack", info_label, "-anchor", "w", "-padx", "12", "-pady", "0 8"});

  // The rows under the conversation are packed from the bottom first, so at the minimum size it
  // is the conversation that shrinks and the reply box and "Enviar" stay visible.
  const std::string button_row = path_ + ".button_row";
  t.call({"ttk::frame", button_row});
  t.call({"pack", button_row, "-side", "bottom", "-fill", "x", "-padx", "12", "-pady", "0 12"});
  send_btn = button_row + ".send_btn";
  // The callback holds a bare this, so it must not run once the dialog object is gone.
  t.call({"ttk::button", send_btn, "-text", "Enviar", "-style", "Primary.TButton", "-command",
          command([this] { _send_reply(); })});
  t.call({"pack", send_btn, "-side", "right"});

  status_label = path_ + ".status_label";
  t.call({"ttk::label", status_label, "-text", "", "-style", "Status.TLabel"});
  t.call({"pack", status_label, "-side", "bottom", "-padx", "12"});

  const std::string reply_block = path_ + ".reply_block";
  t.call({"ttk::frame", reply_block});
  t.call({"pack", reply_block, "-side", "bottom", "-fill", "x", "-padx", "12", "-pady", "8 4"});
  const std::string reply_label = reply_block + ".reply_label";
  t.call({"ttk::label", reply_label, "-text", "Responder:", "-style", "Section.TLabel"});
  t.call({"pack", reply_label, "-anchor", "w"});
  reply_text = reply_block + ".reply_text";
  t.call({"text", reply_text, "-wrap", "word", "-height", "3", "-font", kFont});
  t.call({"pack", reply_text, "-fill", "x", "-pady", "4 0"});

  const std::string view = path_ + ".conversation";
  t.call({"ttk::frame", view});
  t.call({"pack", view, "-fill", "both", "-expand", "1", "-padx", "12"});
  conversation_text = view + ".conversation_text";
  // Both paths are set before either widget is made, because the options of each name the other.
  // Tk evaluates these commands later, not at creation.
  conversation_scroll = view + ".conversation_scroll";
  t.call({"text", conversation_text, "-wrap", "word", "-font", kFont, "-background", "#f8fafc",
          "-relief", "flat", "-highlightthickness", "0", "-state", "disabled", "-yscrollcommand",
          conversation_scroll + " set"});
  t.call({"ttk::scrollbar", conversation_scroll, "-orient", "vertical", "-command",
          conversation_text + " yview"});
  // Packed before the text, so that in a narrow window the text gives way and the scrollbar stays.
  t.call({"pack", conversation_scroll, "-side", "right", "-fill", "y"});
  t.call({"pack", conversation_text, "-side", "left", "-fill", "both", "-expand", "1"});

  // render() refers to these tags by name with each insert; a name changed in one place only would
  // lose its look.
  t.call({conversation_text, "tag", "configure", "admin_name", "-foreground", "#2563eb", "-font",
          "{Segoe UI} 9 bold"});
  t.call({conversation_text, "tag", "configure", "user_name", "-foreground", "#16a34a", "-font",
          "{Segoe UI} 9 bold"});
  t.call({conversation_text, "tag", "configure", "timestamp", "-foreground", "#94a3b8", "-font",
          "{Segoe UI} 8"});
  t.call({conversation_text, "tag", "configure", "body", "-font", kFont});
  t.call({conversation_text, "tag", "configure", "separator", "-foreground", "#e2e8f0"});
  t.call({conversation_text, "tag", "configure", "note", "-foreground", "#64748b", "-font",
          "{Segoe UI} 9 italic"});
}

// Used for the first load and again after each sent reply. The work captures values of its own and
// never touches the dialog. The dialog goes along as a weak pointer, so a running request does not
// keep it alive, and the handler receives it as d.
void TicketDetailDialog::_load_detail() {
  call_in_background<TicketDetailDialog>(
      ctx_, weak_from_this(),
      [settings = ctx_.client, endpoint = "tickets/" + auth::path_segment(ticket_id_)] {
        return auth::_get_authenticated(settings, endpoint);
      },
      [](TicketDetailDialog& d, const CallResult& r) { d._on_detail_loaded(r.body, r.error); });
}

void TicketDetailDialog::_on_detail_loaded(const Json& data,
                                           const std::optional<std::string>& error) {
  // Only the title changes: after a failed reload the conversation already shown stays.
  if (error) {
    tcl_.call({title_label, "configure", "-text", "Error: " + *error});
    return;
  }
  if (!data.is_object()) {
    tcl_.call({title_label, "configure", "-text", "Error: Respuesta del servidor no válida."});
    return;
  }
  render(data);
}

// Shows the whole ticket from scratch, so it can run any number of times: the description first,
// as the user's opening entry, then a rule and the newest messages.
void TicketDetailDialog::render(const Json& data) {
  auto& t = tcl_;
  // A ticket without a subject is still titled, by its number.
  const auto subject = data.find("subject");
  // Tested with is_string instead of read through member_text, so a numeric subject also falls
  // back to the ticket number.
  t.call({title_label, "configure", "-text",
          label_text(subject != data.end() && subject->is_string() ? subject->get<std::string>()
                                                                   : "Ticket #" + ticket_id_)});
  // An unknown status is shown as received. The priority only gets a capital: "alta" becomes
  // "Alta". A missing member leaves its place empty.
  t.call({info_label, "configure", "-text",
          "Estado: " + label_text(status_label_of(member_text(data, "status"))) +
              " | Prioridad: " + label_text(capitalised(member_text(data, "priority")))});

  const std::string& v = conversation_text;
  // An entry's text, cut to its bound with a note, then `tail`.
  const auto insert_entry = [&](const std::string& text, const char* tail) {
    t.call({v, "insert", "end", std::string(utf8_head(text, kMaxEntryBytes)), "body"});
    // For a text of 100000 bytes, at most the first 65536 go in, followed by a note that says 64
    // KB of 98 KB.
    if (text.size() > kMaxEntryBytes) {
      t.call({v, "insert", "end", "\n" + cut_entry_note(text.size()), "note"});
    }
    t.call({v, "insert", "end", tail, "body"});
  };
  // A disabled text widget ignores insert and delete from code too, so it is opened for the
  // rewrite and closed again after the last insert.
  t.call({v, "configure", "-state", "normal"});
  t.call({v, "delete", "1.0", "end"});
  t.call({v, "insert", "end", "Tú ", "user_name"});
  t.call({v, "insert", "end", "  " + shown_time(data) + "\n", "timestamp"});
  insert_entry(member_text(data, "description"), "\n");
  t.call({v, "insert", "end", "\n" + rule() + "\n\n", "separator"});
  // messages absent or not a list: no later entries; an element that is no object is skipped.
  std::vector<const Json*> entries;
  // entries points into data, which outlives this call, so the messages are not copied.
  const auto messages = data.find("messages");
  if (messages != data.end() && messages->is_array()) {
    for (const auto& m : *messages) {
      if (m.is_object()) entries.push_back(&m);
    }
  }
  // The newest messages within the bounds, where the view opens; always the newest one.
  std::size_t first = entries.size();
  std::size_t shown_bytes = 0;
  // Walks back from the newest message. With five messages of 100 KB, each counts as 64 KB; four
  // make exactly 256 KB and still fit, the fifth stops the loop, and first ends at 1.
  while (first > 0 && entries.size() - first < kMaxConversationMessages) {
    // Counted as shown, after the cut, so one huge message uses up no more than kMaxEntryBytes.
    const std::size_t bytes =
        std::min(member_text(*entries[first - 1], "body").size(), kMaxEntryBytes);
    // first equals entries.size() only for the newest message, which is therefore taken whatever
    // its size.
    if (first < entries.size() && shown_bytes + bytes > kMaxConversationBytes) break;
    shown_bytes += bytes;
    --first;
  }
  // first is the index of the oldest message shown and so also the number of those left out.
  if (first > 0) t.call({v, "insert", "end", omitted_messages_note(first) + "\n\n", "note"});
  for (std::size_t i = first; i < entries.size(); ++i) {
    const Json& m = *entries[i];
    const auto admin = m.find("is_admin");
    // Only a JSON true marks a support message; with the member absent, null or a number, the
    // entry is shown as the user's.
    const bool is_admin = admin != m.end() && admin->is_boolean() && admin->get<bool>();
    if (is_admin) {
      t.call({v, "insert", "end", "Soporte ", "admin_name"});
    } else {
      t.call({v, "insert", "end", "Tú ", "user_name"});
    }
    t.call({v, "insert", "end", "  " + shown_time(m) + "\n", "timestamp"});
    insert_entry(member_text(m, "body"), "\n\n");
  }
  t.call({v, "configure", "-state", "disabled"});
  // Scrolls down to the newest message.
  t.call({v, "see", "end"});
}

void TicketDetailDialog::_send_reply() {
  // "end-1c" leaves out the line break that Tk keeps at the end of a text widget. A reply of
  // blanks alone trims to nothing and is not sent.
  const std::string body = base::trim(tcl_.call({reply_text, "get", "1.0", "end-1c"}));
  if (body.empty()) return;
  tcl_.call({status_label, "configure", "-text", "Enviando...", "-style", "StatusMuted.TLabel"});
  // Draws the "Enviando..." label now instead of at the next idle moment.
  tcl_.update_idletasks();
  Json payload = Json::object();
  payload["body"] = body;
  call_in_background<TicketDetailDialog>(
      ctx_, weak_from_this(),
      [settings = ctx_.client, endpoint = "tickets/" + auth::path_segment(ticket_id_) + "/messages",
       payload = std::move(payload)] {
        // Of the result, the handler below passes on only the error; the new message itself comes
        // with the reload.
        return auth::_post_authenticated(settings, endpoint, payload);
      },
      [](TicketDetailDialog& d, const CallResult& r) { d._on_reply_sent(r.error); });
}

void TicketDetailDialog::_on_reply_sent(const std::optional<std::string>& error) {
  if (error) {
    tcl_.call(
        {status_label, "configure", "-text", "Error: " + *error, "-style", "StatusErr.TLabel"});
    // The typed reply stays in its box, so the user can send it again.
    return;
  }
  tcl_.call({status_label, "configure", "-text", ""});
  tcl_.call({reply_text, "delete", "1.0", "end"});
  _load_detail();
  // The opener may have closed in the meantime or never been given; then there is no list to
  // reload. The locked pointer keeps it alive during the call.
  if (const auto owner = opener_.lock()) owner->_load_tickets();
}

}  // namespace oblenta::ui
