#include "oblenta/ui/message_box.h"

namespace oblenta::ui {

void show_message(AppContext& ctx, const std::string& parent, const std::string& icon,
                  const std::string& title, const std::string& message) {
  if (ctx.show_message) {
    ctx.show_message(icon, title, message);
    return;
  }
  ctx.tcl->call({"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title, "-message",
                 message, "-parent", parent});
}

}  // namespace oblenta::ui
