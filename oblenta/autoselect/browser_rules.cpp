#include "oblenta/autoselect/browser_rules.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/file.h"
#include "oblenta/autoselect/rules.h"

namespace oblenta::autoselect {

const std::vector<PolicyBrowser> POLICY_BROWSERS = {
    {"Chrome", CHROME_POLICIES_KEY},
    {"Edge", EDGE_POLICIES_KEY},
};

namespace {

// A whole number that fits an int, with an optional sign, as the browsers' registry reader takes
// list item names.
bool is_numerical(const std::string& name) {
  std::size_t at = !name.empty() && (name[0] == '-' || name[0] == '+') ? 1 : 0;
  if (at == name.size() || name.size() - at > 10) return false;
  long long value = 0;
  for (; at < name.size(); ++at) {
    if (name[at] < '0' || name[at] > '9') return false;
    value = value * 10 + (name[at] - '0');
  }
  return value <= (name[0] == '-' ? 2147483648LL : 2147483647LL);
}

}  // namespace

ListPolicy read_list_policy(platform::Registry& registry, platform::Hive hive,
                            const std::string& subkey) {
  ListPolicy list;
  auto key = registry.open_key(hive, subkey);
  if (!key) return list;
  list.set = true;
  std::vector<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    std::optional<std::string> name = key->value_name_at(i);
    if (!name) break;
    if (is_numerical(*name)) names.push_back(std::move(*name));
  }
  std::sort(names.begin(), names.end());  // digits and signs: no case to fold
  for (const auto& name : names) {
    if (std::optional<std::string> item = key->get_string(name))
      list.items.push_back(std::move(*item));
  }
  key->close();
  return list;
}

namespace {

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
      read_list_policy(registry, platform::Hive::current_user, subkey).items;
  if (values.size() != rules.size()) return false;
  std::vector<nlohmann::json> read, written;
  for (const auto& value : values) {
    const Json rule = base::parse_json(value, /*allow_exceptions=*/false);
    if (rule.is_discarded()) return false;
    read.push_back(unordered(rule));
  }
  for (const auto& rule : rules) written.push_back(unordered(rule));
  std::sort(read.begin(), read.end());
  std::sort(written.begin(), written.end());
  return read == written;
}

}  // namespace

std::vector<MachinePolicy> read_machine_policies(platform::Registry& registry) {
  std::vector<MachinePolicy> out;
  for (const auto& browser : POLICY_BROWSERS) {
    MachinePolicy policy;
    policy.browser = browser.name;
    try {
      const ListPolicy rules = read_list_policy(registry, platform::Hive::local_machine,
                                                browser.policies_key + "\\" + kAutoSelectPolicy);
      policy.set = rules.set;
      policy.machine_rules = rules.items.size();
      for (const auto& name : read_list_policy(registry, platform::Hive::local_machine,
                                               browser.policies_key + "\\" + kMergeListPolicy)
                                  .items) {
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
  for (const auto& browser : POLICY_BROWSERS) {
    bool same = false;
    try {
      same = key_holds(registry, browser.policies_key + "\\" + kAutoSelectPolicy, rules);
    } catch (const std::exception&) {
      same = false;
    }
    if (!same) out.push_back(browser.name);
  }
  return out;
}

}  // namespace oblenta::autoselect
