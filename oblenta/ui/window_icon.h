#pragma once
#include <string>

#include "tk/interp.h"

namespace oblenta::ui {

// The program's icon (64, 32 and 16 pixels) for window and every toplevel made after it, in
// place of Tk's feather in the title bar and the task bar.
void set_program_icon(tk::Interp& tcl, const std::string& window);

// The name of the icon's largest picture once set (a Tk photo image).
inline constexpr const char* kProgramIconImage = "oblenta_icon_64";

}  // namespace oblenta::ui
