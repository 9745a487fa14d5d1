// From any typed address to the site patterns that "Activar y abrir" writes.
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "oblenta/ui/site_pattern.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The typed address, then after the first NUL the site list as JSON.
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  const std::string typed(parts[0]);
  const std::string address = ui::complete_address(typed);
  fuzz::require(address.rfind("http", 0) == 0, "the address begins with http");
  if (typed.rfind("http", 0) == 0) fuzz::require(address == typed, "a scheme is kept");

  std::string pattern;
  try {
    const std::string host = ui::url_host(address);
    fuzz::require(ui::base_domain(host) == expected_base(host), "the base-domain rule");
    pattern = ui::site_pattern_for(address);
    fuzz::require(pattern == "https://[*.]" + expected_base(host), "the pattern of the address");
  } catch (const std::runtime_error&) {
    return 0;  // the parser's text reaches the status line
  }

  const Json sites = fuzz::json_of(parts[1]).value_or(Json::array());
  const auto patterns = ui::patterns_to_activate(sites, pattern);
  const std::set<std::string> distinct(patterns.begin(), patterns.end());
  fuzz::require(distinct.size() == patterns.size(), "each pattern once");
  fuzz::require(distinct.count(pattern) == 1, "the address's pattern is among them");
  if (sites.is_array()) {
    for (const Json& s : sites) {
      if (s.is_string()) fuzz::require(distinct.count(s.get<std::string>()) == 1, "every site");
    }
  }
  return 0;
}
