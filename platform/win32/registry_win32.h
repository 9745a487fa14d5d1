#pragma once
#include <memory>

#include "platform/registry.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform::win32 {

// The right each access asks for.
REGSAM key_rights(KeyAccess access);

// The registry through the advapi32 functions: HKEY_CURRENT_USER to write, both hives to read.
std::unique_ptr<Registry> make_registry();

}  // namespace oblenta::platform::win32
