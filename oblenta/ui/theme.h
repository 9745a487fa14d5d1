#pragma once
#include <map>
#include <string>

#include "tk/interp.h"

namespace oblenta::ui {

// The palette: colour name to "#rrggbb". Read it with C.at("primary").
inline const std::map<std::string, std::string, std::less<>> C = {
    {"bg", "#f0f2f5"},   {"surface", "#ffffff"}, {"primary", "#2563eb"}, {"primary_h", "#1d4ed8"},
    {"text", "#1e293b"}, {"text2", "#64748b"},   {"border", "#e2e8f0"},  {"green", "#16a34a"},
    {"red", "#dc2626"},  {"amber", "#d97706"},   {"sel", "#dbeafe"},     {"sel_fg", "#1e40af"},
};

// Selects "clam", configures the shared named styles and their state maps, adds the option
// database entries of the combobox drop-down lists and gives root the window background.
// Called once on the main window, after its title and size and before any of its widgets.
void apply_theme(tk::Interp& tcl, const std::string& root);

}  // namespace oblenta::ui
