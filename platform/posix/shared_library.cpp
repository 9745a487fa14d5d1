/*
 * Opens a library and looks up its functions, reporting either failure as LibraryMissing. The
 * handle is not closed, so bound functions stay callable after the object is gone, as
 * `load_crypto` needs.
 */
#include "platform/posix/shared_library.h"

#include <dlfcn.h>

namespace oblenta::platform::posix {

// RTLD_NOW makes unresolved symbols fail here, not at a later call.
SharedLibrary::SharedLibrary(const std::string& name)
    : name_(name), handle_(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    throw LibraryMissing("no se encuentra la biblioteca " + name_ + " en este equipo");
  }
}

void* SharedLibrary::address(const char* symbol) const {
  void* found = ::dlsym(handle_, symbol);
  if (found == nullptr) {
    throw LibraryMissing("la biblioteca " + name_ + " de este equipo no tiene la función " +
                         symbol + " (es demasiado antigua)");
  }
  return found;
}

}  // namespace oblenta::platform::posix
