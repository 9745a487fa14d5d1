/*
 * Gives the current user full access to the policy keys in their own hive with the help of an
 * elevated copy of this program. Win32PolicyAccess::repair() runs without elevation: it starts the
 * copy with the grant switch and the user's SID, then waits for its exit status. In the copy,
 * run_elevated_task() recognises the switch and hands the SID to grant_user_keys(). The SID has to
 * travel on the command line because elevation may run the copy under another administrator's
 * account, where HKEY_CURRENT_USER would be the wrong hive.
 */
#include "platform/win32/policy_access_win32.h"
#include "platform/win32/windows_api.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform {

bool is_access_denied(const std::system_error& e) {
  // The system's own code, or any error that stands for the same (std::errc::permission_denied).
  return (e.code().category() == win32::win32_category() &&
          e.code().value() == ERROR_ACCESS_DENIED) ||
         e.code() == std::errc::permission_denied;
}

// Returns nullopt when the switch is absent, so that an ordinary start can go on. Otherwise the
// result is a status: 0 when every key was granted, 1 when a grant threw, 2 when the count is
// wrong. A valid call has argc 3: program, switch and SID.
std::optional<int> run_elevated_task(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], win32::GRANT_POLICY_KEYS_SWITCH) != 0) return std::nullopt;
  if (argc != 3) return 2;
  try {
    win32::grant_user_keys(argv[2], win32::policy_keys());
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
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

// The running program's own path, for the elevated start.
std::filesystem::path own_program() {
  // Room for the longest path Windows supports, 32767 characters, and its terminator. The length
  // returned leaves out the terminator, so the resize below cuts the string to the path itself.
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0) throw_win32_error(::GetLastError(), "GetModuleFileNameW");
  path.resize(n);
  return path;
}

class Win32PolicyAccess final : public PolicyAccess {
 public:
  void repair() override {
    // The two minutes cover only the wait for the elevated copy, not the time the user spends on
    // the consent prompt.
    const int status = start_elevated_and_wait(
        own_program(), {GRANT_POLICY_KEYS_SWITCH, current_user_sid()}, std::chrono::minutes(2));
    if (status != 0) {
      throw std::runtime_error("No se pudieron reparar los permisos (código " +
                               std::to_string(status) + ").");
    }
  }
};

}  // namespace

const std::vector<std::string>& policy_keys() {
  // Edge's key is listed beside its own subkey because grant_user_keys() adds an entry without
  // inheritance: a grant on one doesn't reach the other.
  static const std::vector<std::string> keys = {
      "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls",
      "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls",
      "SOFTWARE\\Policies\\Microsoft\\Edge",
  };
  return keys;
}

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

// Stops at the first key that fails, and the keys before it keep their new entry. Repeating the
// call is fine, since existing keys are opened and the grant is merged into their DACL.
void grant_user_keys(const std::string& sid, const std::vector<std::string>& subkeys) {
  Freed<void*, local_free> user;
  if (!::ConvertStringSidToSidW(to_wide(sid).c_str(), &user.p)) {
    throw_win32_error(::GetLastError(), "SID " + sid);
  }
  for (const std::string& subkey : subkeys) {
    const std::string path = "HKEY_USERS\\" + sid + "\\" + subkey;
    HKEY key = nullptr;
    // Opens the key or creates it along with any missing parents. READ_CONTROL and WRITE_DAC are
    // just what reading and replacing the DACL take.
    LSTATUS s = ::RegCreateKeyExW(HKEY_USERS, to_wide(sid + "\\" + subkey).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, READ_CONTROL | WRITE_DAC, nullptr, &key,
                                  nullptr);
    if (s != ERROR_SUCCESS) throw_win32_error(static_cast<DWORD>(s), path);
    // Closes this round's key on every way out of the loop body, including the throws below.
    struct Closer {
      HKEY k;
      ~Closer() { ::RegCloseKey(k); }
    } closer{key};

    PACL old_dacl = nullptr;
    // old_dacl points into this descriptor, so it has to stay allocated until SetEntriesInAclW has
    // read the old entries.
    Freed<void*, local_free> descriptor;
    DWORD e = ::GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &old_dacl, nullptr, &descriptor.p);
    if (e != ERROR_SUCCESS) throw_win32_error(e, path);

    EXPLICIT_ACCESS_W grant{};
    grant.grfAccessPermissions = KEY_ALL_ACCESS;
    // GRANT_ACCESS adds to the rights the SID already has, and the entries of other accounts are
    // carried over.
    grant.grfAccessMode = GRANT_ACCESS;
    grant.grfInheritance = NO_INHERITANCE;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries a pointer to the binary SID, despite its string type.
    grant.Trustee.ptstrName = static_cast<LPWSTR>(user.p);
    Freed<void*, local_free> new_dacl;
    e = ::SetEntriesInAclW(1, &grant, old_dacl, reinterpret_cast<PACL*>(&new_dacl.p));
    if (e != ERROR_SUCCESS) throw_win32_error(e, path);

    // This descriptor only refers to new_dacl, which must live until RegSetKeySecurity returns.
    // Since DACL_SECURITY_INFORMATION is the only part named there, the key's owner and group stay
    // as they are.
    SECURITY_DESCRIPTOR sd;
    if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&sd, TRUE, static_cast<PACL>(new_dacl.p), FALSE)) {
      throw_win32_error(::GetLastError(), path);
    }
    s = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
    if (s != ERROR_SUCCESS) throw_win32_error(static_cast<DWORD>(s), path);
  }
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
