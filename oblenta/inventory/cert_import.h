#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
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

// Which of records the browsers present for the rule of records[index] (its issuer and subject
// names); nothing when they present none.
using PresentedFor = std::function<std::optional<std::size_t>(const std::vector<Record>& records,
                                                              std::size_t index)>;

// What the status line says once the list has been reloaded after an import: the new
// certificate, and when it shares its names with others (a renewal), which one the browsers
// will present, by presented (without it, the one that expires last). index is set to the new
// certificate's place in records when it is there.
std::string imported_text(const std::vector<Record>& records, const std::string& thumbprint,
                          std::optional<std::size_t>& index, const PresentedFor& presented = {});

}  // namespace oblenta::inventory
