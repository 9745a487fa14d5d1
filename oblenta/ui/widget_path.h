#pragma once
#include <string>

#include "tk/interp.h"

namespace oblenta::ui {

// The path of a new child window of parent named name, with a number added while that path is
// taken (a dialog opened again before the last one is gone).
inline std::string new_child_path(tk::Interp& tcl, const std::string& parent,
                                  const std::string& name) {
  const std::string base = (parent == "." ? std::string() : parent) + "." + name;
  std::string path = base;
  for (int n = 2; tcl.exists(path); ++n) path = base + std::to_string(n);
  return path;
}

}  // namespace oblenta::ui
