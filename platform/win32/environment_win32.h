#pragma once
#include <memory>

#include "platform/environment.h"

namespace oblenta::platform::win32 {

// The process environment, the known folders and the search path of Windows.
std::unique_ptr<Environment> make_environment();

}  // namespace oblenta::platform::win32
