#pragma once
#include <functional>
#include <string>

#include "tk/interp.h"

namespace oblenta::tk {

// Halves toward minus infinity, as window placement requires for negative differences.
int floor_half(int value);

// Moves window to the middle of the screen once its layout is done; only the position is set.
void center_on_screen(Interp& tcl, const std::string& window);

// Moves dialog so it is centred over parent: x = parent x + floor((parent w - dialog w) / 2),
// y likewise. Only the position is set.
void center_over(Interp& tcl, const std::string& dialog, const std::string& parent);

// Transient for parent, holding the input grab (taken as soon as the dialog can take it).
void make_modal(Interp& tcl, const std::string& dialog, const std::string& parent);

// The keys every modal dialog answers (make_modal sets them up): Enter presses the default
// button (marked "-default active", else the first Primary.TButton; a focused button presses
// itself, a text or a widget with its own Return binding keeps the key); the keyboard goes
// into the dialog (unless the dialog then puts it on one of its widgets), and back to opener
// (the focus before it) once it is gone.
void dialog_keys(Interp& tcl, const std::string& dialog, const std::string& opener);

// Escape anywhere in the dialog destroys it.
void close_on_escape(Interp& tcl, const std::string& dialog);

// Shows window (a toplevel) again when it was iconified or withdrawn, raises it and gives the
// keyboard focus to where it last was in it, or to the dialog holding the grab over it.
void bring_to_front(Interp& tcl, const std::string& window);

// Runs fn once, when window itself (not one of its children) is destroyed.
void on_destroy(Interp& tcl, const std::string& window, std::function<void()> fn);

}  // namespace oblenta::tk
