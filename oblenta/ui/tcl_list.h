#pragma once
#include <string>
#include <vector>

namespace oblenta::ui {

// The canonical Tcl list of the given elements, for options that take a list (-values, -tags).
// Tcl quotes every element, so any text stays one element and is never read as a script.
std::string tcl_list(const std::vector<std::string>& elements);

}  // namespace oblenta::ui
