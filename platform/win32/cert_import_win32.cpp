#include "platform/win32/cert_import_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <ncrypt.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/secret.h"
#include "platform/win32/cert_store_handle.h"
#include "platform/win32/pkcs12_outline.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform::win32 {

namespace {

// The password as the API takes it, UTF-16 with its terminator, overwritten when done.
class WidePassword {
 public:
  explicit WidePassword(std::string_view utf8) {
    const int n = utf8.empty() ? 0
                               : ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                       static_cast<int>(utf8.size()), nullptr, 0);
    chars_.assign(static_cast<size_t>(n) + 1, L'\0');
    if (n > 0) {
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), chars_.data(),
                            n);
    }
  }
  ~WidePassword() { base::wipe_bytes(chars_.data(), chars_.size() * sizeof(wchar_t)); }
  WidePassword(const WidePassword&) = delete;
  WidePassword& operator=(const WidePassword&) = delete;
  const wchar_t* get() const { return chars_.data(); }
  bool empty() const { return chars_.size() == 1; }

 private:
  std::vector<wchar_t> chars_;
};

class Context {
 public:
  explicit Context(PCCERT_CONTEXT c = nullptr) : c_(c) {}
  ~Context() {
    if (c_ != nullptr) ::CertFreeCertificateContext(c_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  PCCERT_CONTEXT get() const { return c_; }

 private:
  PCCERT_CONTEXT c_;
};

std::vector<BYTE> property(PCCERT_CONTEXT cert, DWORD id) {
  DWORD size = 0;
  if (!::CertGetCertificateContextProperty(cert, id, nullptr, &size)) return {};
  std::vector<BYTE> bytes(size);
  if (!::CertGetCertificateContextProperty(cert, id, bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

std::string hex(const std::vector<BYTE>& bytes) {
  std::string out;
  char two[3];
  for (BYTE b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// Deletes the key container that the import made for cert, so a refused import leaves no key
// behind. A key that was there before (another certificate names the same container) stays.
void drop_key(PCCERT_CONTEXT cert, const std::wstring& keep_container) {
  const std::vector<BYTE> raw = property(cert, CERT_KEY_PROV_INFO_PROP_ID);
  if (raw.empty()) return;
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
  if (info->pwszContainerName == nullptr || keep_container == info->pwszContainerName) return;
  if (info->dwProvType != 0) {
    HCRYPTPROV unused = 0;
    ::CryptAcquireContextW(&unused, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                           CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET));
    return;
  }
  // A key of the newer key storage providers.
  NCRYPT_PROV_HANDLE provider = 0;
  if (::NCryptOpenStorageProvider(&provider, info->pwszProvName, 0) != ERROR_SUCCESS) return;
  NCRYPT_KEY_HANDLE key = 0;
  if (::NCryptOpenKey(provider, &key, info->pwszContainerName, info->dwKeySpec, 0) ==
      ERROR_SUCCESS) {
    ::NCryptDeleteKey(key, 0);  // frees the handle as well
  }
  ::NCryptFreeObject(provider);
}

std::wstring container_of(PCCERT_CONTEXT cert) {
  const std::vector<BYTE> raw = property(cert, CERT_KEY_PROV_INFO_PROP_ID);
  if (raw.empty()) return {};
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(raw.data());
  return info->pwszContainerName != nullptr ? info->pwszContainerName : L"";
}

class PfxImporter final : public CertificateImporter {
 public:
  std::string import_pfx(std::string_view pfx, const base::SecretText& password,
                         bool exportable) override {
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()),
                         reinterpret_cast<BYTE*>(const_cast<char*>(pfx.data()))};
    if (pfx.empty() || !::PFXIsPFXBlob(&blob)) throw ImportError(ImportFailure::not_pkcs12);
    const Pkcs12Outline outline = outline_pkcs12(pfx);
    const WidePassword wide(password.view());
    DWORD flags = CRYPT_USER_KEYSET;
    if (exportable) flags |= CRYPT_EXPORTABLE;
    HCERTSTORE opened = ::PFXImportCertStore(&blob, wide.get(), flags);
    // A file made without a password may have been encrypted with an empty one or with none;
    // the API tells them apart.
    if (opened == nullptr && wide.empty()) opened = ::PFXImportCertStore(&blob, nullptr, flags);
    if (opened == nullptr) {
      const DWORD code = ::GetLastError();
      if (code == static_cast<DWORD>(ERROR_INVALID_PASSWORD) ||
          code == static_cast<DWORD>(NTE_BAD_DATA) || code == static_cast<DWORD>(NTE_FAIL)) {
        throw ImportError(ImportFailure::wrong_password);
      }
      // Wine's import fails without a code, for a wrong password and for a file without a key
      // alike (and its password check is a stub); the file's outline tells them apart where it
      // can.
      if (code == ERROR_SUCCESS) {
        throw ImportError(certainly_without_key(outline) ? ImportFailure::no_private_key
                                                         : ImportFailure::wrong_password);
      }
      throw_win32_error(code, "PFXImportCertStore");
    }
    UniqueCertStore temp(opened);
    // The certificate that came with a key; the others are its chain.
    PCCERT_CONTEXT found = nullptr;
    PCCERT_CONTEXT with_key = nullptr;
    while ((found = ::CertEnumCertificatesInStore(temp.get(), found)) != nullptr) {
      if (!property(found, CERT_KEY_PROV_INFO_PROP_ID).empty()) {
        with_key = ::CertDuplicateCertificateContext(found);
        ::CertFreeCertificateContext(found);
        break;
      }
    }
    const Context cert(with_key);
    if (cert.get() == nullptr) throw ImportError(ImportFailure::no_private_key);
    std::vector<BYTE> sha1 = property(cert.get(), CERT_SHA1_HASH_PROP_ID);

    UniqueCertStore my(
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My"));
    if (my.get() == nullptr) {
      const DWORD code = ::GetLastError();
      drop_key(cert.get(), L"");
      throw_win32_error(code, "CertOpenStore(My)");
    }
    CRYPT_HASH_BLOB hash{static_cast<DWORD>(sha1.size()), sha1.data()};
    const Context existing(::CertFindCertificateInStore(my.get(), X509_ASN_ENCODING, 0,
                                                        CERT_FIND_SHA1_HASH, &hash, nullptr));
    if (existing.get() != nullptr) {
      drop_key(cert.get(), container_of(existing.get()));
      throw ImportError(ImportFailure::already_in_store);
    }
    if (!::CertAddCertificateContextToStore(my.get(), cert.get(), CERT_STORE_ADD_NEW, nullptr)) {
      const DWORD code = ::GetLastError();
      drop_key(cert.get(), L"");
      if (code == static_cast<DWORD>(CRYPT_E_EXISTS)) {
        throw ImportError(ImportFailure::already_in_store);
      }
      throw_win32_error(code, "CertAddCertificateContextToStore");
    }
    return hex(sha1);
  }
};

}  // namespace

std::unique_ptr<CertificateImporter> make_certificate_importer() {
  return std::make_unique<PfxImporter>();
}

}  // namespace oblenta::platform::win32
