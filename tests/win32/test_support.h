#pragma once
// Small pieces shared by the Windows platform tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/win32/windows_api.h"

#include <wincrypt.h>

namespace oblenta::platform::win32::testing {

// A path the build handed over (forward slashes) in Windows form.
inline std::filesystem::path build_path(const char* p) {
  return std::filesystem::path(p).make_preferred();
}

// The current user's personal store ("My"); null when it cannot be opened.
inline HCERTSTORE open_personal_store() {
  return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
}

// Adds a certificate (its DER encoding) to that store, replacing an existing copy. Returns the
// store's context for it, which the caller frees, or null with the system's error code set.
inline PCCERT_CONTEXT add_to_personal_store(HCERTSTORE store, const std::string& der) {
  PCCERT_CONTEXT added = nullptr;
  if (!::CertAddEncodedCertificateToStore(
          store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    return nullptr;
  }
  return added;
}

// Takes the store's copy of a certificate out again; nothing else in the store is touched.
inline void remove_from_personal_store(HCERTSTORE store, const std::string& der) {
  PCCERT_CONTEXT own = ::CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  if (own == nullptr) return;
  PCCERT_CONTEXT found =
      ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, own, nullptr);
  if (found != nullptr) ::CertDeleteCertificateFromStore(found);  // frees found
  // Wine keeps the registry entry of a certificate that a store opened afresh deletes, and then
  // no longer writes that store's additions either, so the next test would find a store it did
  // not make. The entry goes directly (on Windows it is gone already).
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (::CertGetCertificateContextProperty(own, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\My\\Certificates\\";
    for (DWORD i = 0; i < size; ++i) {
      static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
      key += kHex[hash[i] >> 4];
      key += kHex[hash[i] & 15];
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
  ::CertFreeCertificateContext(own);
}

inline bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A fresh folder under the user's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    static unsigned counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = L"oblenta-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter);
    if (info != nullptr) {
      const std::string t = info->name();
      name += L"-" + std::wstring(t.begin(), t.end());
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::wstring name, const std::optional<std::wstring>& value) : name_(std::move(name)) {
    wchar_t buf[32768];
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(name_.c_str(), buf, 32768);
    if (n > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring(buf, n);
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// Changes the current directory and restores it afterwards.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path old_;
};

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p.string();
  DWORD n = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  ::CloseHandle(h);
}

}  // namespace oblenta::platform::win32::testing
