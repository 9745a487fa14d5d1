#pragma once
// UTF-8 <-> UTF-16 at the Windows API boundary. Ill-formed input becomes U+FFFD rather than
// failing: names and data come from files and the system, and losing one character beats
// losing the whole value.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/win32/windows_api.h"

namespace oblenta::platform::win32 {

inline std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

inline std::string path_utf8(const std::filesystem::path& p) {
  return to_utf8(p.native());
}

}  // namespace oblenta::platform::win32
