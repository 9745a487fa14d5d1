#include "oblenta/site_check.h"

#include "base/public_suffix.h"
#include "base/text.h"
#include "base/url_host.h"

namespace oblenta::lists {

namespace {

constexpr std::string_view kPrefix = "https://[*.]";

// Letters, digits, "-", "_", "." and any non-ASCII character: nothing that a pattern reader
// could take for the end of the host.
bool plain_host_text(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) continue;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (c == '-' || c == '_' || c == '.') continue;
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> safe_pattern_domain(std::string_view pattern) {
  const std::string text = base::trim(pattern);
  if (text.size() <= kPrefix.size() ||
      base::to_lower(std::string_view(text).substr(0, kPrefix.size())) != kPrefix) {
    return std::nullopt;
  }
  const std::string_view domain = std::string_view(text).substr(kPrefix.size());
  if (domain.starts_with('[')) {
    // An IPv6 literal, only in the form the browsers write it.
    const auto host = base::parse_host(domain);
    if (!host || host->kind != base::HostKind::ipv6 || host->text != domain) return std::nullopt;
    return host->text;
  }
  if (!plain_host_text(domain)) return std::nullopt;
  const auto host = base::parse_host(domain);
  if (!host) return std::nullopt;
  if (host->kind != base::HostKind::domain) return host->text;
  std::string_view name = host->text;
  if (name.ends_with('.')) name.remove_suffix(1);  // the root label
  if (name.empty() || name.starts_with('.') || name.ends_with('.') ||
      name.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  // A suffix, or a name above one ("amazonaws.com" above "s3.amazonaws.com"): the rule would
  // cover names that others register.
  if (base::is_public_suffix(name) || base::is_above_public_suffix(name)) return std::nullopt;
  // The rule is written as the file has it: read as written, by a reader that maps no
  // full-width dot ("ejemplo。es" is then one label), it is no suffix either.
  std::string written = base::to_lower(domain);
  if (written.ends_with('.')) written.pop_back();
  if (base::is_public_suffix(written)) return std::nullopt;
  return std::string(name);
}

bool is_safe_site_pattern(const Json& entry) {
  // The type test must come first, since get_ref needs a string.
  return entry.is_string() && safe_pattern_domain(entry.get_ref<const std::string&>()).has_value();
}

std::string whole_suffix_refusal(const std::string& base_domain) {
  return "La dirección no indica un sitio concreto: el certificado se presentaría en todos los "
         "sitios terminados en «." +
         base_domain + "». Escribe la dirección completa de la sede.";
}

}  // namespace oblenta::lists
