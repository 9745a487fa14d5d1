/*
 * Carries Windows error codes in std::system_error: the throw helpers pair the code with one
 * shared category, whose message() looks up the system's text.
 */
#pragma once
// Windows error codes as std::system_error, with the system's own message (FormatMessageW, in
// the user's language) in UTF-8. Header-only so the atomic file replace can stand alone.
#include <string>
#include <system_error>

#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform::win32 {

inline std::string system_message(DWORD code) {
  wchar_t* buf = nullptr;
  // ALLOCATE_BUFFER makes the function allocate the text and store its address in buf, hence the
  // cast of &buf; LocalFree must release it.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text;
  if (n != 0 && buf != nullptr) text.assign(buf, n);
  if (buf != nullptr) ::LocalFree(buf);
  // System messages end in a line break, which would split any line they are put into.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Windows error " + std::to_string(code);
  return to_utf8(text);
}

class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return system_message(static_cast<DWORD>(code)); }
};

// Error categories compare by address, so equal codes match only if all callers share this object.
inline const std::error_category& win32_category() {
  static const Win32Category category;
  return category;
}

[[noreturn]] inline void throw_win32_error(DWORD code, const std::string& what) {
  throw std::system_error(static_cast<int>(code), win32_category(), what);
}

[[noreturn]] inline void throw_last_error(const std::string& what) {
  throw_win32_error(::GetLastError(), what);
}

}  // namespace oblenta::platform::win32
