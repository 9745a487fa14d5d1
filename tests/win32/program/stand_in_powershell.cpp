// Stands in for Windows PowerShell in the program's tests and benchmarks under Wine (whose own
// powershell.exe prints nothing): prints store.json from its own folder, as the store query
// would, and keeps its command line in powershell-args.txt beside it. With delay-ms.txt beside
// it, it first waits that many milliseconds, as long as PowerShell takes to start.
#include "platform/win32/windows_api.h"

#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32/wide.h"

int wmain() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 3;
  const std::filesystem::path dir = std::filesystem::path(self).parent_path();
  std::ofstream(dir / "powershell-args.txt", std::ios::binary)
      << oblenta::platform::win32::to_utf8(::GetCommandLineW());
  long delay_ms = 0;
  if (std::ifstream(dir / "delay-ms.txt") >> delay_ms && delay_ms > 0) {
    ::Sleep(static_cast<DWORD>(delay_ms));
  }
  std::ifstream in(dir / "store.json", std::ios::binary);
  if (!in) return 2;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote,
                     nullptr) ||
        wrote == 0) {
      return 1;
    }
    done += wrote;
  }
  return 0;
}
