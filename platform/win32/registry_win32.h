#pragma once
#include <memory>

#include "platform/registry.h"

namespace oblenta::platform::win32 {

// HKEY_CURRENT_USER through the advapi32 registry functions.
std::unique_ptr<Registry> make_registry();

}  // namespace oblenta::platform::win32
