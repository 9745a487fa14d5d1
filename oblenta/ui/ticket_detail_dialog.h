#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "oblenta/ui/app_context.h"
#include "oblenta/ui/dialog_window.h"

namespace oblenta::ui {

// What the conversation asks of the window that opened it once a reply went out: to reload its
// ticket list.
class TicketListOwner {
 public:
  virtual ~TicketListOwner() = default;
  virtual void _load_tickets() = 0;
};

// The conversation of one support ticket, with a reply box.
class TicketDetailDialog : public DialogWindow,
                           public std::enable_shared_from_this<TicketDetailDialog> {
 public:
  // Opens the dialog over parent and returns at once; it starts loading the ticket. opener may
  // be empty: then a sent reply reloads no list.
  static std::shared_ptr<TicketDetailDialog> open(AppContext& ctx, const std::string& parent,
                                                  const std::string& ticket_id,
                                                  std::weak_ptr<TicketListOwner> opener = {});

  const std::string& ticket_id() const { return ticket_id_; }

  void _build_ui();
  void _load_detail();
  void _on_detail_loaded(const Json& data, const std::optional<std::string>& error);
  void _send_reply();
  void _on_reply_sent(const std::optional<std::string>& error);

  // Widget paths.
  std::string title_label, info_label, conversation_text, conversation_scroll, reply_text,
      status_label, send_btn;

  TicketDetailDialog(AppContext& ctx, const std::string& parent, const std::string& ticket_id,
                     std::weak_ptr<TicketListOwner> opener);

 private:
  void render(const Json& data);

  const std::string ticket_id_;
  const std::weak_ptr<TicketListOwner> opener_;
};

}  // namespace oblenta::ui
