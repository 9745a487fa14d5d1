#pragma once
// A small window with a text that appears while the pointer rests on a widget.
#include <functional>
#include <string>

#include "tk/interp.h"

namespace oblenta::ui {

// While the pointer rests on widget for delay_ms, shows text() under it; nothing when text()
// gives "". The tip goes when the pointer leaves, on a click, or when the widget goes.
void add_tooltip(tk::Interp& tcl, const std::string& widget, std::function<std::string()> text,
                 int delay_ms = 500);

// The same for a widget whose spots have texts of their own (a list's cells): text(x, y) is
// asked for the spot where the pointer rests, in the widget's coordinates, and moving on
// starts the wait again.
void add_spot_tooltip(tk::Interp& tcl, const std::string& widget,
                      std::function<std::string(int x, int y)> text, int delay_ms = 500);

// The path of widget's tip window while it is shown.
std::string tooltip_path(const std::string& widget);

}  // namespace oblenta::ui
