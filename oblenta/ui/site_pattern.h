#pragma once
// From the address the user opens to the site patterns that "Activar y abrir" writes.
#include <string>
#include <vector>

#include "base/json.h"

namespace oblenta::ui {

// An address that does not begin with the four lower-case letters "http" gets "https://".
std::string complete_address(const std::string& address);

// The host as the URL parser gives it (no user part, no port), lower-cased; "" when the address
// has no host. An address the parser rejects throws std::runtime_error with its text.
std::string url_host(const std::string& address);

// The last two labels of host, or three when the second-to-last is a second-level label such
// as "gob" or "com"; a host of one label (or none) is itself.
std::string base_domain(const std::string& host);

// "https://[*.]" followed by the base domain of the address's host.
std::string site_pattern_for(const std::string& address);

// The text elements of sites, then pattern, each distinct string once, in first-seen order.
std::vector<std::string> patterns_to_activate(const Json& sites, const std::string& pattern);

}  // namespace oblenta::ui
