#pragma once
// The main window from the keyboard alone: Ctrl+F (or a letter typed in the list) goes to
// "Buscar", Down from there into the list, the arrows, Home, End and the page keys move the
// selection, Enter on a row runs "Activar y abrir", Escape in "Buscar" clears it, Tab follows
// the window top to bottom and left to right, and Alt with the underlined letter presses
// "Activar y abrir", "Desactivar", "Gestionar accesos" and "Soporte".
#include <string>

#include "oblenta/ui/oblenta_app.h"
#include "tk/interp.h"

namespace oblenta::ui {

// Binds the keys on the built window (its toplevel path and widgets).
void bind_main_keys(tk::Interp& tcl, const std::string& window, const MainWidgets& w);

// How many rows the list shows at once (what PageUp and PageDown move by), at least 1.
int visible_rows(tk::Interp& tcl, const std::string& tree);

}  // namespace oblenta::ui
