#include "oblenta/lists.h"

#include "base/file.h"
#include "oblenta/default_lists.h"
#include "oblenta/list_file.h"

namespace oblenta::lists {

namespace fs = std::filesystem;

namespace {

// Where the bytes of a list file that is not valid JSON are kept before it is replaced.
fs::path invalid_copy_of(const fs::path& file) {
  fs::path copy = file;
  copy += ".invalid";
  return copy;
}

void save(const fs::path& file, const Json& list) {
  auto lock = lock_list_file(file);
  base::write_json_file(file, list);
}

Json load_or_restore(const fs::path& file, const Json& builtin) {
  auto lock = lock_list_file(file);
  // A file that cannot be read throws here and stays as it is.
  if (auto bytes = read_list_bytes(file)) {
    if (auto parsed = parse_list_text(*bytes)) return *parsed;
    base::write_file_atomic(invalid_copy_of(file), *bytes);
  }
  save(file, builtin);
  return builtin;
}

}  // namespace

Json load_sites(const config::Config& cfg) {
  return load_or_restore(cfg.SITES_FILE, DEFAULT_SITES());
}

void save_sites(const config::Config& cfg, const Json& sites) {
  save(cfg.SITES_FILE, sites);
}

Json load_accesses(const config::Config& cfg) {
  return load_or_restore(cfg.ACCESSES_FILE, DEFAULT_ACCESSES());
}

void save_accesses(const config::Config& cfg, const Json& accesses) {
  save(cfg.ACCESSES_FILE, accesses);
}

}  // namespace oblenta::lists
