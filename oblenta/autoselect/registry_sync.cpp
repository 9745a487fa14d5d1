#include <exception>
#include <optional>
#include <string>

#include "base/json.h"
#include "oblenta/autoselect/rules.h"

namespace oblenta::autoselect {

const std::array<std::string, 2> REG_PATHS = {
    "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls",
    "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls",
};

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

}  // namespace

void _sync_to_registry(platform::Registry& registry, const Json& rules) {
  for (const auto& subkey : REG_PATHS) {
    auto key = registry.create_key(subkey, platform::KeyAccess::all_access);
    remove_all_values(*key);
    std::size_t number = 0;
    for (const auto& rule : rules) {
      key->set_string(std::to_string(++number), base::to_one_line(rule));
    }
    key->flush();
    key->close();
  }
}

}  // namespace oblenta::autoselect
