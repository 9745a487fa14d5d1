// The only user of libpsl, so that a build for another platform needs it in one place.
#include "base/public_suffix.h"

#include <libpsl.h>

#include <string>

namespace oblenta::base {

bool is_public_suffix(std::string_view domain) {
  // Built into the library when it was built: no data file at run time, never null on a
  // library built with its list.
  static const psl_ctx_t* const list = psl_builtin();
  if (list == nullptr) return true;  // without the list nothing may be armed
  if (domain.find('\0') != std::string_view::npos) return true;
  const std::string text(domain);
  // Any type: the registry's own suffixes and the private ones; unknown top-level labels count
  // as suffixes too (the list's implicit "*" rule).
  return psl_is_public_suffix2(list, text.c_str(), PSL_TYPE_ANY) != 0;
}

}  // namespace oblenta::base
