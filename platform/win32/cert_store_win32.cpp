/*
 * Lists the certificates of the current user's personal store as text fields in the form .NET
 * prints them. The store class opens the store read-only, walks it and hands each context to one
 * function that copies out names, dates, serial number and usages. Distinguished names pass
 * through the OID prefix step and dates through the local time conversion. A name, date or usage
 * list that cannot be read becomes an empty string, while a failure to open or walk the store
 * throws.
 */
#include "platform/win32/cert_store_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string_view>

#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace oblenta::platform::win32 {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// With reversed set, the last byte is written first: 01 A2 becomes "A201".
std::string hex_upper(const BYTE* bytes, DWORD n, bool reversed) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * static_cast<size_t>(n));
  for (DWORD i = 0; i < n; ++i) {
    const BYTE b = bytes[reversed ? n - 1 - i : i];
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// The first call asks only for the size, the second fills the buffer. Failure of either gives
// nullopt, the same as a property the certificate lacks.
std::optional<std::vector<BYTE>> property(PCCERT_CONTEXT cert, DWORD id) {
  DWORD size = 0;
  if (!::CertGetCertificateContextProperty(cert, id, nullptr, &size)) return std::nullopt;
  std::vector<BYTE> data(size);
  if (!::CertGetCertificateContextProperty(cert, id, data.data(), &size)) return std::nullopt;
  data.resize(size);
  return data;
}

bool is_dotted_number(std::wstring_view key) {
  bool dot = false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == L'.') {
      if (i == 0 || key[i - 1] == L'.' || i + 1 == key.size()) return false;
      dot = true;
    } else if (key[i] < L'0' || key[i] > L'9') {
      return false;
    }
  }
  return dot;
}

// X509Certificate.Subject and .Issuer: the X.500 form, most specific attribute first.
std::string name_of(PCCERT_CONTEXT cert, DWORD flags) {
  DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  const DWORD n = ::CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, flags, &type, nullptr, 0);
  // The length includes the terminator, so 1 means an empty name.
  if (n <= 1) return {};
  std::wstring text(n, L'\0');
  const DWORD got = ::CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, flags, &type, text.data(), n);
  text.resize(got > 0 ? got - 1 : 0);
  return to_utf8(with_oid_prefixes(text));
}

// Oid.FriendlyName: the system's name for the identifier in any group (in the user's language),
// nothing when it has none.
std::optional<std::string> oid_name(const char* oid) {
  if (oid == nullptr) return std::nullopt;
  const CRYPT_OID_INFO* info =
      ::CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(oid), 0);
  if (info == nullptr || info->pwszName == nullptr) return std::nullopt;
  return to_utf8(info->pwszName);
}

// The enhanced key usage extension's identifiers in their order, named and joined with ", "
// (PowerShell's EnhancedKeyUsageList reads the extension alone; a name the system lacks is an
// empty item, as -join writes a null).
std::string key_usages(PCCERT_CONTEXT cert) {
  const CERT_INFO* info = cert->pCertInfo;
  const CERT_EXTENSION* ext =
      ::CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
  if (ext == nullptr) return {};
  CERT_ENHKEY_USAGE* usage = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_ENHANCED_KEY_USAGE,
                             ext->Value.pbData, ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &usage, &size)) {
    // An extension that cannot be decoded reads the same as one that is absent.
    return {};
  }
  std::string out;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (i > 0) out += ", ";
    out += oid_name(usage->rgpszUsageIdentifier[i]).value_or("");
  }
  ::LocalFree(usage);
  return out;
}

std::string friendly_name(PCCERT_CONTEXT cert) {
  const auto data = property(cert, CERT_FRIENDLY_NAME_PROP_ID);
  if (!data || data->size() < sizeof(wchar_t)) return {};
  // The property size is in bytes; a stray odd byte at the end is dropped, so 7 bytes give 3
  // characters.
  std::wstring text(data->size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data->data(), text.size() * sizeof(wchar_t));
  text.resize(std::wcslen(text.c_str()));  // up to the first NUL, as .NET marshals it
  return to_utf8(text);
}

std::uint64_t ticks(const FILETIME& t) {
  // The cast comes before the shift, since shifting a 32-bit DWORD by 32 is undefined.
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The data behind info belongs to the context and goes away with it, so the fields are copied into
// strings here.
StoreCertificate describe(PCCERT_CONTEXT cert) {
  const CERT_INFO* info = cert->pCertInfo;
  StoreCertificate c;
  if (const auto hash = property(cert, CERT_SHA1_HASH_PROP_ID)) {
    c.thumbprint = hex_upper(hash->data(), static_cast<DWORD>(hash->size()), false);
  }
  c.subject = name_of(cert, 0);
  c.issuer = name_of(cert, CERT_NAME_ISSUER_FLAG);
  c.friendly_name = friendly_name(cert);
  c.not_before = round_trip_local(ticks(info->NotBefore));
  c.not_after = round_trip_local(ticks(info->NotAfter));
  DWORD size = 0;
  // Only the presence of key provider information is asked for; the key itself is not opened.
  c.has_private_key =
      ::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != 0;
  // The integer is stored least significant byte first; .NET prints it the other way round.
  c.serial_number = hex_upper(info->SerialNumber.pbData, info->SerialNumber.cbData, true);
  c.enhanced_key_usage = key_usages(cert);
  c.signature_algorithm = oid_name(info->SignatureAlgorithm.pszObjId);
  return c;
}

class CryptoApiStore final : public CertificateStore {
 public:
  std::vector<StoreCertificate> personal_certificates() override {
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"My");
    if (store == nullptr) throw_win32_error(::GetLastError(), "CertOpenStore");
    std::vector<StoreCertificate> out;
    PCCERT_CONTEXT cert = nullptr;
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      // Passing the previous context back frees it, so the loop releases nothing itself and no
      // pointer into the old context may be kept.
      cert = ::CertEnumCertificatesInStore(store, cert);
      if (cert == nullptr) break;
      out.push_back(describe(cert));
    }
    // Read before the store is closed, as that call can change the last error.
    const DWORD end = ::GetLastError();
    ::CertCloseStore(store, 0);
    // A null context means either the end or a failure; only the last error tells them apart.
    if (end != ERROR_SUCCESS && end != static_cast<DWORD>(CRYPT_E_NOT_FOUND) &&
        end != ERROR_NO_MORE_FILES) {
      throw_win32_error(end, "CertEnumCertificatesInStore");
    }
    return out;
  }
};

}  // namespace

std::wstring with_oid_prefixes(const std::wstring& name) {
  std::wstring out;
  out.reserve(name.size() + 8);
  bool quoted = false;
  bool at_type = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t ch = name[i];
    if (at_type) {
      at_type = false;
      const size_t eq = name.find(L'=', i);
      if (eq != std::wstring::npos && is_dotted_number(std::wstring_view(name).substr(i, eq - i))) {
        out += L"OID.";
      }
    }
    out += ch;
    if (ch == L'"') {
      quoted = !quoted;  // an inner quote is doubled, which toggles twice
    } else if (!quoted && (ch == L',' || ch == L'+') && i + 1 < name.size() &&
               name[i + 1] == L' ') {
      out += L' ';
      ++i;
      at_type = true;
    }
  }
  return out;
}

std::string round_trip_local(std::uint64_t filetime) {
  // SYSTEMTIME keeps only milliseconds, so the part below one second is set aside and printed
  // unchanged: a remainder of 1234567 ends as ".1234567".
  const std::uint64_t fraction = filetime % kTicksPerSecond;
  const std::uint64_t whole = filetime - fraction;
  FILETIME utc_ft{static_cast<DWORD>(whole), static_cast<DWORD>(whole >> 32)};
  SYSTEMTIME utc{}, local{};
  TIME_ZONE_INFORMATION zone{};
  FILETIME local_ft{};
  if (!::FileTimeToSystemTime(&utc_ft, &utc)) return {};
  // The zone's rules for that year, as DateTime.ToLocalTime applies them.
  const bool have_zone = ::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) != 0;
  // If the conversion fails, UTC stands in for local time and the offset comes out as +00:00.
  if (!::SystemTimeToTzSpecificLocalTime(have_zone ? &zone : nullptr, &utc, &local)) local = utc;
  if (!::SystemTimeToFileTime(&local, &local_ft)) return {};
  // Both times are read as tick counts and subtracted: one hour ahead is 36,000,000,000 ticks, /
  // 10,000,000 / 60 = 60 minutes. The casts to signed keep zones behind UTC negative.
  const auto offset_minutes = static_cast<long long>(
      (static_cast<long long>(ticks(local_ft)) - static_cast<long long>(whole)) /
      static_cast<long long>(kTicksPerSecond) / 60);
  // The sign is printed separately, so -210 minutes becomes "-03:30" and neither part carries its
  // own minus.
  const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char out[48];
  std::snprintf(out, sizeof out, "%04u-%02u-%02uT%02u:%02u:%02u.%07llu%c%02lld:%02lld",
                static_cast<unsigned>(local.wYear), static_cast<unsigned>(local.wMonth),
                static_cast<unsigned>(local.wDay), static_cast<unsigned>(local.wHour),
                static_cast<unsigned>(local.wMinute), static_cast<unsigned>(local.wSecond),
                static_cast<unsigned long long>(fraction), offset_minutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return out;
}

std::unique_ptr<CertificateStore> make_certificate_store() {
  return std::make_unique<CryptoApiStore>();
}

}  // namespace oblenta::platform::win32
