#include <exception>

#include "oblenta/browser/browser.h"

namespace oblenta::browser {

void disable_startup_boost(platform::Registry& registry) {
  try {
    auto key =
        registry.create_key("SOFTWARE\\Policies\\Microsoft\\Edge", platform::KeyAccess::write);
    key->set_dword("StartupBoostEnabled", 0);
    key->flush();
    key->close();
  } catch (const std::exception&) {
    // Only a background instance is left running; the flow stops the browser anyway.
  }
}

}  // namespace oblenta::browser
