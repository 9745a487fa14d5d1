#include "oblenta/autoselect/site_pattern.h"

#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "base/public_suffix.h"
#include "base/text.h"
#include "base/url_host.h"
#include "oblenta/site_check.h"

namespace oblenta::autoselect {

namespace {

constexpr std::array<std::string_view, 6> kMultiTlds = {"co", "com", "edu", "gob", "net", "org"};

std::vector<std::string> split_dots(const std::string& host) {
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    labels.push_back(
        host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return labels;
}

}  // namespace

std::string complete_address(const std::string& address) {
  // A scheme, not the letters: "httpbin.org/x" and "http2.sede.gob.es" are host names. What
  // follows the colon is the URL parser's ("https:\\sede.x.es" and "https:sede.x.es" open
  // sede.x.es in the browser).
  const std::string head = base::to_lower(std::string_view(address).substr(0, 6));
  const bool has_scheme = head.starts_with("http:") || head.starts_with("https:");
  return has_scheme ? address : "https://" + address;
}

std::string url_host(const std::string& address) {
  return base::browser_host(address).text;
}

std::string base_domain(const std::string& host) {
  const std::vector<std::string> labels = split_dots(host);
  const size_t n = labels.size();
  auto join_last = [&](size_t count) {
    std::string out;
    for (size_t i = n - count; i < n; ++i) {
      if (!out.empty() || i > n - count) out += '.';
      out += labels[i];
    }
    return out;
  };
  if (n >= 3) {
    for (auto tld : kMultiTlds) {
      if (labels[n - 2] == tld) return join_last(3);
    }
  }
  if (n >= 2) return join_last(2);
  return host;
}

std::string site_pattern_for(const std::string& address) {
  const base::UrlHost host = base::browser_host(address);
  // An IP address has no parent domain: the rule names the address itself (Chromium applied
  // the "[*.]" rule of its last two numbers, "[*.]0.1", to no address).
  if (host.kind != base::HostKind::domain) return "https://" + host.text;
  std::string name = host.text;
  if (name.ends_with('.')) name.pop_back();
  for (const std::string& label : split_dots(name)) {
    if (label.empty()) throw base::AddressError("La dirección no es válida.");
  }
  const std::optional<std::string> registrable = base::registrable_domain(name);
  if (!registrable) throw base::AddressError(lists::whole_suffix_refusal(name));
  // Never shorter than the registrable domain by the whole list: "bucket.s3.amazonaws.com",
  // not "amazonaws.com", whose rule would cover everyone's buckets.
  std::string base = base_domain(name);
  if (base.size() < registrable->size()) base = *registrable;
  // A name above a public suffix (an address on "amazonaws.com" itself): only that host.
  if (base::is_above_public_suffix(base)) return "https://" + name;
  const std::string pattern = "https://[*.]" + base;
  // The same check as every other pattern that reaches the rules.
  if (!lists::safe_pattern_domain(pattern)) throw base::AddressError("La dirección no es válida.");
  return pattern;
}

std::vector<std::string> patterns_to_activate(const Json& sites, const std::string& pattern) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& p) {
    if (seen.insert(p).second) out.push_back(p);
  };
  if (sites.is_array()) {
    for (const Json& s : sites) {
      if (lists::is_safe_site_pattern(s)) add(s.get<std::string>());
    }
  }
  add(pattern);
  return out;
}

}  // namespace oblenta::autoselect
