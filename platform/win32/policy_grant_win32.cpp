#include "platform/win32/policy_grant_win32.h"
#include "platform/win32/windows_api.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <exception>
#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform::win32 {

namespace {

struct LocalMemory {
  void* p = nullptr;
  ~LocalMemory() {
    if (p != nullptr) ::LocalFree(p);
  }
};

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h != nullptr) ::RegCloseKey(h);
  }
};

void check(LSTATUS s, const std::string& what) {
  if (s != ERROR_SUCCESS) throw_win32_error(static_cast<DWORD>(s), what);
}

// Replaces what the key's DACL says for sid by one entry: access (SET_ACCESS, on the key alone)
// or none at all (REVOKE_ACCESS). Entries for everyone else, and inherited ones, stay.
void set_entry_for(HKEY key, PSID sid, ACCESS_MODE mode, DWORD access, const std::string& path) {
  PACL old_dacl = nullptr;
  LocalMemory descriptor;
  DWORD e = ::GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &old_dacl, nullptr, &descriptor.p);
  if (e != ERROR_SUCCESS) throw_win32_error(e, path);

  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = access;
  entry.grfAccessMode = mode;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  LocalMemory new_dacl;
  e = ::SetEntriesInAclW(1, &entry, old_dacl, reinterpret_cast<PACL*>(&new_dacl.p));
  if (e != ERROR_SUCCESS) throw_win32_error(e, path);

  SECURITY_DESCRIPTOR sd;
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, static_cast<PACL>(new_dacl.p), FALSE)) {
    throw_last_error(path);
  }
  check(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd), path);
}

bool hive_loaded(const std::string& sid) {
  Key root;
  return ::RegOpenKeyExW(HKEY_USERS, to_wide(sid).c_str(), 0, KEY_READ, &root.h) == ERROR_SUCCESS;
}

}  // namespace

bool is_user_sid_text(const std::string& text) {
  LocalMemory sid;
  if (!::ConvertStringSidToSidW(to_wide(text).c_str(), &sid.p) || !::IsValidSid(sid.p)) {
    return false;
  }
  // The system's own spelling of the same SID, which must be the text itself.
  LocalMemory canonical;
  if (!::ConvertSidToStringSidW(sid.p, reinterpret_cast<LPWSTR*>(&canonical.p)) ||
      to_utf8(static_cast<const wchar_t*>(canonical.p)) != text) {
    return false;
  }
  const SID_IDENTIFIER_AUTHORITY* authority = ::GetSidIdentifierAuthority(sid.p);
  const DWORD count = *::GetSidSubAuthorityCount(sid.p);
  for (int i = 0; i < 5; ++i) {
    if (authority->Value[i] != 0) return false;
  }
  const DWORD first = *::GetSidSubAuthority(sid.p, 0);
  // NT authority, an account of a machine or a domain: 21, three parts of the domain, the RID.
  if (authority->Value[5] == 5) return count == 5 && first == SECURITY_NT_NON_UNIQUE;
  // A cloud (Azure AD) account: S-1-12-1 and four parts.
  if (authority->Value[5] == 12) return count == 5 && first == 1;
  return false;
}

void grant_policy_keys(const std::string& sid, const PolicyGrant& grant) {
  if (!is_user_sid_text(sid)) throw_win32_error(ERROR_INVALID_SID, "SID " + sid);
  LocalMemory user;
  if (!::ConvertStringSidToSidW(to_wide(sid).c_str(), &user.p)) throw_last_error("SID " + sid);

  // Only a hive that is loaded: opening never creates, so nothing appears at HKEY_USERS' root.
  const std::string hive = "HKEY_USERS\\" + sid;
  Key root;
  check(::RegOpenKeyExW(HKEY_USERS, to_wide(sid).c_str(), 0, KEY_CREATE_SUB_KEY, &root.h), hive);

  for (const std::string& subkey : grant.rule_keys) {
    const std::string path = hive + "\\" + subkey;
    Key key;
    check(::RegCreateKeyExW(root.h, to_wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            READ_CONTROL | WRITE_DAC, nullptr, &key.h, nullptr),
          path);
    set_entry_for(key.h, user.p, SET_ACCESS, KEY_QUERY_VALUE | KEY_SET_VALUE, path);
  }

  // Startup Boost off, written here, so that the user needs no right to Edge's key at all.
  const std::string path = hive + "\\" + grant.boost_key;
  Key boost;
  check(::RegCreateKeyExW(root.h, to_wide(grant.boost_key).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | READ_CONTROL | WRITE_DAC,
                          nullptr, &boost.h, nullptr),
        path);
  const DWORD off = 0;
  check(::RegSetValueExW(boost.h, to_wide(grant.boost_value).c_str(), 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&off), sizeof(off)),
        path + "\\" + grant.boost_value);
  set_entry_for(boost.h, user.p, REVOKE_ACCESS, 0, path);
}

int run_grant_task(int argc, char** argv, const PolicyGrant& grant) {
  if (argc != 3 || std::strcmp(argv[1], GRANT_POLICY_KEYS_SWITCH) != 0) return grant_usage;
  if (!is_user_sid_text(argv[2]) || !hive_loaded(argv[2])) return grant_bad_sid;
  try {
    grant_policy_keys(argv[2], grant);
    return grant_done;
  } catch (const std::exception&) {
    return grant_failed;
  }
}

void load_only_system_libraries() {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    throw_last_error("SetDefaultDllDirectories");
  }
}

}  // namespace oblenta::platform::win32
