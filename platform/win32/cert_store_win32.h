#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cert_store.h"

namespace oblenta::platform::win32 {

// The current user's "My" store through the CryptoAPI, read the way .NET reads it for
// PowerShell's certificate provider.
std::unique_ptr<CertificateStore> make_certificate_store();

// The certificates of a store already open (an HCERTSTORE), as that store's reader returns them;
// apart so that the opening, which Wine makes read its whole registry store, can be timed alone.
std::vector<StoreCertificate> read_certificates(void* store);

// FILETIME counts (100 ns since 1601, UTC) as .NET's DateTime.FromFileTime(t).ToString("o")
// writes them: local time of the machine's zone, seven fractional digits, the offset (+01:00).
// The zone's rules are fetched once per year and checked against the system's conversion at
// their changes; a year whose rules read otherwise goes through the system date by date.
class LocalTimes {
 public:
  LocalTimes();
  ~LocalTimes();
  std::string round_trip(std::uint64_t filetime);
  // The same through SystemTimeToTzSpecificLocalTime for this date alone.
  std::string round_trip_by_system(std::uint64_t filetime);

 private:
  struct Year;
  const Year& year_of(std::int64_t utc_seconds);
  static std::optional<long long> system_offset(std::int64_t utc_seconds, const Year& year);
  std::map<std::int64_t, std::unique_ptr<Year>> years_;
};

// One date, with a fresh look at the zone.
std::string round_trip_local(std::uint64_t filetime);

// An attribute value as Windows writes it in an X.500 name: in quotes when it is empty, starts
// or ends with white space or holds one of , + = " < > # ; or a line break; inner quotes
// doubled.
std::wstring x500_value(std::wstring_view value);

}  // namespace oblenta::platform::win32
