#pragma once
// Finding another process's windows the way a user's eyes would: by owner, title and class.
#include "platform/win32/windows_api.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/wide.h"

namespace oblenta::program_test {

struct WindowQuery {
  DWORD pid = 0;
  const wchar_t* title = nullptr;  // exact, or any when null
  const wchar_t* cls = nullptr;    // exact, or any when null
  HWND found = nullptr;
};

inline BOOL CALLBACK match_window(HWND hwnd, LPARAM lp) {
  auto* q = reinterpret_cast<WindowQuery*>(lp);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(hwnd, &owner);
  if (owner != q->pid || !::IsWindowVisible(hwnd)) return TRUE;
  wchar_t buf[256];
  if (q->title != nullptr &&
      (::GetWindowTextW(hwnd, buf, 256) < 0 || std::wstring(buf) != q->title)) {
    return TRUE;
  }
  if (q->cls != nullptr && (::GetClassNameW(hwnd, buf, 256) == 0 || std::wstring(buf) != q->cls)) {
    return TRUE;
  }
  q->found = hwnd;
  return FALSE;
}

// The first visible top-level window of pid with that title and class, waited for.
inline HWND wait_for_window(DWORD pid, const wchar_t* title, const wchar_t* cls,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    WindowQuery q{pid, title, cls, nullptr};
    ::EnumWindows(match_window, reinterpret_cast<LPARAM>(&q));
    if (q.found != nullptr) return q.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

inline std::string window_text(HWND hwnd) {
  wchar_t buf[4096];
  const int n = ::GetWindowTextW(hwnd, buf, 4096);
  return platform::win32::to_utf8(std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

}  // namespace oblenta::program_test
