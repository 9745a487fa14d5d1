#pragma once
// The host of an http or https address exactly as a browser takes it (the WHATWG URL rules):
// a backslash counts as a slash, user parts and the port are cut off, percent-escapes are
// decoded, names go through IDNA (UTS #46) to their lower-case ASCII form, numbers are read as
// IPv4 addresses in any of the forms a browser accepts, and IPv6 literals are written in their
// shortest form.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oblenta::base {

enum class HostKind { domain, ipv4, ipv6 };

struct UrlHost {
  HostKind kind = HostKind::domain;
  std::string text;  // ASCII: "sede.ejemplo.es", "xn--andu-hqa.es", "10.0.0.1", "[::1]"
};

// Why an address has no host a browser would visit; what() is Spanish text for the user.
class AddressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host part alone (as found between "//" and the port or path), parsed as a browser parses
// the host of an http or https address; nullopt when a browser would refuse it.
std::optional<UrlHost> parse_host(std::string_view input);

// The host a browser visits for address, which must be an http or https address. Throws
// AddressError for anything a browser would not open as one.
UrlHost browser_host(std::string_view address);

}  // namespace oblenta::base
