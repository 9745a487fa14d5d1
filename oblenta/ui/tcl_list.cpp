/*
 * Builds a Tcl list object element by element and returns its string form, leaving the quoting to
 * Tcl.
 */
#include "oblenta/ui/tcl_list.h"

#include <tcl.h>

namespace oblenta::ui {

std::string tcl_list(const std::vector<std::string>& elements) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  for (const auto& e : elements) {
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(e.data(), static_cast<int>(e.size())));
  }
  int len = 0;
  const char* s = Tcl_GetStringFromObj(list, &len);
  // Copied before the release below, since the bytes belong to the list.
  std::string out(s, static_cast<size_t>(len));
  Tcl_DecrRefCount(list);
  return out;
}

}  // namespace oblenta::ui
