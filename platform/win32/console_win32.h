#pragma once
#include <string_view>

namespace oblenta::platform::win32 {

enum class StdStream { out, err };

// Writes UTF-8 text to standard output or error: to a console as UTF-16, which it shows whatever
// its code page; to a file or a pipe as the UTF-8 bytes themselves.
void write_text(StdStream stream, std::string_view utf8);

}  // namespace oblenta::platform::win32
