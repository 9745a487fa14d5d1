#pragma once
// What the browsers will really apply, read back from the registry (read only): whether a
// machine-wide list takes the place of the user's, and whether the user's keys still hold what
// policies.json says was written.
#include <string>
#include <vector>

#include "app/config/config.h"
#include "base/json.h"
#include "platform/registry.h"

namespace oblenta::autoselect {

struct PolicyBrowser {
  std::string name;          // "Chrome", "Edge"
  std::string policies_key;  // the browser's policy key, in either hive
};

// Chrome, then Edge: the order of REG_PATHS.
extern const std::vector<PolicyBrowser> POLICY_BROWSERS;

// The name of the list policy and of the policy that lists the policies merged across sources.
inline constexpr const char* kAutoSelectPolicy = "AutoSelectCertificateForUrls";
inline constexpr const char* kMergeListPolicy = "PolicyListMultipleSourceMergeList";

// A list policy as the browsers read it from one key. The key's existence sets the policy, even
// with no values (an empty list). Its items are the text values whose names are whole numbers,
// taken in the order of their names compared as text ("1", "10", "2"); other names and values of
// other types are skipped.
struct ListPolicy {
  bool set = false;
  std::vector<std::string> items;
};
ListPolicy read_list_policy(platform::Registry& registry, platform::Hive hive,
                            const std::string& subkey);

struct MachinePolicy {
  std::string browser;
  bool set = false;               // the machine's AutoSelectCertificateForUrls key exists
  std::size_t machine_rules = 0;  // the items the browser reads from it
  bool merge_listed = false;      // the machine's merge list names the policy (or "*")
  // The machine's list is the one the browser applies, even an empty one. A list at the
  // machine's level wins over the user's, and the merge list does not change that: the browsers
  // merge lists only between sources of the same scope, and never merge the user's own registry
  // policies.
  bool overrides_user() const { return set; }
};

// Both browsers' machine-wide state, Chrome first. A key that cannot be read counts as empty.
std::vector<MachinePolicy> read_machine_policies(platform::Registry& registry);

// The browsers whose user key does not hold the rules of policies.json as the browser reads the
// key: the same rules, each compared as JSON (spacing and member order do not count), in any
// order (every rule carries the same filter, so their order changes nothing). A policies.json in
// which the read-back finds no active rule counts as the empty list. Never throws: a key that
// cannot be read counts as not matching.
std::vector<std::string> browsers_out_of_sync(platform::Registry& registry,
                                              const config::Config& cfg);

}  // namespace oblenta::autoselect
