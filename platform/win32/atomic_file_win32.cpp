/*
 * Replaces a file's content by writing the new bytes to a temporary file, flushing it and renaming
 * it over the target, so a failed write leaves the old file untouched. One mutex covers the whole
 * sequence, from the sweep of old temporary files to the rename. A write error is kept until the
 * handle is closed; then the temporary file is deleted and the error thrown under the target's
 * path.
 */
#include <algorithm>
#include <atomic>
#include <string>

#include "platform/atomic_file.h"
#include "platform/atomic_temp.h"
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
  // Tick 5000 with counter 7 gives 5000007, so names made within one millisecond still differ.
  const unsigned long long tag = ::GetTickCount64() * 1000 + (++counter % 1000);
  return temp_path_for(path, ::GetCurrentProcessId(), tag).native();
}

bool running(unsigned long pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // A process that exists but denies access counts as running.
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

void write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so larger input goes out in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) throw_last_error("WriteFile");
    bytes.remove_prefix(written);
  }
}

}  // namespace

void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(replace_mutex());
  remove_leftovers(path, ::GetCurrentProcessId(), running);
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
  // The handle shares nothing, so the rename and the delete would fail while it is open.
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
