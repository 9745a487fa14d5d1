#pragma once
#include "app/config/config.h"
#include "base/json.h"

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

}  // namespace oblenta::lists
