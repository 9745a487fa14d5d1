/*
 * Joins a program path and its arguments into one command line, quoting each argument as needed.
 * Backslashes are held back as a count until the next character shows whether they stand before a
 * quote.
 */
#include "platform/win32/command_line.h"

#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform::win32 {

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // One backslash before a quote becomes three: two for the backslash, one to escape the
      // quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // A trailing run is doubled, or its last backslash would escape the closing quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring build_command_line(const std::filesystem::path& program,
                                const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) {
      throw_win32_error(ERROR_INVALID_PARAMETER, "argument with a NUL character");
    }
    line += L' ';
    line += quote_argument(to_wide(a));
  }
  return line;
}

}  // namespace oblenta::platform::win32
