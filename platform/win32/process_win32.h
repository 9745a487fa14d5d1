#pragma once
#include <memory>

#include "platform/process.h"

namespace oblenta::platform::win32 {

// Child processes through CreateProcessW, without a console window.
std::unique_ptr<ProcessRunner> make_process_runner();

}  // namespace oblenta::platform::win32
