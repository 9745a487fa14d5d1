#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cert_store.h"

namespace oblenta::platform::win32 {

// The current user's "My" store through the CryptoAPI, read the way .NET reads it for
// PowerShell's certificate provider.
std::unique_ptr<CertificateStore> make_certificate_store();

// A FILETIME count (100 ns since 1601, UTC) as .NET's DateTime.FromFileTime(t).ToString("o")
// writes it: local time of the machine's zone, seven fractional digits, the offset (+01:00).
std::string round_trip_local(std::uint64_t filetime);

// Windows writes an attribute type without a short name as "OID." and its number; Wine leaves
// the prefix out. Adds it to every such type outside quoted values (a no-op on Windows).
std::wstring with_oid_prefixes(const std::wstring& name);

}  // namespace oblenta::platform::win32
