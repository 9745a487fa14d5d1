#pragma once
// Auto-select rules for Chrome and Edge: built for one certificate, written to policies.json and
// to both browsers' policy keys, cleared again, and read back from the file.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "base/json.h"
#include "oblenta/autoselect/policy_keys.h"
#include "platform/registry.h"

namespace oblenta::autoselect {

// One rule: {"pattern": P, "filter": {"ISSUER": {"CN": I}, "SUBJECT": {"CN": S}}}, with I and S
// from the record's issuer_cn and subject_cn ("" when absent).
Json make_rule(const Json& cert, const std::string& pattern);

// One rule per site, in order, written to policies.json and then to both keys. Every failure
// reaches the caller; the file is always written before the registry is touched. When a key
// fails, the keys already changed and policies.json are put back as they were before the
// failure reaches the caller; a failure to put them back is added to its text.
void activate_certificate(platform::Registry& registry, const config::Config& cfg, const Json& cert,
                          const std::vector<std::string>& sites);

// Writes the empty list to policies.json and to both keys, all or nothing as above.
void clear_active(platform::Registry& registry, const config::Config& cfg);

// Replaces POLICIES_FILE with the rule list in the data-file layout.
void _write_policies(const config::Config& cfg, const Json& rules);

// Makes each key of REG_PATHS hold exactly the rules, as values "1", "2", ... in one-line JSON.
// On a failure every key already changed gets back the values it held, then the failure is
// rethrown.
void _sync_to_registry(platform::Registry& registry, const Json& rules);

// The subject common name of the first rule in policies.json (possibly ""); nullopt when there
// is no active rule, which includes every file this program would not have written. Never throws.
std::optional<std::string> read_active_subject_cn(const config::Config& cfg);

}  // namespace oblenta::autoselect
