/*
 * Keeps a JSON list with one remembered certificate per access name and carries it along when the
 * accesses are edited. The functions that take a path lock the file first and then read it through
 * one helper, which returns an array or throws, so the steps after it can loop and append without
 * checking. recent_for and carry_recents work on lists in memory and take no lock.
 */
#include "oblenta/recents.h"

#include <set>

#include "base/file.h"
#include "oblenta/list_file.h"

namespace oblenta::lists {

namespace fs = std::filesystem;

namespace {

// The list under the file's lock; an invalid file is kept beside it and replaced by "[]".
Json read_recents_locked(const fs::path& file, std::optional<fs::path>& invalid_copy) {
  const auto bytes = read_list_bytes(file);
  if (!bytes) return Json::array();
  auto parsed = parse_list_text(*bytes);
  if (parsed && parsed->is_array()) return *parsed;
  // The old bytes are copied before the file is overwritten, so if writing the copy throws, the
  // original is still in place. invalid_copy is set only once both writes are done.
  fs::path copy = file;
  copy += ".invalid";
  base::write_file_atomic(copy, *bytes);
  base::write_json_file(file, Json::array());
  invalid_copy = copy;
  return Json::array();
}

std::set<std::string> names_of(const Json& accesses) {
  std::set<std::string> names;
  if (!accesses.is_array()) return names;
  for (const Json& a : accesses) names.insert(text_of(a, "name"));
  return names;
}

}  // namespace

Json load_recents(const fs::path& file, std::optional<fs::path>& invalid_copy) {
  auto lock = lock_list_file(file);
  return read_recents_locked(file, invalid_copy);
}

// The pointer leads into recents, so it is good only while that list lives unchanged.
const Json* recent_for(const Json& recents, const std::string& access_name) {
  if (!recents.is_array()) return nullptr;
  for (const Json& e : recents) {
    if (e.is_object() && text_of(e, "name") == access_name) return &e;
  }
  return nullptr;
}

Json remember_certificate(const fs::path& file, const std::string& access_name,
                          const std::string& url, const RecentCertificate& cert,
                          std::optional<fs::path>& invalid_copy) {
  auto lock = lock_list_file(file);
  Json recents = read_recents_locked(file, invalid_copy);
  Json entry = Json::object();
  entry["name"] = access_name;
  entry["url"] = url;
  entry["Thumbprint"] = cert.thumbprint;
  entry["issuer_cn"] = cert.issuer_cn;
  entry["subject_cn"] = cert.subject_cn;
  entry["NotAfter"] = cert.not_after;
  bool replaced = false;
  // Stops at the first entry with the name, the same one recent_for finds.
  for (Json& e : recents) {
    if (e.is_object() && text_of(e, "name") == access_name) {
      e = entry;
      replaced = true;
      break;
    }
  }
  if (!replaced) recents.push_back(std::move(entry));
  base::write_json_file(file, recents);
  return recents;
}

Json carry_recents(const Json& recents, const Json& before, const Json& after) {
  Json carried = Json::array();
  if (!recents.is_array()) return carried;
  const std::set<std::string> old_names = names_of(before), new_names = names_of(after);
  std::set<std::string> taken;
  for (const Json& e : recents) {
    const std::string name = text_of(e, "name");
    if (new_names.count(name) != 0) {
      // A second entry for the same name fails the insert and is dropped.
      if (taken.insert(name).second) carried.push_back(e);
      continue;
    }
    // A rename is a removal and an addition: the one new name with the same address.
    const std::string url = text_of(e, "url");
    std::optional<std::string> renamed;
    int matches = 0;
    if (after.is_array()) {
      for (const Json& a : after) {
        const std::string n = text_of(a, "name");
        // An empty optional differs from every string, so the first candidate counts; the same
        // name on the next matching row does not count again.
        if (old_names.count(n) == 0 && text_of(a, "url") == url && n != renamed) {
          renamed = n;
          ++matches;
        }
      }
    }
    // If access A at address u becomes B at u, matches is 1 and A's entry moves to B. If B and C
    // are both new at u, matches is 2 and the entry is dropped.
    if (matches == 1 && taken.insert(*renamed).second) {
      Json moved = e;
      moved["name"] = *renamed;
      carried.push_back(std::move(moved));
    }
  }
  return carried;
}

Json carry_recents_file(const fs::path& file, const Json& before, const Json& after,
                        std::optional<fs::path>& invalid_copy) {
  auto lock = lock_list_file(file);
  const Json recents = read_recents_locked(file, invalid_copy);
  Json carried = carry_recents(recents, before, after);
  // A missing file reads as an empty array and carries to an empty array, so it is not created
  // here.
  if (carried != recents) base::write_json_file(file, carried);
  return carried;
}

}  // namespace oblenta::lists
