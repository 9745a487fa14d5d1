// From any typed address to the site patterns that "Activar y abrir" writes.
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/public_suffix.h"
#include "base/text.h"
#include "base/url_host.h"
#include "fuzz_input.h"
#include "oblenta/autoselect/site_pattern.h"
#include "oblenta/site_check.h"

using namespace oblenta;

namespace {

// The base-domain rule written out on its own.
std::string expected_base(const std::string& host) {
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const std::set<std::string> multi = {"co", "com", "edu", "gob", "net", "org"};
  const size_t n = labels.size();
  size_t keep = n >= 2 ? 2 : n;
  if (n >= 3 && multi.count(labels[n - 2])) keep = 3;
  if (keep < 2) return host;
  std::string out;
  for (size_t i = n - keep; i < n; ++i) out += (i == n - keep ? "" : ".") + labels[i];
  return out;
}

// No rule covers every site, a whole public suffix or a name above one, read in any of the
// ways a browser could: as written, trimmed and lower-cased, and through the host parser.
void require_narrow(const std::string& pattern) {
  const std::string wild = "https://[*.]";
  const std::string plain = base::to_lower(base::trim(pattern));
  fuzz::require(plain != wild, "no rule for every site");
  fuzz::require(plain.rfind("https://", 0) == 0, "only https patterns");
  const bool wildcard = plain.rfind(wild, 0) == 0;
  const std::string domain = plain.substr(wildcard ? wild.size() : std::string("https://").size());
  const auto host = base::parse_host(domain);
  fuzz::require(host.has_value(), "a rule's domain is a host");
  if (host->kind != base::HostKind::domain) return;  // an IP address is no suffix
  fuzz::require(!base::is_public_suffix(domain), "no rule for a whole public suffix");
  fuzz::require(!base::is_public_suffix(host->text), "nor as the browser reads it");
  if (wildcard) fuzz::require(!base::is_above_public_suffix(host->text), "nor above one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The typed address, then after the first NUL the site list as JSON.
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  const std::string typed(parts[0]);
  const std::string address = autoselect::complete_address(typed);
  const std::string lower = base::to_lower(address.substr(0, 6));
  fuzz::require(lower.rfind("http:", 0) == 0 || lower.rfind("https:", 0) == 0,
                "the address begins with a scheme");
  const std::string typed_head = base::to_lower(typed.substr(0, 6));
  if (typed_head.rfind("http:", 0) == 0 || typed_head.rfind("https:", 0) == 0) {
    fuzz::require(address == typed, "a scheme is kept");
  }

  std::string pattern;
  try {
    pattern = autoselect::site_pattern_for(address);
  } catch (const base::AddressError& e) {
    fuzz::require(*e.what() != '\0', "a refusal says why");
    return 0;  // the reason reaches the status line
  }
  const base::UrlHost visited = base::browser_host(address);  // taken: so was its host
  std::string host = visited.text;
  fuzz::require(autoselect::base_domain(host) == expected_base(host), "the base-domain rule");
  if (visited.kind != base::HostKind::domain) {
    fuzz::require(pattern == "https://" + host, "an IP address's exact host");
  } else {
    if (host.back() == '.') host.pop_back();  // the root label
    const auto registrable = base::registrable_domain(host);
    fuzz::require(registrable.has_value(), "a host that is no public suffix");
    std::string base = expected_base(host);
    if (base.size() < registrable->size()) base = *registrable;
    fuzz::require(
        pattern == (base::is_above_public_suffix(base) ? "https://" + host : "https://[*.]" + base),
        "the pattern of the address");
  }
  require_narrow(pattern);

  const Json sites = fuzz::json_of(parts[1]).value_or(Json::array());
  const auto patterns = autoselect::patterns_to_activate(sites, pattern);
  const std::set<std::string> distinct(patterns.begin(), patterns.end());
  fuzz::require(distinct.size() == patterns.size(), "each pattern once");
  fuzz::require(distinct.count(pattern) == 1, "the address's pattern is among them");
  for (const auto& p : patterns) require_narrow(p);
  if (sites.is_array()) {
    for (const Json& s : sites) {
      if (lists::is_safe_site_pattern(s)) {
        fuzz::require(distinct.count(s.get<std::string>()) == 1, "every safe site");
      } else if (s.is_string() && s.get<std::string>() != pattern) {
        // (The address's own pattern may be an exact host, which no site-list entry is.)
        fuzz::require(distinct.count(s.get<std::string>()) == 0, "no unsafe one");
      }
    }
  }
  return 0;
}
