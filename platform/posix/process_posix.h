#pragma once
#include <memory>

#include "platform/process.h"

namespace oblenta::platform::posix {

// Runs programs with posix_spawn, never through a shell. A waited child gets its own process
// group, so the time limit kills whatever it started as well, and whatever it leaves running
// ends with it; started children are reaped by a background thread so none is left a zombie.
std::unique_ptr<ProcessRunner> make_posix_process_runner();

}  // namespace oblenta::platform::posix
