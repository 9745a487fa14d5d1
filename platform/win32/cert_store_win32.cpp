#include "platform/win32/cert_store_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win32/cert_store_handle.h"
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

// The system's names for identifiers, each looked up once per read: CryptFindOIDInfo searches
// its whole table on every call (about 30 us under Wine, three or more per certificate).
class OidNames {
 public:
  // An attribute type's X.500 key name (CN, SERIALNUMBER, G...), or "OID." and the number for
  // one the system does not name.
  const std::wstring& rdn_type(const char* oid) {
    return find(rdn_types_, oid, CRYPT_RDN_ATTR_OID_GROUP_ID, [oid](const CRYPT_OID_INFO* info) {
      return info != nullptr && info->pwszName != nullptr && *info->pwszName != 0
                 ? std::wstring(info->pwszName)
                 : L"OID." + to_wide(oid);
    });
  }

  // Oid.FriendlyName: the name in any group (in the user's language), nothing when it has none.
  const std::optional<std::string>& friendly(const char* oid) {
    static const std::optional<std::string> kNone;
    if (oid == nullptr) return kNone;
    return find(friendly_, oid, 0, [](const CRYPT_OID_INFO* info) {
      return info == nullptr || info->pwszName == nullptr
                 ? std::nullopt
                 : std::optional<std::string>(to_utf8(info->pwszName));
    });
  }

 private:
  template <typename T, typename Make>
  static const T& find(std::map<std::string, T, std::less<>>& names, const char* oid, DWORD group,
                       Make make) {
    auto it = names.find(std::string_view(oid));
    if (it == names.end()) {
      it = names
               .emplace(oid, make(::CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(oid),
                                                     group)))
               .first;
    }
    return it->second;
  }

  std::map<std::string, std::wstring, std::less<>> rdn_types_;
  std::map<std::string, std::optional<std::string>, std::less<>> friendly_;
};

// X509Certificate.Subject and .Issuer: Windows' X.500 form of the decoded name, most specific
// attribute first. Wine's own conversion quotes values that Windows leaves bare.
std::string name_of(const CERT_NAME_BLOB& blob, OidNames& oids) {
  CERT_NAME_INFO* name = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, blob.pbData, blob.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size)) {
    return {};
  }
  std::wstring text;
  for (DWORD r = name->cRDN; r-- > 0;) {
    const CERT_RDN& rdn = name->rgRDN[r];
    for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
      const CERT_RDN_ATTR& attr = rdn.rgRDNAttr[a];
      if (!text.empty()) text += a == 0 ? L", " : L" + ";
      text += oids.rdn_type(attr.pszObjId);
      text += L'=';
      if (attr.dwValueType == CERT_RDN_ENCODED_BLOB || attr.dwValueType == CERT_RDN_OCTET_STRING) {
        // Not text: as the system writes such a value.
        const DWORD n = ::CertRDNValueToStrW(
            attr.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attr.Value), nullptr, 0);
        std::wstring value(n, L'\0');
        if (n > 1) {
          ::CertRDNValueToStrW(attr.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attr.Value),
                               value.data(), n);
        }
        value.resize(n > 0 ? n - 1 : 0);
        text += value;
      } else {
        const auto* chars = reinterpret_cast<const wchar_t*>(attr.Value.pbData);
        text += x500_value(std::wstring_view(
            chars, chars == nullptr ? 0 : ::wcsnlen(chars, attr.Value.cbData / sizeof(wchar_t))));
      }
    }
  }
  ::LocalFree(name);
  return to_utf8(text);
}

// The enhanced key usage extension's identifiers in their order, named and joined with ", "
// (PowerShell's EnhancedKeyUsageList reads the extension alone; a name the system lacks is an
// empty item, as -join writes a null).
std::string key_usages(PCCERT_CONTEXT cert, OidNames& oids) {
  const CERT_INFO* info = cert->pCertInfo;
  const CERT_EXTENSION* ext =
      ::CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
  if (ext == nullptr) return {};
  CERT_ENHKEY_USAGE* usage = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_ENHANCED_KEY_USAGE,
                             ext->Value.pbData, ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &usage, &size)) {
    return {};
  }
  std::string out;
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (i > 0) out += ", ";
    out += oids.friendly(usage->rgpszUsageIdentifier[i]).value_or("");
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

StoreCertificate describe(PCCERT_CONTEXT cert, OidNames& oids, LocalTimes& times) {
  const CERT_INFO* info = cert->pCertInfo;
  StoreCertificate c;
  if (const auto hash = property(cert, CERT_SHA1_HASH_PROP_ID)) {
    c.thumbprint = hex_upper(hash->data(), static_cast<DWORD>(hash->size()), false);
  }
  c.subject = name_of(info->Subject, oids);
  c.issuer = name_of(info->Issuer, oids);
  c.friendly_name = friendly_name(cert);
  c.not_before = times.round_trip(ticks(info->NotBefore));
  c.not_after = times.round_trip(ticks(info->NotAfter));
  DWORD size = 0;
  c.has_private_key =
      ::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != 0;
  // The integer is stored least significant byte first; .NET prints it the other way round.
  c.serial_number = hex_upper(info->SerialNumber.pbData, info->SerialNumber.cbData, true);
  c.enhanced_key_usage = key_usages(cert, oids);
  c.signature_algorithm = oids.friendly(info->SignatureAlgorithm.pszObjId);
  return c;
}

class CryptoApiStore final : public CertificateStore {
 public:
  std::vector<StoreCertificate> personal_certificates() override {
    const UniqueCertStore store = open_personal_store();
    return read_certificates(store.get());
  }
};

}  // namespace

UniqueCertStore open_personal_store() {
  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"My");
  if (store == nullptr) throw_win32_error(::GetLastError(), "CertOpenStore");
  return UniqueCertStore(store);
}

std::vector<StoreCertificate> read_certificates(void* store) {
  std::vector<StoreCertificate> out;
  PCCERT_CONTEXT cert = nullptr;
  OidNames oids;
  LocalTimes times;
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    cert = ::CertEnumCertificatesInStore(store, cert);
    if (cert == nullptr) break;
    try {
      out.push_back(describe(cert, oids, times));
    } catch (...) {
      ::CertFreeCertificateContext(cert);
      throw;
    }
  }
  const DWORD end = ::GetLastError();
  if (end != ERROR_SUCCESS && end != static_cast<DWORD>(CRYPT_E_NOT_FOUND) &&
      end != ERROR_NO_MORE_FILES) {
    throw_win32_error(end, "CertEnumCertificatesInStore");
  }
  return out;
}

std::wstring x500_value(std::wstring_view value) {
  constexpr std::wstring_view kWhite = L" \t\r\n\v\f";
  const bool quoted = value.empty() || kWhite.find(value.front()) != std::wstring_view::npos ||
                      kWhite.find(value.back()) != std::wstring_view::npos ||
                      value.find_first_of(L",+=\"\n<>#;") != std::wstring_view::npos;
  if (!quoted) return std::wstring(value);
  std::wstring out;
  out.reserve(value.size() + 2);
  out += L'"';
  for (const wchar_t ch : value) {
    out += ch;
    if (ch == L'"') out += L'"';
  }
  out += L'"';
  return out;
}

// The zone's rules of one year, fetched once: the start and end of summer time in UTC seconds
// since 1601 and the offsets in minutes, or none when the rules are not in the day-of-month form
// (then each date goes through the system).
struct LocalTimes::Year {
  bool have_zone = false;
  TIME_ZONE_INFORMATION zone{};
  bool computed = false;
  bool northern = true;
  bool has_summer = false;
  std::int64_t summer_start = 0, summer_end = 0;
  long long standard_offset = 0, summer_offset = 0;

  long long offset(std::int64_t seconds) const {
    if (!has_summer) return standard_offset;
    const bool summer = northern ? seconds >= summer_start && seconds < summer_end
                                 : seconds >= summer_start || seconds < summer_end;
    return summer ? summer_offset : standard_offset;
  }
};

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDays1601To1970 = 134774;

// Days since 1601-01-01 of a proleptic Gregorian date, and back (400-year cycles from 1601).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + kDays1601To1970;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civil_from_days(std::int64_t days) {
  const std::int64_t z = days - kDays1601To1970 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// A transition rule ("the last Sunday of March at 02:00") in that year, as local seconds since
// 1601; a rule that ends within a second counts from the next whole second.
std::optional<std::int64_t> rule_seconds(std::int64_t year, const SYSTEMTIME& rule) {
  if (rule.wYear != 0 || rule.wMonth < 1 || rule.wMonth > 12 || rule.wDay < 1 || rule.wDay > 5 ||
      rule.wDayOfWeek > 6 || rule.wHour > 23 || rule.wMinute > 59 || rule.wSecond > 59) {
    return std::nullopt;
  }
  const std::int64_t first = days_from_civil(year, rule.wMonth, 1);
  const auto first_weekday = static_cast<unsigned>((first + 1) % 7);  // 1601-01-01: a Monday
  unsigned day = 1 + (rule.wDayOfWeek + 7 - first_weekday) % 7 + 7 * (rule.wDay - 1u);
  while (day > days_in_month(year, rule.wMonth)) day -= 7;
  return (first + day - 1) * kSecondsPerDay + rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond +
         (rule.wMilliseconds > 0 ? 1 : 0);
}

std::string round_trip_text(std::int64_t utc_seconds, std::uint64_t fraction,
                            long long offset_minutes) {
  const std::int64_t local = utc_seconds + offset_minutes * 60;
  if (local < 0) return {};  // before 1601, which no FILETIME holds
  const Civil date = civil_from_days(local / kSecondsPerDay);
  if (date.year > 30827) return {};  // beyond what a SYSTEMTIME holds
  const auto time = static_cast<unsigned>(local % kSecondsPerDay);
  const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char out[48];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02u.%07llu%c%02lld:%02lld",
                static_cast<long long>(date.year), date.month, date.day, time / 3600,
                time / 60 % 60, time % 60, static_cast<unsigned long long>(fraction),
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out;
}

}  // namespace

LocalTimes::LocalTimes() = default;
LocalTimes::~LocalTimes() = default;

// The offset SystemTimeToTzSpecificLocalTime gives, as DateTime.ToLocalTime applies it; none
// when the date cannot be converted.
std::optional<long long> LocalTimes::system_offset(std::int64_t utc_seconds, const Year& year) {
  const auto whole = static_cast<std::uint64_t>(utc_seconds) * kTicksPerSecond;
  FILETIME utc_ft{static_cast<DWORD>(whole), static_cast<DWORD>(whole >> 32)};
  SYSTEMTIME utc{}, local{};
  FILETIME local_ft{};
  if (!::FileTimeToSystemTime(&utc_ft, &utc)) return std::nullopt;
  if (!::SystemTimeToTzSpecificLocalTime(year.have_zone ? &year.zone : nullptr, &utc, &local)) {
    local = utc;
  }
  if (!::SystemTimeToFileTime(&local, &local_ft)) return std::nullopt;
  return (static_cast<long long>(ticks(local_ft)) - static_cast<long long>(whole)) /
         static_cast<long long>(kTicksPerSecond) / 60;
}

const LocalTimes::Year& LocalTimes::year_of(std::int64_t utc_seconds) {
  const std::int64_t y = civil_from_days(utc_seconds / kSecondsPerDay).year;
  auto& slot = years_[y];
  if (slot) return *slot;
  slot = std::make_unique<Year>();
  Year& year = *slot;
  year.have_zone =
      ::GetTimeZoneInformationForYear(static_cast<USHORT>(y), nullptr, &year.zone) != 0;
  if (!year.have_zone) return year;
  const TIME_ZONE_INFORMATION& z = year.zone;
  const std::int64_t jan = days_from_civil(y, 1, 1) * kSecondsPerDay;
  const std::int64_t next_jan = days_from_civil(y + 1, 1, 1) * kSecondsPerDay;
  year.standard_offset = -(static_cast<long long>(z.Bias) + z.StandardBias);
  year.summer_offset = -(static_cast<long long>(z.Bias) + z.DaylightBias);
  const auto start = rule_seconds(y, z.DaylightDate);  // in local standard time
  const auto end = rule_seconds(y, z.StandardDate);    // in local summer time
  std::vector<std::int64_t> checks = {jan, next_jan - 1, jan + (next_jan - jan) / 2};
  if (z.DaylightDate.wMonth != 0 && start && end) {
    year.has_summer = true;
    year.northern = z.DaylightDate.wMonth < z.StandardDate.wMonth;
    year.summer_start = *start + year.standard_offset * -60;
    year.summer_end = *end + year.summer_offset * -60;
    for (const std::int64_t t : {year.summer_start, year.summer_end}) {
      checks.insert(checks.end(), {t - 1, t, t + 3600});
    }
  } else if (z.DaylightDate.wMonth != 0 || z.StandardDate.wMonth != 0) {
    return year;  // rules in another form
  } else {
    // No summer time: whatever offset the system applies all year.
    const auto offset = system_offset(jan, year);
    if (!offset) return year;
    year.standard_offset = *offset;
  }
  // The rules read as the system reads them, or each date goes through it.
  for (const std::int64_t t : checks) {
    if (t < jan || t >= next_jan) continue;
    if (system_offset(t, year) != year.offset(t)) return year;
  }
  year.computed = true;
  return year;
}

std::string LocalTimes::round_trip(std::uint64_t filetime) {
  if (filetime >= (std::uint64_t{1} << 63)) return {};
  const auto seconds = static_cast<std::int64_t>(filetime / kTicksPerSecond);
  const Year& year = year_of(seconds);
  if (!year.computed) return round_trip_by_system(filetime);
  return round_trip_text(seconds, filetime % kTicksPerSecond, year.offset(seconds));
}

std::string LocalTimes::round_trip_by_system(std::uint64_t filetime) {
  if (filetime >= (std::uint64_t{1} << 63)) return {};
  const auto seconds = static_cast<std::int64_t>(filetime / kTicksPerSecond);
  const auto offset = system_offset(seconds, year_of(seconds));
  if (!offset) return {};
  return round_trip_text(seconds, filetime % kTicksPerSecond, *offset);
}

std::string round_trip_local(std::uint64_t filetime) {
  return LocalTimes().round_trip(filetime);
}

std::unique_ptr<CertificateStore> make_certificate_store() {
  return std::make_unique<CryptoApiStore>();
}

}  // namespace oblenta::platform::win32
