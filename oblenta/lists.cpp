/*
 * Loads and saves the two JSON lists, putting the built-in list in place of a file that is missing
 * or does not parse. Both loads go through one routine that holds the file's lock from the read to
 * the replacement, so no other holder of that lock can write in between. The paths of kept copies
 * can then be gathered into a note for the user.
 */
#include "oblenta/lists.h"

#include "base/file.h"
#include "base/text.h"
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
  // The lock is recursive, so load_or_restore can call this while already holding it.
  auto lock = lock_list_file(file);
  base::write_json_file(file, list);
}

Json load_or_restore(const fs::path& file, const Json& builtin,
                     std::optional<fs::path>* invalid_copy = nullptr) {
  auto lock = lock_list_file(file);
  // A file that cannot be read throws here and stays as it is.
  std::optional<fs::path> copy;
  if (auto bytes = read_list_bytes(file)) {
    // Any valid JSON is returned, even if it is not an array; callers must check the shape.
    if (auto parsed = parse_list_text(*bytes)) return *parsed;
    copy = invalid_copy_of(file);
    // The copy comes before the replacement: if writing it throws, the original file is still
    // untouched.
    base::write_file_atomic(*copy, *bytes);
  }
  save(file, builtin);
  // Reached only after the save succeeded, so a reported copy means the list really was replaced.
  if (copy && invalid_copy != nullptr) *invalid_copy = copy;
  return builtin;
}

}  // namespace

Json load_sites(const config::Config& cfg) {
  return load_or_restore(cfg.SITES_FILE, DEFAULT_SITES());
}

Json load_sites(const config::Config& cfg, std::optional<fs::path>& invalid_copy) {
  return load_or_restore(cfg.SITES_FILE, DEFAULT_SITES(), &invalid_copy);
}

Json load_accesses(const config::Config& cfg, std::optional<fs::path>& invalid_copy) {
  return load_or_restore(cfg.ACCESSES_FILE, DEFAULT_ACCESSES(), &invalid_copy);
}

std::string replaced_lists_note(const std::vector<fs::path>& invalid_copies) {
  if (invalid_copies.empty()) return "";
  std::vector<std::string> name_list, copy_list;
  for (const fs::path& copy : invalid_copies) {
    fs::path name = copy.filename();
    // Drops only the last extension, undoing invalid_copy_of: "sites.json.invalid" becomes
    // "sites.json".
    name.replace_extension();
    name_list.push_back(base::path_to_utf8(name));
    copy_list.push_back(base::path_to_utf8(copy));
  }
  const std::string names = base::joined_list(name_list), copies = base::joined_list(copy_list);
  if (invalid_copies.size() == 1) {
    return "El archivo " + names +
           " no era JSON válido y se ha sustituido por la lista predeterminada; su contenido "
           "anterior está en " +
           copies + ".";
  }
  return "Los archivos " + names +
         " no eran JSON válido y se han sustituido por las listas predeterminadas; su contenido "
         "anterior está en " +
         copies + ".";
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
