/*
 * Builds the bar that announces an update and later turns the same bar into a download display.
 * build_update_bar returns the outer frame's path, which show_download_label takes to clear the
 * contents and build new ones. Both put their widgets in a coloured inner frame from make_inner.
 * download_progress_text only formats a string and touches no widget, so the caller has to put its
 * result into the label.
 */
#include "oblenta/ui/update_bar.h"

#include <algorithm>
#include <cmath>

namespace oblenta::ui {

namespace {

const char* const kBarBackground = "#dbeafe";  // sel
const char* const kBarText = "#1e40af";        // sel_fg

// The classic frame that carries the bar's colour.
std::string make_inner(tk::Interp& tcl, const std::string& bar) {
  // The name is fixed, so an earlier inner frame in the same bar must be destroyed first; Tk
  // refuses a path that is already in use.
  const std::string inner = bar + ".inner";
  tcl.call({"frame", inner, "-background", kBarBackground, "-padx", "12", "-pady", "8"});
  tcl.call({"pack", inner, "-fill", "x"});
  return inner;
}

}  // namespace

std::string build_update_bar(tk::Interp& tcl, const std::string& container, const Json& update_info,
                             const std::string& update_command) {
  // Also a fixed name: a container can hold one such bar at a time, and a second build needs the
  // first one destroyed.
  const std::string bar = container + "._update_bar";
  tcl.call({"ttk::frame", bar});
  tcl.call({"pack", bar, "-fill", "x", "-pady", "4 0"});
  const std::string inner = make_inner(tcl, bar);

  const std::string version = inner + ".version_label";
  tcl.call({"label", version, "-text",
            "Nueva versión " + text_of(update_info, "app_version") + " disponible", "-font",
            "{Segoe UI} 10 bold", "-foreground", kBarText, "-background", kBarBackground});
  tcl.call({"pack", version, "-side", "left"});

  const std::string button = inner + ".update_btn";
  // Tk evaluates update_command as a Tcl script on each click, so it must be a valid command in
  // this interpreter.
  tcl.call(
      {"button",      button,        "-text",       "Actualizar", "-font",   "{Segoe UI} 9 bold",
       "-foreground", "#ffffff",     "-background", "#16a34a",    "-relief", "flat",
       "-padx",       "12",          "-pady",       "4",          "-cursor", "hand2",
       "-command",    update_command});
  // Packed before the change note because the packer hands out space in packing order: in a narrow
  // window a long note is squeezed before the button is.
  tcl.call({"pack", button, "-side", "right"});

  const std::string changelog = text_of(update_info, "changelog");
  if (!changelog.empty()) {
    const std::string note = inner + ".changelog_label";
    tcl.call({"label", note, "-text", "  \u2014  " + changelog, "-font", "{Segoe UI} 9",
              "-foreground", "#64748b", "-background", kBarBackground});
    tcl.call({"pack", note, "-side", "left", "-padx", "8 0"});
  }
  return bar;
}

std::string show_download_label(tk::Interp& tcl, const std::string& bar) {
  // Destroying a frame destroys its descendants too, so the labels and the button go with it and
  // the inner path is free for make_inner.
  for (const auto& child : tcl.call_list({"winfo", "children", bar})) {
    tcl.call({"destroy", child});
  }
  const std::string inner = make_inner(tcl, bar);
  const std::string label = inner + "._download_label";
  tcl.call({"label", label, "-text", "Descargando actualización...", "-font", "{Segoe UI} 10",
            "-foreground", kBarText, "-background", kBarBackground});
  tcl.call({"pack", label, "-side", "left"});
  return label;
}

std::string download_progress_text(std::uint64_t received, std::uint64_t total) {
  // A total of 0 would divide by zero, so it counts as 0 percent. Otherwise 2 of 3 gives 66.67,
  // which floor turns into 66, and 150 of 100 gives 150.
  const double percent =
      total == 0 ? 0.0 : static_cast<double>(received) / static_cast<double>(total) * 100.0;
  // Bounded only so the conversion stays defined for absurd sizes.
  const double whole = std::floor(std::min(percent, 1e18));
  return "Descargando actualización... " + std::to_string(static_cast<unsigned long long>(whole)) +
         "%";
}

}  // namespace oblenta::ui
