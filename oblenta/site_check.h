#pragma once
// Which site patterns may reach the auto-select rules. A rule's pattern decides on which sites
// the browsers present the certificate without asking, so a pattern that would cover every
// site, or every name under a public suffix ("es", "gob.es", "github.io") or under a name
// above one ("amazonaws.com", above "s3.amazonaws.com"), never gets there.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace oblenta::lists {

// The domain a site pattern "https://[*.]<domain>" covers, as the browsers read it (lower-case
// ASCII; blanks around the pattern and letter case in it do not count). nullopt when the
// pattern is of another form, its domain is no host name (empty, a path, a port, a user part,
// an empty label), or the domain is a public suffix or lies above one. IP addresses are
// accepted as they are.
std::optional<std::string> safe_pattern_domain(std::string_view pattern);

// A text whose safe_pattern_domain is not nullopt.
bool is_safe_site_pattern(const Json& entry);

// Text for the user when an address's base domain is a public suffix.
std::string whole_suffix_refusal(const std::string& base_domain);

}  // namespace oblenta::lists
