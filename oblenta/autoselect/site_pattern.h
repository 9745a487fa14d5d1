#pragma once
// From the address the user opens to the site patterns that "Activar y abrir" writes.
#include <string>
#include <vector>

#include "base/json.h"

namespace oblenta::autoselect {

// An address that does not begin with the scheme "http:" or "https:", in any letter case, gets
// "https://" in front ("httpbin.org/x" too); one that does is left as it was typed.
std::string complete_address(const std::string& address);

// The host the browser visits for the address (base/url_host.h): no user part, no port,
// lower-case ASCII. An address the browser would not open as an http or https site, one
// without a host included, throws base::AddressError (a std::runtime_error) with Spanish text.
std::string url_host(const std::string& address);

// The last two labels of host, or three when the second-to-last is a second-level label such
// as "gob" or "com"; a host of one label (or none) is itself.
std::string base_domain(const std::string& host);

// The rule's pattern for the address's host: "https://[*.]" followed by its base domain (a
// trailing dot, the root, left out), or by its registrable domain by the whole public suffix
// list where the base domain is shorter ("bucket.s3.amazonaws.com"). An IP address, which has no
// parent domain, gives the exact host ("https://127.0.0.1", "https://[::1]"); so does a host
// whose registrable domain lies above a public suffix. Throws
// base::AddressError, before anything is done, when the host has an empty label or is itself
// a public suffix ("es", "gob.es", "s3.amazonaws.com"): such a rule would arm the certificate
// for every site under it.
std::string site_pattern_for(const std::string& address);

// The text elements of sites that are safe patterns (lists/site_check.h), then pattern, each
// distinct string once, in first-seen order. Unsafe ones are left out, never changed.
std::vector<std::string> patterns_to_activate(const Json& sites, const std::string& pattern);

}  // namespace oblenta::autoselect
