#pragma once
// A small window with a text that appears while the pointer rests on a widget.
#include <functional>
#include <string>

#include "tk/interp.h"

namespace oblenta::ui {

// While the pointer rests on widget for delay_ms, shows text() under it; nothing when text()
// gives "". The tip goes when the pointer leaves, on a click, or when the widget goes.
// With follow_pointer, every move over the widget starts the wait again, so that text() can
// depend on what lies under the pointer (a list's row).
void add_tooltip(tk::Interp& tcl, const std::string& widget, std::function<std::string()> text,
                 int delay_ms = 500, bool follow_pointer = false);

// The path of widget's tip window while it is shown.
std::string tooltip_path(const std::string& widget);

}  // namespace oblenta::ui
