// merge_sites and merge_accesos over any server and local JSON values.
#include <set>
#include <stdexcept>
#include <string>

#include "app/updater/update.h"
#include "base/text.h"
#include "fuzz_input.h"
#include "oblenta/site_check.h"

using namespace oblenta;

namespace {

// The merge key of an entry, or nothing for an entry of the wrong kind.
std::optional<std::string> key_of(const Json& entry, bool accesses) {
  if (accesses) {
    if (!entry.is_object()) return std::nullopt;
    return base::to_lower(base::trim(text_of(entry, "url")));
  }
  if (!entry.is_string()) return std::nullopt;
  return base::to_lower(base::trim(entry.get<std::string>()));
}

// Works out the expected new entries and whether both lists are well formed, then holds the merge
// to that: a result for a well-formed pair, std::invalid_argument for any other.
void check(const Json& server, const Json& local, bool accesses) {
  bool well_formed = server.is_array() && local.is_array();
  std::set<std::string> known;
  if (local.is_array()) {
    for (const Json& e : local) {
      auto k = key_of(e, accesses);
      if (!k)
        well_formed = false;
      else
        known.insert(*k);
    }
  }
  Json expected_new = Json::array();
  if (server.is_array()) {
    for (const Json& e : server) {
      // known holds local keys only and is not extended here, so two server accesses with the same
      // new url are both expected. The pattern test sees only strings, as key_of has already
      // turned away other site entries.
      auto k = key_of(e, accesses);
      if (!k)
        well_formed = false;
      else if (!known.count(*k) && (accesses || lists::is_safe_site_pattern(e)))
        expected_new.push_back(e);
    }
  }
  try {
    const auto [merged, count] =
        accesses ? updater::merge_accesos(server, local) : updater::merge_sites(server, local);
    // This must come first: past it local is known to be an array, which the size and index checks
    // below rely on.
    fuzz::require(well_formed, "a list of the wrong kind is a failure");
    fuzz::require(count == static_cast<int>(expected_new.size()), "the count of new entries");
    fuzz::require(merged.is_array() && merged.size() == local.size() + expected_new.size(),
                  "the local list followed by the new entries");
    for (size_t i = 0; i < local.size(); ++i) fuzz::require(merged[i] == local[i], "local kept");
    for (size_t i = 0; i < expected_new.size(); ++i) {
      fuzz::require(merged[local.size() + i] == expected_new[i], "new entries as sent, in order");
    }
  } catch (const std::invalid_argument&) {
    fuzz::require(!well_formed, "a well-formed pair merges");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // [server, local]; any other value stands for both.
  const auto args = fuzz::json_args(fuzz::as_text(data, size), 2);
  if (!args) return 0;
  // With n = 2 there are always two elements: [["a"], ["b"]] gives server ["a"] and local ["b"],
  // while ["a"] becomes both.
  const Json& server = (*args)[0];
  const Json& local = (*args)[1];
  check(server, local, false);
  check(server, local, true);
  return 0;
}
