#include <algorithm>
#include <atomic>
#include <string>

#include "platform/atomic_file.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform {

using win32::path_utf8;
using win32::throw_last_error;
using win32::throw_win32_error;
using win32::UniqueHandle;

namespace {

std::wstring temp_name_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  return path.native() + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++counter);
}

void write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) throw_last_error("WriteFile");
    bytes.remove_prefix(written);
  }
}

}  // namespace

void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::wstring tmp = temp_name_for(path);
  UniqueHandle file(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw_last_error(path_utf8(path));
  DWORD error = ERROR_SUCCESS;
  try {
    write_all(file.get(), bytes);
    if (!::FlushFileBuffers(file.get())) throw_last_error("FlushFileBuffers");
  } catch (const std::system_error& e) {
    error = static_cast<DWORD>(e.code().value());
  }
  file.reset();
  if (error == ERROR_SUCCESS &&
      !::MoveFileExW(tmp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ::GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    ::DeleteFileW(tmp.c_str());
    throw_win32_error(error, path_utf8(path));
  }
}

}  // namespace oblenta::platform
