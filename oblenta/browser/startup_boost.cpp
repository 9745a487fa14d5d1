#include <exception>
#include <optional>

#include "oblenta/autoselect/policy_keys.h"
#include "oblenta/browser/browser.h"

namespace oblenta::browser {

void disable_startup_boost(platform::Registry& registry) {
  using autoselect::EDGE_POLICIES_KEY;
  using autoselect::STARTUP_BOOST_VALUE;
  try {
    // Already off (the permission repair sets it, and the user gets no right to Edge's key):
    // nothing to write.
    if (auto key = registry.open_key(platform::Hive::current_user, EDGE_POLICIES_KEY)) {
      if (key->get_dword(STARTUP_BOOST_VALUE) == std::optional<std::uint32_t>(0)) return;
    }
  } catch (const std::exception&) {
    // Unreadable: try the write below anyway.
  }
  try {
    auto key = registry.create_key(EDGE_POLICIES_KEY, platform::KeyAccess::write);
    key->set_dword(STARTUP_BOOST_VALUE, 0);
    key->flush();
    key->close();
  } catch (const std::exception&) {
    // Only a background instance is left running; the flow stops the browser anyway.
  }
}

}  // namespace oblenta::browser
