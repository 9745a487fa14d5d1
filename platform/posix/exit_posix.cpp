/*
 * Ends the process at once, without atexit handlers or static destructors.
 */
#include <unistd.h>

#include "platform/process.h"

namespace oblenta::platform {

void exit_immediately(int status) { ::_exit(status); }

}  // namespace oblenta::platform
