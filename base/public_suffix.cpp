// The only user of libpsl, so that a build for another platform needs it in one place.
#include "base/public_suffix.h"

#include <libpsl.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace oblenta::base {

namespace {

// Sorted (byte order), generated at build time.
constexpr std::string_view kSuffixParents[] = {
#include "suffix_parents.inc"
};

std::string_view without_root(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  return domain;
}

}  // namespace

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

bool is_above_public_suffix(std::string_view domain) {
  static_assert(std::size(kSuffixParents) > 100, "the suffix list was not read");
  return std::binary_search(std::begin(kSuffixParents), std::end(kSuffixParents),
                            without_root(domain));
}

std::optional<std::string> registrable_domain(std::string_view host) {
  host = without_root(host);
  if (host.empty() || host.starts_with('.') || host.ends_with('.') ||
      host.find("..") != std::string_view::npos || is_public_suffix(host)) {
    return std::nullopt;
  }
  // The shortest ending of whole labels that is not itself a suffix.
  std::string_view found = host;
  for (size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
    const std::string_view rest = host.substr(dot + 1);
    if (is_public_suffix(rest)) break;
    found = rest;
  }
  return std::string(found);
}

}  // namespace oblenta::base
