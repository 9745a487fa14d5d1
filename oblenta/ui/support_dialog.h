#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "oblenta/ui/app_context.h"
#include "oblenta/ui/dialog_window.h"
#include "oblenta/ui/ticket_detail_dialog.h"

namespace oblenta::ui {

// The support dialog: a new ticket on the first tab, the user's tickets on the second.
class SupportDialog : public DialogWindow,
                      public TicketListOwner,
                      public std::enable_shared_from_this<SupportDialog> {
 public:
  // Opens the dialog over parent (the main window) and returns at once; it starts loading the
  // ticket list.
  static std::shared_ptr<SupportDialog> open(AppContext& ctx, const std::string& parent);

  void _build_ui();
  void _send_ticket();
  void _on_ticket_sent(const std::optional<std::string>& error);
  void _load_tickets() override;
  void _on_tickets_loaded(const Json& tickets, const std::optional<std::string>& error);
  void _on_ticket_double_click();

  // The conversation opened last, while it is open.
  std::shared_ptr<TicketDetailDialog> last_detail() const { return detail_.lock(); }

  // Widget paths and the priority choice's variable.
  // The log's path, offered to attach to a ticket ("" when the program keeps no log).
  std::string log_entry, log_copy_btn;
  std::string notebook, new_tab, list_tab, subject_entry, priority_combo, priority_var,
      description_text, status_label, send_btn, tickets_tree, tickets_scroll, tickets_note;

  SupportDialog(AppContext& ctx, const std::string& parent);

 private:
  std::weak_ptr<TicketDetailDialog> detail_;
};

}  // namespace oblenta::ui
