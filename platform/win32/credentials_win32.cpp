/*
 * Reads, writes and deletes one token as a generic credential of the Windows Credential Manager,
 * converting between UTF-8 in the program and UTF-16 in the stored blob. A missing credential is a
 * normal result, nullopt or false; other failures throw with the target's name. The local UTF-16
 * copy of the secret is wiped once it has been used.
 */
#include "platform/win32/credentials_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <wincred.h>

#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform::win32 {

namespace {

// Wipes a copy of the secret before its memory is released.
void wipe(void* p, size_t n) {
  ::SecureZeroMemory(p, n);
}

class CredentialManagerStore final : public CredentialStore {
 public:
  explicit CredentialManagerStore(std::string target)
      : target_(std::move(target)), wtarget_(to_wide(target_)) {}

  std::optional<std::string> read_token() override {
    PCREDENTIALW cred = nullptr;
    if (!::CredReadW(wtarget_.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_NOT_FOUND) return std::nullopt;
      throw_win32_error(e, target_);
    }
    const DWORD size = cred->CredentialBlobSize;
    // The blob must hold whole UTF-16 units; an odd size is refused rather than cut.
    if (size % sizeof(wchar_t) != 0) {
      ::CredFree(cred);
      throw_win32_error(ERROR_INVALID_DATA, target_);
    }
    // The length comes from the blob size, not from a terminator, and the copy must be made before
    // CredFree.
    std::wstring secret(reinterpret_cast<const wchar_t*>(cred->CredentialBlob),
                        size / sizeof(wchar_t));
    ::CredFree(cred);
    std::string token = to_utf8(secret);
    wipe(secret.data(), secret.size() * sizeof(wchar_t));
    return token;
  }

  void store_token(const std::string& token) override {
    std::wstring secret = to_wide(token);
    std::wstring user = L"oblenta";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    // The structure takes non-const pointers, which is why the target and user names are held in
    // writable strings.
    cred.TargetName = wtarget_.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;  // this user on this computer, not roaming
    const BOOL ok = ::CredWriteW(&cred, 0);
    // Read before the wipe, so that nothing can change the last error first.
    const DWORD e = ::GetLastError();
    wipe(secret.data(), secret.size() * sizeof(wchar_t));
    if (!ok) throw_win32_error(e, target_);
  }

 private:
  // Must stay declared before wtarget_, whose initializer reads it, because members are
  // initialized in declaration order.
  std::string target_;
  std::wstring wtarget_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store(const std::string& target) {
  return std::make_unique<CredentialManagerStore>(target);
}

bool delete_credential(const std::string& target) {
  if (::CredDeleteW(to_wide(target).c_str(), CRED_TYPE_GENERIC, 0)) return true;
  const DWORD e = ::GetLastError();
  if (e == ERROR_NOT_FOUND) return false;
  throw_win32_error(e, target);
}

}  // namespace oblenta::platform::win32
