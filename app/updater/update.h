#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/auth/client.h"
#include "app/config/config.h"
#include "base/json.h"

namespace oblenta::updater {

// GET updates/check; nullopt on any failure at all (no token, no connection, error status,
// a body that is not JSON).
std::optional<Json> check_for_updates(const auth::ClientSettings& client);

// What a list's update that was abandoned hands on: the list's endpoint and the failure's text.
using ListFailure = std::function<void(const std::string& list, const std::string& text)>;

// Merges the service's additions into sites.json and accesos.json where the payload's hash
// differs from the stored one, then saves the state. Returns {sites_updated, accesos_updated,
// new_sites_count, new_accesos_count}. A failure inside one list abandons that list only (and
// goes to failed, when given); a payload that is not an object throws std::invalid_argument
// before anything is touched, and a failed state write throws.
Json apply_data_updates(const auth::ClientSettings& client, const config::Config& cfg,
                        const Json& payload, const ListFailure& failed = {});

// The local list unchanged, then each server entry whose key (trimmed, lower case; for access
// entries the `url`) the local list lacks, as sent. Returns the list and the number appended.
// An entry of the wrong kind throws std::invalid_argument. A site pattern that may never reach
// the rules (oblenta/site_check.h) is left out, unchanged entries beside it are merged.
std::pair<Json, int> merge_sites(const Json& server, const Json& local);
std::pair<Json, int> merge_accesos(const Json& server, const Json& local);

// True when version text a is greater than b; false when either is not a text of whole numbers.
bool version_gt(const Json& a, const Json& b);

// update_state.json; the default {"sites_hash": "", "accesos_hash": ""} when it is absent,
// unreadable, not valid JSON or not an object.
Json _load_update_state(const config::Config& cfg);
void _save_update_state(const config::Config& cfg, const Json& state);

}  // namespace oblenta::updater
