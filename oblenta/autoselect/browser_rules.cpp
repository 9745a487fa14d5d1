#include "oblenta/autoselect/browser_rules.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/file.h"
#include "oblenta/autoselect/rules.h"

namespace oblenta::autoselect {

const std::vector<PolicyBrowser> POLICY_BROWSERS = {
    {"Chrome", "SOFTWARE\\Policies\\Google\\Chrome"},
    {"Edge", "SOFTWARE\\Policies\\Microsoft\\Edge"},
};

std::vector<std::string> read_list_policy(platform::Registry& registry, platform::Hive hive,
                                          const std::string& subkey) {
  std::vector<std::string> items;
  auto key = registry.open_key(hive, subkey);
  if (!key) return items;
  for (std::size_t n = 1;; ++n) {
    std::optional<std::string> item = key->get_string(std::to_string(n));
    if (!item) break;
    items.push_back(std::move(*item));
  }
  key->close();
  return items;
}

namespace {

std::size_t count_values(platform::Registry& registry, const std::string& subkey) {
  auto key = registry.open_key(platform::Hive::local_machine, subkey);
  if (!key) return 0;
  std::size_t n = 0;
  while (key->value_name_at(static_cast<std::uint32_t>(n))) ++n;
  key->close();
  return n;
}

// Plain JSON compares objects without regard to member order, as the browsers read them.
nlohmann::json unordered(const Json& value) {
  return nlohmann::json::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json rules_in_file(const config::Config& cfg) {
  // A file the read-back finds no active rule in (of a shape this program never writes) stands
  // for nothing written, as the active label shows it.
  if (!read_active_subject_cn(cfg)) return Json::array();
  try {
    const std::string bytes = base::read_file(cfg.POLICIES_FILE);
    if (bytes.starts_with("\xEF\xBB\xBF")) return Json::array();
    Json doc = base::parse_json(bytes, /*allow_exceptions=*/false);
    if (doc.is_array()) return doc;
  } catch (const std::exception&) {
    // Missing or unreadable: nothing was written, as far as this program knows.
  }
  return Json::array();
}

bool key_holds(platform::Registry& registry, const std::string& subkey, const Json& rules) {
  const std::vector<std::string> values =
      read_list_policy(registry, platform::Hive::current_user, subkey);
  if (values.size() != rules.size()) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Json read = base::parse_json(values[i], /*allow_exceptions=*/false);
    if (read.is_discarded() || unordered(read) != unordered(rules[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<MachinePolicy> read_machine_policies(platform::Registry& registry) {
  std::vector<MachinePolicy> out;
  for (const auto& browser : POLICY_BROWSERS) {
    MachinePolicy policy;
    policy.browser = browser.name;
    try {
      policy.machine_values =
          count_values(registry, browser.policies_key + "\\" + kAutoSelectPolicy);
      for (const auto& name : read_list_policy(registry, platform::Hive::local_machine,
                                               browser.policies_key + "\\" + kMergeListPolicy)) {
        if (name == kAutoSelectPolicy || name == "*") policy.merge_listed = true;
      }
    } catch (const std::exception&) {
      // A machine key this user may not read is one the program cannot report on.
    }
    out.push_back(std::move(policy));
  }
  return out;
}

std::vector<std::string> browsers_out_of_sync(platform::Registry& registry,
                                              const config::Config& cfg) {
  const Json rules = rules_in_file(cfg);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < POLICY_BROWSERS.size() && i < REG_PATHS.size(); ++i) {
    bool same = false;
    try {
      same = key_holds(registry, REG_PATHS[i], rules);
    } catch (const std::exception&) {
      same = false;
    }
    if (!same) out.push_back(POLICY_BROWSERS[i].name);
  }
  return out;
}

}  // namespace oblenta::autoselect
