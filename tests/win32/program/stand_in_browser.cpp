// Stands in for chrome.exe and msedge.exe: appends its command line, as UTF-8, to launches.txt
// in its own folder, one line per start, then stays up (as a browser does) until it is stopped,
// or leaves after 60 s.
#include "platform/win32/windows_api.h"

#include <fstream>

#include "platform/win32/wide.h"

int wmain() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 3;
  const std::filesystem::path dir = std::filesystem::path(self).parent_path();
  {
    std::ofstream log(dir / "launches.txt", std::ios::binary | std::ios::app);
    log << oblenta::platform::win32::to_utf8(::GetCommandLineW()) << "\n";
  }
  ::Sleep(60000);
  return 0;
}
