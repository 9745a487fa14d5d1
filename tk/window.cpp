#include "tk/window.h"

#include <memory>
#include <vector>

namespace oblenta::tk {

namespace {

// Text that does not start with a number, or is out of range for int, gives 0. Trailing text is
// ignored, which size_of relies on.
int to_int(const std::string& s) {
  try {
    return std::stoi(s);
  } catch (...) {
    return 0;
  }
}

// The window's size once laid out; before it is mapped Tk may still report 1x1, then the
// requested geometry counts.
std::pair<int, int> size_of(Interp& tcl, const std::string& window) {
  int w = to_int(tcl.call({"winfo", "width", window}));
  int h = to_int(tcl.call({"winfo", "height", window}));
  if (w <= 1 || h <= 1) {
    // From "300x200+10+20" the part before the x gives 300. The rest, "200+10+20", gives 200
    // because std::stoi stops at the plus sign.
    const std::string geo = tcl.call({"wm", "geometry", window});
    const auto x = geo.find('x');
    if (x != std::string::npos) {
      w = to_int(geo.substr(0, x));
      h = to_int(geo.substr(x + 1));
    }
  }
  return {w, h};
}

// The button that Enter presses in dialog: the one marked "-default active", else the first in
// the accent style; "" when there is none. Widgets of other toplevels inside it do not count.
std::string default_button(Interp& tcl, const std::string& dialog) {
  std::vector<std::string> queue = {dialog};
  std::string primary;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    for (const std::string& child : tcl.call_list({"winfo", "children", queue[i]})) {
      if (tcl.call({"winfo", "toplevel", child}) != dialog) continue;
      if (tcl.call({"winfo", "class", child}) == "TButton") {
        if (tcl.call({child, "cget", "-default"}) == "active") return child;
        if (primary.empty() && tcl.call({child, "cget", "-style"}) == "Primary.TButton") {
          primary = child;
        }
      }
      queue.push_back(child);
    }
  }
  return primary;
}

// Enter in widget of dialog: a button presses itself, a text takes a new line, a widget with a
// Return binding of its own has done its part; anything else presses the default button.
void press_default(Interp& tcl, const std::string& dialog, const std::string& widget,
                   const std::string& sequence) {
  if (!tcl.exists(widget) || tcl.call({"winfo", "toplevel", widget}) != dialog) return;
  const std::string cls = tcl.call({"winfo", "class", widget});
  if (cls == "Text") return;
  if (widget != dialog && !tcl.call({"bind", widget, sequence}).empty()) return;
  std::string button = widget;
  if (cls != "TButton") button = default_button(tcl, dialog);
  if (button.empty() || tcl.call({button, "instate", "disabled"}) == "1") return;
  tcl.call({button, "invoke"});
}

std::string position(int x, int y) {
  // Tk reads "+-5" as -5 from the left edge.
  std::string geo = "+";
  geo += std::to_string(x);
  geo += '+';
  geo += std::to_string(y);
  return geo;
}

}  // namespace

// Plain division rounds toward zero, so negatives are handled apart: -5 gives -(6 / 2) = -3 and -4
// gives -(5 / 2) = -2.
int floor_half(int value) {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

void center_on_screen(Interp& tcl, const std::string& window) {
  tcl.update_idletasks();
  const auto [w, h] = size_of(tcl, window);
  const int sw = to_int(tcl.call({"winfo", "screenwidth", window}));
  const int sh = to_int(tcl.call({"winfo", "screenheight", window}));
  tcl.call({"wm", "geometry", window, position(floor_half(sw - w), floor_half(sh - h))});
}

void center_over(Interp& tcl, const std::string& dialog, const std::string& parent) {
  tcl.update_idletasks();
  const auto [dw, dh] = size_of(tcl, dialog);
  const auto [pw, ph] = size_of(tcl, parent);
  const int px = to_int(tcl.call({"winfo", "x", parent}));
  const int py = to_int(tcl.call({"winfo", "y", parent}));
  // With a parent at x 100 and 300 wide, a dialog 405 wide lands at 100 + floor_half(-105) = 100 -
  // 53 = 47.
  tcl.call(
      {"wm", "geometry", dialog, position(px + floor_half(pw - dw), py + floor_half(ph - dh))});
}

void make_modal(Interp& tcl, const std::string& dialog, const std::string& parent) {
  // Where the keyboard was: it goes back there once the dialog is gone.
  const std::string opener = tcl.call({"focus"});
  tcl.call({"wm", "transient", dialog, parent});
  dialog_keys(tcl, dialog, opener);
  try {
    tcl.call({"grab", "set", dialog});
  } catch (const TclError&) {
    // Not viewable yet: take the grab when it is mapped.
    auto cmd = std::make_shared<std::string>();
    *cmd = tcl.command_args([&tcl, dialog, cmd](const std::vector<std::string>& args) {
      if (args.empty() || args.front() != dialog) return;
      tcl.call({"bind", dialog, "<Map>", ""});
      try {
        tcl.call({"grab", "set", dialog});
      } catch (const TclError&) {
      }
      tcl.delete_command(*cmd);
    });
    std::string script = "+";
    script += *cmd;
    script += " %W";
    tcl.call({"bind", dialog, "<Map>", script});
    const std::string name = *cmd;
    on_destroy(tcl, dialog, [&tcl, name] { tcl.delete_command(name); });
  }
}

void dialog_keys(Interp& tcl, const std::string& dialog, const std::string& opener) {
  const std::string enter = tcl.command_args([&tcl, dialog](const std::vector<std::string>& a) {
    if (a.size() == 2) press_default(tcl, dialog, a[0], a[1]);
  });
  tcl.call({"bind", dialog, "<Return>", enter + " %W <Return>"});
  tcl.call({"bind", dialog, "<KP_Enter>", enter + " %W <KP_Enter>"});
  on_destroy(tcl, dialog, [&tcl, enter] { tcl.delete_command(enter); });
  // The keyboard goes into the dialog; a focus the dialog asks for once built replaces this.
  tcl.call({"focus", dialog});
  on_destroy(tcl, dialog, [&tcl, opener] {
    if (opener.empty()) return;
    // After the dialog's own closing work, which may hand the grab back to the dialog under it.
    tcl.after(0, [&tcl, opener] {
      try {
        if (!tcl.exists(opener) || tcl.call({"winfo", "viewable", opener}) != "1") return;
        const std::string grab = tcl.call({"grab", "current"});
        if (!grab.empty() && tcl.call({"winfo", "toplevel", opener}) != grab) return;
        tcl.call({"focus", "-force", opener});
      } catch (const TclError&) {
      }
    });
  });
}

void close_on_escape(Interp& tcl, const std::string& dialog) {
  const std::string cmd = tcl.command([&tcl, dialog] {
    if (tcl.exists(dialog)) tcl.call({"destroy", dialog});
  });
  tcl.call({"bind", dialog, "<Escape>", cmd});
  on_destroy(tcl, dialog, [&tcl, cmd] { tcl.delete_command(cmd); });
}

void bring_to_front(Interp& tcl, const std::string& window) {
  if (!tcl.exists(window)) return;
  // Always: a window minimised from outside (the task bar) may not have told Tk yet, whose
  // "wm state" then still reads "normal"; on a shown window it only raises it.
  tcl.call({"wm", "deiconify", window});
  tcl.call({"raise", window});
  std::string target = window;
  const std::string grab = tcl.call({"grab", "current"});
  if (!grab.empty() && grab != window && tcl.exists(grab)) {
    tcl.call({"raise", grab});
    target = grab;
  }
  std::string focus = tcl.call({"focus", "-lastfor", target});
  if (focus.empty() || !tcl.exists(focus)) focus = target;
  tcl.call({"focus", "-force", focus});
}

void on_destroy(Interp& tcl, const std::string& window, std::function<void()> fn) {
  auto name = std::make_shared<std::string>();
  *name = tcl.command_args(
      [&tcl, window, name, fn = std::move(fn)](const std::vector<std::string>& args) {
        if (args.empty() || args.front() != window) return;
        // Deleting the command can destroy this closure along with its captures, so the function
        // and the name are copied to locals first.
        auto keep = fn;
        const std::string self = *name;
        keep();
        tcl.delete_command(self);
      });
  // Our own generated command name and %W only: no outside text in the script.
  std::string script = "+";
  script += *name;
  script += " %W";
  tcl.call({"bind", window, "<Destroy>", script});
}

}  // namespace oblenta::tk
