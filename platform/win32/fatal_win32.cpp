/*
 * Blocks the calling thread on an ownerless error box, its texts converted to wide strings, until
 * the user dismisses it.
 */
#include "platform/fatal.h"

#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform {

void show_fatal_error(const std::string& title, const std::string& message) {
  ::MessageBoxW(nullptr, win32::to_wide(message).c_str(), win32::to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace oblenta::platform
