/*
 * Answers questions about the Windows environment: variables, the temporary and roaming folders,
 * the program's own path, and where to find a tool. Several calls are repeated with a larger
 * buffer until the result fits, and they differ in what the returned length means. Strings are
 * UTF-8 at the interface and UTF-16 inside. A tool is found either by searching PATH or by
 * building its path below the system directory, with no search.
 */
#include "platform/win32/environment_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <shlobj.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform::win32 {

namespace {

std::optional<std::wstring> get_wide(const std::wstring& name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // A defined but empty variable also returns 0, without an error.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    // On success n leaves out the terminator, so it is less than the buffer size. Otherwise it is
    // the size needed, and the loop asks again because the value may have changed in between.
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

// Empty items are dropped, so "a;;b;" gives two parts and an empty list gives none.
std::vector<std::wstring> split_list(const std::wstring& list) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring part = list.substr(start, end - start);
    // PATH entries may be quoted ("C:\Program Files\x").
    if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"') {
      part = part.substr(1, part.size() - 2);
    }
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// Changes A to Z only, independent of the locale.
std::wstring lower_ascii(std::wstring s) {
  for (auto& c : s) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return s;
}

// A separator or colon could point outside the directory the name is joined to.
bool plain_file_name(const std::wstring& name) {
  return !name.empty() && name.find_first_of(L"\\/:") == std::wstring::npos && name != L"." &&
         name != L"..";
}

std::filesystem::path system_directory() {
  std::wstring dir(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = ::GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
    if (n == 0) throw_last_error("GetSystemDirectoryW");
    if (n < dir.size()) {
      dir.resize(n);
      return std::filesystem::path(dir);
    }
    // n is the size needed with the terminator, so the next call has room.
    dir.resize(n);
  }
}

class Win32Environment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    auto v = get_wide(to_wide(name));
    if (!v) return std::nullopt;
    return to_utf8(*v);
  }

  std::string expand(const std::string& text) const override {
    // ExpandEnvironmentStringsW leaves references to undefined variables as written.
    const std::wstring in = to_wide(text);
    std::wstring out(in.size() + 256, L'\0');
    for (;;) {
      const DWORD n =
          ::ExpandEnvironmentStringsW(in.c_str(), out.data(), static_cast<DWORD>(out.size()));
      if (n == 0) throw_last_error("ExpandEnvironmentStringsW");
      // Here n counts the terminator on success too, so n equal to the buffer size still fits.
      if (n <= out.size()) {
        out.resize(n - 1);  // n counts the terminator
        return to_utf8(out);
      }
      out.resize(n);
    }
  }

  bool is_regular_file(const std::filesystem::path& p) const override {
    if (p.empty()) return false;
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    // A path whose attributes cannot be read, for whatever reason, counts as no regular file.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  std::optional<std::filesystem::path> find_on_path(const std::string& name) const override {
    const std::wstring wname = to_wide(name);
    if (!plain_file_name(wname)) return std::nullopt;
    const auto path = get_wide(L"PATH");
    if (!path) return std::nullopt;
    auto pathext = get_wide(L"PATHEXT");
    if (!pathext || pathext->empty()) pathext = L".COM;.EXE;.BAT;.CMD";
    const auto exts = split_list(*pathext);
    // A dot anywhere counts as an extension. Such a name is tried as written before the PATHEXT
    // endings are added, while "curl" is tried only as curl.com, curl.exe and so on.
    const bool has_ext = wname.find(L'.') != std::wstring::npos;
    // Directories form the outer loop, so a match in an earlier one wins whatever its extension.
    for (const auto& dir_text : split_list(*path)) {
      const std::filesystem::path dir(dir_text);
      // A relative entry (".", "bin") would search below the current directory.
      if (!dir.is_absolute()) continue;
      if (has_ext && is_regular_file(dir / wname)) return dir / wname;
      for (const auto& ext : exts) {
        const auto candidate = dir / (wname + lower_ascii(ext));
        if (is_regular_file(candidate)) return candidate;
      }
    }
    return std::nullopt;
  }

  std::filesystem::path temp_dir() const override {
    std::wstring dir(MAX_PATH + 1, L'\0');
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    if (n == 0 || n > dir.size()) throw_last_error("GetTempPathW");
    dir.resize(n);
    // Drop the trailing separator unless it is the root's ("C:\").
    if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return std::filesystem::path(dir);
  }

  std::filesystem::path roaming_appdata_fallback() const override {
    PWSTR p = nullptr;
    // The shell allocates the string; it is released on both paths, after the copy on success.
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &p);
    if (FAILED(hr)) {
      ::CoTaskMemFree(p);
      throw_win32_error(static_cast<DWORD>(hr), "SHGetKnownFolderPath(RoamingAppData)");
    }
    std::filesystem::path result(p);
    ::CoTaskMemFree(p);
    return result;
  }

  std::filesystem::path program_path() const override {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      // When the buffer is too small the call returns the buffer's size, not the size needed, so
      // the loop can only double it and try again.
      const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) throw_last_error("GetModuleFileNameW");
      if (n < buf.size()) {
        buf.resize(n);
        return std::filesystem::path(buf);
      }
      buf.resize(buf.size() * 2);  // truncated
    }
  }

  std::filesystem::path system_tool(const std::string& name) const override {
    const std::wstring wname = to_wide(name);
    // PowerShell sits in its own folder under the system directory, so the general rule below does
    // not reach it.
    if (wname == L"powershell") {
      return system_directory() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
    }
    // The ".exe" is added below, so a name with a dot is refused: "cmdkey" passes, "cmdkey.exe"
    // throws.
    if (!plain_file_name(wname) || wname.find(L'.') != std::wstring::npos) {
      throw std::invalid_argument("not a system tool name: " + name);
    }
    return system_directory() / (wname + L".exe");
  }
};

}  // namespace

std::unique_ptr<Environment> make_environment() {
  return std::make_unique<Win32Environment>();
}

}  // namespace oblenta::platform::win32
