#include "platform/win32/signature_win32.h"

// windows.h must come before the crypto headers.
#include "platform/win32/windows_api.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdexcept>
#include <string>

#include "platform/win32/handle.h"
#include "platform/win32/signature_verdict.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform::win32 {

namespace {

class LockedFile final : public VerifiedFile {
 public:
  LockedFile(std::filesystem::path path, UniqueHandle handle)
      : path_(std::move(path)), handle_(std::move(handle)) {}
  const std::filesystem::path& path() const override { return path_; }

 private:
  std::filesystem::path path_;
  UniqueHandle handle_;  // held without write or delete sharing
};

// Runs the verify action and always closes its state data, whatever happens in between.
class TrustCheck {
 public:
  TrustCheck(const std::filesystem::path& path, HANDLE file) {
    file_info_.cbStruct = sizeof(file_info_);
    file_info_.pcwszFilePath = path.c_str();
    file_info_.hFile = file;
    data_.cbStruct = sizeof(data_);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_info_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    status_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~TrustCheck() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  TrustCheck(const TrustCheck&) = delete;
  TrustCheck& operator=(const TrustCheck&) = delete;

  LONG status() const { return status_; }

  // False for a chain that does not end in a trusted root, or holds a revoked or badly signed
  // certificate. WinVerifyTrust already refuses these on Windows; Wine's provider lets a chain
  // without any known root pass, so the chain is judged here as well.
  bool chain_sound() const {
    const CRYPT_PROVIDER_SGNR* signer = first_signer();
    if (signer == nullptr || signer->pChainContext == nullptr) return false;
    constexpr DWORD kFatal = CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
                             CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_REVOKED |
                             CERT_TRUST_IS_CYCLIC;
    return (signer->pChainContext->TrustStatus.dwErrorStatus & kFatal) == 0;
  }

  // The signer certificate's subject common name; empty when there is none.
  std::wstring signer_common_name() const {
    const CRYPT_PROVIDER_SGNR* signer = first_signer();
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) {
      return {};
    }
    PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
    if (cert == nullptr) return {};
    auto* oid = const_cast<char*>(szOID_COMMON_NAME);
    const DWORD n = ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (n <= 1) return {};
    std::wstring name(n, L'\0');
    ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), n);
    name.resize(n - 1);
    return name;
  }

 private:
  const CRYPT_PROVIDER_SGNR* first_signer() const {
    CRYPT_PROVIDER_DATA* prov = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (prov == nullptr) return nullptr;
    return ::WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0);
  }

  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_info_{};
  WINTRUST_DATA data_{};
  LONG status_ = 0;
};

class WinTrustChecker final : public SignatureChecker {
 public:
  std::unique_ptr<VerifiedFile> verify(const std::filesystem::path& file,
                                       const std::string& publisher) override {
    // Readers may share the file, writers and deleters may not, until the caller is done.
    UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) throw_last_error(path_utf8(file));
    TrustOutcome outcome;
    {
      TrustCheck check(file, handle.get());
      outcome.status = check.status();
      if (outcome.status == ERROR_SUCCESS) {
        outcome.chain_sound = check.chain_sound();
        outcome.signer_cn = to_utf8(check.signer_common_name());
      }
    }
    if (auto refusal = signature_refusal(outcome, publisher)) throw std::runtime_error(*refusal);
    return std::make_unique<LockedFile>(file, std::move(handle));
  }
};

}  // namespace

std::unique_ptr<SignatureChecker> make_signature_checker() {
  return std::make_unique<WinTrustChecker>();
}

}  // namespace oblenta::platform::win32
