#include <cstdlib>

#include "platform/process.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform {

void exit_immediately(int status) {
  // No exit handlers, no destructors, no DLL detach notifications, no buffer flushing.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached
}

}  // namespace oblenta::platform
