#include "oblenta/ui/tooltip.h"

#include <memory>
#include <optional>

#include "oblenta/ui/theme.h"

namespace oblenta::ui {

namespace {

struct Tip {
  std::string widget;
  std::function<std::string(int x, int y)> text;  // at a spot of the widget
  int delay_ms = 0;
  std::optional<std::string> pending;  // the timer that shows the tip
  int x = 0, y = 0;                    // where the pointer rests, in the widget
};

void hide(tk::Interp& tcl, Tip& tip) {
  if (tip.pending) {
    tcl.after_cancel(*tip.pending);
    tip.pending.reset();
  }
  const std::string path = tooltip_path(tip.widget);
  if (tcl.exists(path)) tcl.call({"destroy", path});
}

void show(tk::Interp& tcl, Tip& tip, int x, int y) {
  tip.pending.reset();
  if (!tcl.exists(tip.widget)) return;
  const std::string text = tip.text(tip.x, tip.y);
  if (text.empty()) return;
  const std::string path = tooltip_path(tip.widget);
  if (tcl.exists(path)) tcl.call({"destroy", path});
  tcl.call({"toplevel", path, "-background", C.at("border"), "-borderwidth", "0"});
  tcl.call({"wm", "overrideredirect", path, "1"});
  tcl.call({"label", path + ".text", "-text", text, "-justify", "left", "-wraplength", "600",
            "-background", C.at("surface"), "-foreground", C.at("text"), "-font", "{Segoe UI} 9",
            "-padx", "8", "-pady", "4"});
  tcl.call({"pack", path + ".text", "-padx", "1", "-pady", "1"});
  tcl.call({"update", "idletasks"});
  // Below the pointer, kept on the screen.
  const int w = std::stoi(tcl.call({"winfo", "reqwidth", path}));
  const int h = std::stoi(tcl.call({"winfo", "reqheight", path}));
  const int sw = std::stoi(tcl.call({"winfo", "screenwidth", path}));
  const int sh = std::stoi(tcl.call({"winfo", "screenheight", path}));
  int left = x + 12;
  int top = y + 18;
  if (left + w > sw) left = sw - w;
  if (top + h > sh) top = y - h - 4;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  tcl.call({"wm", "geometry", path, "+" + std::to_string(left) + "+" + std::to_string(top)});
}

}  // namespace

std::string tooltip_path(const std::string& widget) {
  // A toplevel of its own beside the widget's window, named after the widget.
  std::string name = widget;
  // Dots separate levels in a Tk path, so ".main.ok" becomes ".tooltip_main_ok", a direct child of
  // the root.
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return ".tooltip" + name;
}

namespace {

void add_tip(tk::Interp& tcl, const std::string& widget,
             std::function<std::string(int x, int y)> text, int delay_ms, bool per_spot) {
  auto tip = std::make_shared<Tip>(Tip{widget, std::move(text), delay_ms, std::nullopt});
  const std::string enter = tcl.command_args([&tcl, tip](const std::vector<std::string>& args) {
    hide(tcl, *tip);
    if (args.size() < 4) return;
    const int x = std::stoi(args[0]);
    const int y = std::stoi(args[1]);
    tip->x = std::stoi(args[2]);
    tip->y = std::stoi(args[3]);
    tip->pending = tcl.after(tip->delay_ms, [&tcl, tip, x, y] { show(tcl, *tip, x, y); });
  });
  const std::string leave = tcl.command([&tcl, tip] { hide(tcl, *tip); });
  tcl.call({"bind", widget, "<Enter>", enter + " %X %Y %x %y"});
  // Each spot its own text: moving on starts the wait again.
  if (per_spot) tcl.call({"bind", widget, "<Motion>", "+" + enter + " %X %Y %x %y"});
  for (const char* event : {"<Leave>", "<ButtonPress>", "<Destroy>"}) {
    tcl.call({"bind", widget, event, "+" + leave});
  }
}

}  // namespace

void add_tooltip(tk::Interp& tcl, const std::string& widget, std::function<std::string()> text,
                 int delay_ms) {
  add_tip(
      tcl, widget, [text = std::move(text)](int, int) { return text(); }, delay_ms, false);
}

void add_spot_tooltip(tk::Interp& tcl, const std::string& widget,
                      std::function<std::string(int x, int y)> text, int delay_ms) {
  add_tip(tcl, widget, std::move(text), delay_ms, true);
}

}  // namespace oblenta::ui
