#pragma once
#include "app/config/config.h"
#include "base/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace oblenta::lists {

// The site list (sites.json) and the access list (accesos.json). A load returns the parsed
// file unchanged. A missing file, or one that is not valid JSON, is replaced by the built-in
// list, which is returned; the bytes of an invalid file are first kept beside it as
// <name>.invalid. A file that exists but cannot be read (a folder, no permission) throws its
// std::system_error and is left alone. Saves replace the file atomically. All of them hold
// the file's lock (list_file.h).
Json load_sites(const config::Config& cfg);
void save_sites(const config::Config& cfg, const Json& sites);
Json load_accesses(const config::Config& cfg);
void save_accesses(const config::Config& cfg, const Json& accesses);

// The same loads, telling where the old bytes were kept when the file was replaced because
// it was not valid JSON (invalid_copy is left alone otherwise).
Json load_sites(const config::Config& cfg, std::optional<std::filesystem::path>& invalid_copy);
Json load_accesses(const config::Config& cfg, std::optional<std::filesystem::path>& invalid_copy);

// The status line's Spanish note on list files replaced by the built-in lists, naming the
// copies of their old bytes; "" when there are none.
std::string replaced_lists_note(const std::vector<std::filesystem::path>& invalid_copies);

}  // namespace oblenta::lists
