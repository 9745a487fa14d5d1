#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace oblenta::platform::win32 {

// One argument quoted so that CommandLineToArgvW (and the C runtime) gives it back unchanged:
// quoted when empty or holding blanks or quotes; backslashes are doubled only before a quote
// and before the closing quote.
std::wstring quote_argument(std::wstring_view arg);

// The full command line: the program path in quotes (argv[0] takes no escapes), then each
// argument. Throws std::system_error for an argument holding a NUL character, which a command
// line cannot carry.
std::wstring build_command_line(const std::filesystem::path& program,
                                const std::vector<std::string>& args);

}  // namespace oblenta::platform::win32
