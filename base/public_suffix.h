#pragma once
#include <string_view>

namespace oblenta::base {

// True when domain (lower-case ASCII, xn-- labels for non-ASCII ones) is a public suffix: a
// top-level domain ("es", "cat", and any label the list does not know), or a suffix under
// which anyone may register names ("gob.es", "com.es", "github.io"). "" counts as one too.
// A trailing dot is ignored. The list is the one built into the library; no file is read.
bool is_public_suffix(std::string_view domain);

}  // namespace oblenta::base
