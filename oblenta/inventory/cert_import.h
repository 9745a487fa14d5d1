#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/secret.h"
#include "oblenta/inventory/record.h"
#include "platform/cert_import.h"

namespace oblenta::inventory {

// Files larger than this are not read: no certificate with its key comes near it.
inline constexpr std::uintmax_t kMaxPfxBytes = 1 << 20;

// Reads a .pfx/.p12 file and imports it through importer. The password is taken over and
// overwritten before this returns, also when it throws. Returns the thumbprint. Throws
// platform::ImportError (a file too large counts as not_pkcs12) and std::system_error.
std::string import_certificate_file(platform::CertificateImporter& importer,
                                    const std::filesystem::path& file, base::SecretText password,
                                    bool exportable);

// The Spanish message of each refusal.
std::string import_failure_text(platform::ImportFailure failure);

// Whom a certificate names, for the status line: its organisation or holder, and the DNI.
std::string certificate_holder(const Record& cert);

// What the status line says once the list has been reloaded after an import: the new
// certificate, and when it shares its names with others (a renewal), which one the browsers
// will present. index is set to the new certificate's place in records when it is there.
std::string imported_text(const std::vector<Record>& records, const std::string& thumbprint,
                          std::optional<std::size_t>& index);

}  // namespace oblenta::inventory
