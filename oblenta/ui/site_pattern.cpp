#include "oblenta/ui/site_pattern.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/text.h"

namespace oblenta::ui {

namespace {

// What the user reads for any address the parser refuses; its own words are English.
constexpr const char* kBadAddress = "La dirección no es válida.";

constexpr std::array<std::string_view, 6> kMultiTlds = {"co", "com", "edu", "gob", "net", "org"};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Empty labels are kept, so "a..es" yields "a", "" and "es", and site_pattern_for can refuse it.
// An empty host yields one empty label.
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
  return base::starts_with(address, "http") ? address : "https://" + address;
}

std::string url_host(const std::string& address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) throw std::bad_alloc();
  // Like a generic URL parser: any scheme is taken, and blanks may stand in the path or query.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc == CURLUE_NO_HOST) return "";
  if (rc != CURLUE_OK) throw std::runtime_error(kBadAddress);
  char* host = nullptr;
  rc = curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
  if (rc == CURLUE_NO_HOST) return "";
  if (rc != CURLUE_OK) throw std::runtime_error(kBadAddress);
  std::string out = host;
  curl_free(host);
  return base::to_lower(out);
}

std::string base_domain(const std::string& host) {
  const std::vector<std::string> labels = split_dots(host);
  const size_t n = labels.size();
  // Needs count <= n, since n - count is unsigned; the size tests below ensure it.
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
  return "https://[*.]" + base_domain(url_host(address));
}

std::vector<std::string> patterns_to_activate(const Json& sites, const std::string& pattern) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& p) {
    if (seen.insert(p).second) out.push_back(p);
  };
  if (sites.is_array()) {
    for (const Json& s : sites) {
      if (s.is_string()) add(s.get<std::string>());
    }
  }
  add(pattern);
  return out;
}

}  // namespace oblenta::ui
