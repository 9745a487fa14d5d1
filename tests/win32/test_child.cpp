// A child program for the process tests, driven by its first argument:
//   argv              writes every later argument (as CommandLineToArgvW splits the command
//                     line) to standard output, each as UTF-8 followed by a NUL byte
//   flood <bytes>     writes that many 'O' to standard output and 'E' to standard error,
//                     interleaved in small pieces
//   exit <code>       writes "out" and "err" and exits with code
//   hang              sleeps forever
//   spawn-hang        starts a copy of itself that hangs and inherits the output, then hangs
//   spawn-exit        starts a copy of itself that hangs and inherits the output, then exits
//                     (both with "pid" after them: writes "spawned:<the copy's process id>")
//   spawn-quiet-exit  starts a copy of itself that hangs and inherits nothing, writes its
//                     process id, then exits
//   ready <event>     signals the named event, then sleeps forever
//   argv-to <file>    writes every later argument to file as "argv" does, then exits with 7
//   exit-now <code>   leaves through exit_immediately with output still buffered, an exit
//                     handler registered and a static object alive

#include "platform/win32/windows_api.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/win32/wide.h"

namespace {

void write_to(DWORD which, const std::string& bytes) {
  const HANDLE h = ::GetStdHandle(which);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                     nullptr)) {
      ::ExitProcess(90);
    }
    done += n;
  }
}

struct SaysGoodbye {
  ~SaysGoodbye() { write_to(STD_OUTPUT_HANDLE, "destructor"); }
};

int exit_now(int code) {
  static SaysGoodbye goodbye;
  std::atexit([] { write_to(STD_OUTPUT_HANDLE, "atexit"); });
  std::fputs("buffered", stdout);  // stdout to a pipe is fully buffered: never flushed here
  oblenta::platform::exit_immediately(code);
}

// Starts a copy of this program that hangs; its process id, or 0 when it could not start.
DWORD start_hanging_copy(bool inherit) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" hang";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // Without inheritance, no standard handle and no share in this console either: a console
  // host kept alive by it would keep the output open.
  if (!inherit) si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, cmd.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                        inherit ? 0 : DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    return 0;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

int spawn_hang(bool then_exit, bool with_pid) {
  const DWORD pid = start_hanging_copy(true);
  if (pid == 0) return 91;
  write_to(STD_OUTPUT_HANDLE, with_pid ? "spawned:" + std::to_string(pid) : "spawned");
  if (!then_exit) ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 99;
  const std::wstring mode = argv[1];
  using oblenta::platform::win32::to_utf8;
  if (mode == L"argv") {
    std::string out;
    for (int i = 2; i < argc; ++i) {
      out += to_utf8(argv[i]);
      out += '\0';
    }
    write_to(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (mode == L"argv-to" && argc > 2) {
    std::string out;
    for (int i = 3; i < argc; ++i) {
      out += to_utf8(argv[i]);
      out += '\0';
    }
    const HANDLE f = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 93;
    DWORD n = 0;
    ::WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
    ::CloseHandle(f);
    return 7;
  }
  if (mode == L"flood" && argc > 2) {
    size_t left = std::stoul(argv[2]);
    const std::string o(4096, 'O');
    const std::string e(4096, 'E');
    while (left > 0) {
      const size_t n = left < o.size() ? left : o.size();
      write_to(STD_OUTPUT_HANDLE, o.substr(0, n));
      write_to(STD_ERROR_HANDLE, e.substr(0, n));
      left -= n;
    }
    return 0;
  }
  if (mode == L"exit" && argc > 2) {
    write_to(STD_OUTPUT_HANDLE, "out");
    write_to(STD_ERROR_HANDLE, "err");
    return std::stoi(argv[2]);
  }
  if (mode == L"exit-now" && argc > 2) return exit_now(std::stoi(argv[2]));
  if (mode == L"hang") ::Sleep(INFINITE);
  const bool with_pid = argc > 2 && std::wstring(argv[2]) == L"pid";
  if (mode == L"spawn-hang") return spawn_hang(false, with_pid);
  if (mode == L"spawn-exit") return spawn_hang(true, with_pid);
  if (mode == L"spawn-quiet-exit") {
    const DWORD pid = start_hanging_copy(false);
    if (pid == 0) return 91;
    write_to(STD_OUTPUT_HANDLE, std::to_string(pid));
    return 0;
  }
  if (mode == L"ready" && argc > 2) {
    const HANDLE ev = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (ev == nullptr) return 92;
    ::SetEvent(ev);
    ::Sleep(INFINITE);
  }
  return 98;
}
