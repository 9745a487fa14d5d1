#pragma once
// The widgets of the update bar below the main window's header.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "tk/interp.h"

namespace oblenta::ui {

// Builds the announced bar into container: the new version, the change note when there is one,
// and the "Actualizar" button running update_command. Returns the bar's outer frame.
std::string build_update_bar(tk::Interp& tcl, const std::string& container, const Json& update_info,
                             const std::string& update_command);

// Replaces everything in the bar with the one download label, button included. Returns the
// label's path.
std::string show_download_label(tk::Interp& tcl, const std::string& bar);

// "Descargando actualización... {p}%", p the integer part of received / total * 100 computed
// in double (0 when total is 0); not capped at 100.
std::string download_progress_text(std::uint64_t received, std::uint64_t total);

}  // namespace oblenta::ui
