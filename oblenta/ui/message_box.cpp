/*
 * Both functions prefer a callback held in ctx and fall back to Tk's own box. The callbacks get no
 * parent; only the Tk box is tied to that window.
 */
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

bool ask_yes_no(AppContext& ctx, const std::string& parent, const std::string& title,
                const std::string& message) {
  if (ctx.ask_yes_no) return ctx.ask_yes_no(title, message);
  const std::string answer =
      ctx.tcl->call({"tk_messageBox", "-icon", "warning", "-type", "yesno", "-title", title,
                     "-message", message, "-parent", parent});
  // tk_messageBox returns the name of the pressed button, here "yes" or "no".
  return answer == "yes";
}

}  // namespace oblenta::ui
