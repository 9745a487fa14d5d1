#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace oblenta::lists {

// recientes.json: the certificate of the last successful "Activar y abrir" per saved access.
// One JSON array of entries, in the list files' format:
//   {"name": access name, "url": its address, "Thumbprint": ..., "issuer_cn": ...,
//    "subject_cn": ..., "NotAfter": ...}
// The names and dates are kept so that a renewal can be found once the certificate is gone.

// The entries. A missing file is an empty list (nothing is written). A file that is not a
// valid JSON array is kept as <name>.invalid (invalid_copy says where) and replaced by "[]".
// A file that exists but cannot be read throws its std::system_error and is left alone.
Json load_recents(const std::filesystem::path& file,
                  std::optional<std::filesystem::path>& invalid_copy);

// The entry of an access name, or nullptr.
const Json* recent_for(const Json& recents, const std::string& access_name);

// What remember_certificate stores for a certificate.
struct RecentCertificate {
  std::string thumbprint, issuer_cn, subject_cn, not_after;
};

// Remembers cert for the access (name, url), replacing that name's entry or appending one, and
// saves the file atomically under its lock. Returns the list as saved. An unreadable or invalid
// file is treated as load_recents treats it.
Json remember_certificate(const std::filesystem::path& file, const std::string& access_name,
                          const std::string& url, const RecentCertificate& cert,
                          std::optional<std::filesystem::path>& invalid_copy);

// The entries after the access list changed from before to after (the access dialog's save):
// an entry whose name is still there stays; one whose access was renamed (its name is gone
// and exactly one new name has its address) moves to the new name; the others are dropped.
Json carry_recents(const Json& recents, const Json& before, const Json& after);

// carry_recents on the file, saved only when something changed. Returns the list.
Json carry_recents_file(const std::filesystem::path& file, const Json& before, const Json& after,
                        std::optional<std::filesystem::path>& invalid_copy);

}  // namespace oblenta::lists
