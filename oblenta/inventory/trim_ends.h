#pragma once
#include <string>
#include <string_view>

namespace oblenta::inventory {

// base::trim, but a view into s that looks only at its ends when they are plain ASCII, as they
// almost always are (names, and megabytes of PowerShell output). storage holds the result when
// an end is not ASCII.
std::string_view trim_ends(std::string_view s, std::string& storage);

}  // namespace oblenta::inventory
