#pragma once
#include <memory>

#include "platform/environment.h"

namespace oblenta::platform::posix {

// The development stand-in of the Windows environment:
// - variables from the process environment; a name not set exactly as written is matched
//   without regard to case, as Windows does;
// - the search path is PATH without its empty and relative entries (they would mean the
//   current directory), and only executable regular files are found;
// - the temporary folder is private to the user, because the program puts files with fixed
//   names there: $XDG_RUNTIME_DIR when it is ours and closed to others, else a 0700 folder
//   $TMPDIR/oblenta-<uid> (or /tmp/...) that must be ours and no link, else a fresh one;
// - system tools are looked up on the search path.
std::unique_ptr<Environment> make_posix_environment();

}  // namespace oblenta::platform::posix
