#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace oblenta::base {

// True when domain (lower-case ASCII, xn-- labels for non-ASCII ones) is a public suffix: a
// top-level domain ("es", "cat", and any label the list does not know), or a suffix under
// which anyone may register names ("gob.es", "com.es", "github.io"). "" counts as one too.
// A trailing dot is ignored. The list is the one built into the library; no file is read.
bool is_public_suffix(std::string_view domain);

// True when some public suffix of the list, private part included, lies below domain:
// "amazonaws.com" (above "s3.amazonaws.com"), "scw.cloud", "es" (above "gob.es"). A rule for
// "[*.]" such a name covers names that others register under that suffix. From the same list
// file the Windows build's libpsl is built from (base/make_suffix_parents.py).
bool is_above_public_suffix(std::string_view domain);

// The registrable domain of host (the same form): its public suffix and one label more,
// by the whole list ("bucket.s3.amazonaws.com" for "x.bucket.s3.amazonaws.com",
// "agenciatributaria.gob.es" for "sede.agenciatributaria.gob.es"). nullopt when host is
// itself a public suffix, or has an empty label.
std::optional<std::string> registrable_domain(std::string_view host);

}  // namespace oblenta::base
