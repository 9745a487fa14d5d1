#pragma once
#include <string_view>

namespace oblenta::inventory {

namespace detail {
std::string_view trim_ends_scan(std::string_view s);
}

// base::trim as a view into s: the same white space (Unicode White_Space and 0x1c to 0x1f) is
// removed from both ends, and only the ends are looked at, so megabytes of PowerShell output
// cost no more than a name.
inline std::string_view trim_ends(std::string_view s) {
  // Nearly every name and value starts and ends with a printable ASCII character.
  const auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
  if (s.empty() || (printable(s.front()) && printable(s.back()))) return s;
  return detail::trim_ends_scan(s);
}

}  // namespace oblenta::inventory
