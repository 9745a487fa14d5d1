#include "oblenta/ui/message_box.h"

namespace oblenta::ui {

namespace {

// Runs a message box and puts the keyboard back where it was: the system's box hands the focus
// back to no widget of ours.
std::string with_focus_back(tk::Interp& tcl, std::initializer_list<std::string_view> box) {
  const std::string before = tcl.call({"focus"});
  std::string answer = tcl.call(box);
  try {
    if (!before.empty() && tcl.exists(before)) tcl.call({"focus", "-force", before});
  } catch (const tk::TclError&) {
  }
  return answer;
}

}  // namespace

void show_message(AppContext& ctx, const std::string& parent, const std::string& icon,
                  const std::string& title, const std::string& message) {
  if (ctx.show_message) {
    ctx.show_message(icon, title, message);
    return;
  }
  with_focus_back(*ctx.tcl, {"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title,
                             "-message", message, "-parent", parent});
}

bool ask_yes_no(AppContext& ctx, const std::string& parent, const std::string& title,
                const std::string& message) {
  if (ctx.ask_yes_no) return ctx.ask_yes_no(title, message);
  const std::string answer =
      with_focus_back(*ctx.tcl, {"tk_messageBox", "-icon", "warning", "-type", "yesno", "-title",
                                 title, "-message", message, "-parent", parent});
  return answer == "yes";
}

}  // namespace oblenta::ui
