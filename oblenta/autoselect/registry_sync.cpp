#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "oblenta/autoselect/rules.h"

namespace oblenta::autoselect {

namespace {

// Deletes whatever values the key holds, whoever wrote them. A failure only ends the loop: the
// numbered values are written over whatever is left.
void remove_all_values(platform::RegistryKey& key) {
  for (;;) {
    try {
      const std::optional<std::string> name = key.value_name_at(0);
      if (!name) return;
      key.delete_value(*name);
    } catch (const std::exception&) {
      return;
    }
  }
}

using Values = std::vector<std::pair<std::string, platform::RegistryValue>>;

// The key's values in order, as stored. Like the removal, it stops at the first failure: a key
// whose values cannot be listed is not emptied either, and putting it back then reports that.
Values read_values(platform::RegistryKey& key) {
  Values out;
  try {
    for (std::uint32_t i = 0;; ++i) {
      const std::optional<std::string> name = key.value_name_at(i);
      if (!name) return out;
      if (auto value = key.get_value(*name)) out.emplace_back(*name, std::move(*value));
    }
  } catch (const std::exception&) {
    return out;
  }
}

// Makes the key hold exactly the values it held before; unlike the removal above, a failure
// counts here. A failing flush does not: the values are back in the live key, which is what
// the browsers read, and the system writes it out later.
void put_back(platform::Registry& registry, const std::string& subkey, const Values& values) {
  auto key = registry.create_key(subkey, platform::KeyAccess::values);
  while (const std::optional<std::string> name = key->value_name_at(0)) key->delete_value(*name);
  for (const auto& [name, value] : values) key->put_value(name, value);
  try {
    key->flush();
  } catch (const std::exception&) {
  }
  key->close();
}

}  // namespace

void _sync_to_registry(platform::Registry& registry, const Json& rules) {
  // What each key held before it was first changed, for putting back after a failure.
  std::vector<std::pair<std::string, Values>> before;
  try {
    for (const auto& subkey : REG_PATHS) {
      auto key = registry.create_key(subkey, platform::KeyAccess::values);
      before.emplace_back(subkey, read_values(*key));
      remove_all_values(*key);
      std::size_t number = 0;
      for (const auto& rule : rules) {
        key->set_string(std::to_string(++number), base::to_one_line(rule));
      }
      key->flush();
      key->close();
    }
  } catch (const std::exception& failure) {
    std::string not_restored;
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
      try {
        put_back(registry, it->first, it->second);
      } catch (const std::exception& e) {
        not_restored += not_restored.empty() ? "" : "; ";
        not_restored += e.what();
      }
    }
    if (not_restored.empty()) throw;
    throw std::runtime_error(std::string(failure.what()) +
                             ". Además, no se pudieron restaurar las reglas anteriores del "
                             "registro (" +
                             not_restored + ").");
  }
}

}  // namespace oblenta::autoselect
