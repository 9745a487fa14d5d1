#include "platform/win32/policy_access_win32.h"
#include "platform/win32/windows_api.h"

#include <sddl.h>
#include <shellapi.h>

#include <stdexcept>
#include <string>

#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/policy_grant_win32.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform {

bool is_access_denied(const std::system_error& e) {
  // The system's own code, or any error that stands for the same (std::errc::permission_denied).
  return (e.code().category() == win32::win32_category() &&
          e.code().value() == ERROR_ACCESS_DENIED) ||
         e.code() == std::errc::permission_denied;
}

}  // namespace oblenta::platform

namespace oblenta::platform::win32 {

namespace {

// Releases what a Windows call stored in p when the scope ends, on a throw as well. The call
// receives the address of p, which stays null if nothing was allocated.
template <typename T, void (*Free)(T)>
struct Freed {
  T p = nullptr;
  ~Freed() {
    if (p != nullptr) Free(p);
  }
};
void local_free(void* p) {
  ::LocalFree(p);
}

// The repair's helper: beside the running program, whose path the system gives.
std::filesystem::path repair_program() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0) throw_win32_error(::GetLastError(), "GetModuleFileNameW");
  path.resize(n);
  return std::filesystem::path(path).parent_path() / REPAIR_PROGRAM;
}

class Win32PolicyAccess final : public PolicyAccess {
 public:
  void repair() override {
    const int status = start_elevated_and_wait(
        repair_program(), {GRANT_POLICY_KEYS_SWITCH, current_user_sid()}, std::chrono::minutes(2));
    if (status != 0) {
      throw std::runtime_error("No se pudieron reparar los permisos (código " +
                               std::to_string(status) + ").");
    }
  }
};

}  // namespace

std::string current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    throw_win32_error(::GetLastError(), "OpenProcessToken");
  }
  const UniqueHandle token(raw);
  // The first query has no buffer and is expected to fail; it only reports the size needed. If it
  // leaves size at 0, the second query fails and throws.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    throw_win32_error(::GetLastError(), "GetTokenInformation");
  }
  // The Sid pointer in TOKEN_USER points into buffer, which must therefore outlive the conversion
  // below.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  Freed<void*, local_free> text;
  if (!::ConvertSidToStringSidW(user->User.Sid, reinterpret_cast<LPWSTR*>(&text.p))) {
    throw_win32_error(::GetLastError(), "ConvertSidToStringSidW");
  }
  return to_utf8(static_cast<const wchar_t*>(text.p));
}

int start_elevated_and_wait(const std::filesystem::path& program,
                            const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  std::wstring parameters;
  // ShellExecuteExW takes the arguments as one string without the program, so each is quoted
  // separately and joined with a space.
  for (const std::string& a : args) {
    if (!parameters.empty()) parameters += L' ';
    parameters += quote_argument(to_wide(a));
  }
  const std::wstring file = program.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOCLOSEPROCESS returns a process handle to wait on, which this function must close. NOASYNC
  // completes the start before the call returns, and NO_UI leaves error reporting to the
  // exceptions below.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    const DWORD e = ::GetLastError();
    // This is the code Windows reports when the user declines the elevation prompt.
    if (e == ERROR_CANCELLED) {
      throw std::runtime_error(
          "Se canceló la reparación: Windows no concedió el permiso de "
          "administrador.");
    }
    throw std::runtime_error("No se pudo iniciar la reparación: " + system_message(e));
  }
  // ShellExecuteExW can succeed without giving a process handle, and then there is nothing to wait
  // for.
  if (info.hProcess == nullptr) throw std::runtime_error("No se pudo iniciar la reparación.");
  const UniqueHandle process(info.hProcess);
  // Two minutes arrive here as 120000 ms. When the limit passes, the elevated process isn't ended;
  // only our handle to it is closed.
  if (::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    throw std::runtime_error("La reparación no terminó a tiempo.");
  }
  DWORD status = 0;
  ::GetExitCodeProcess(process.get(), &status);
  return static_cast<int>(status);
}

std::unique_ptr<PolicyAccess> make_policy_access() {
  return std::make_unique<Win32PolicyAccess>();
}

}  // namespace oblenta::platform::win32
