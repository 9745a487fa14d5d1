#include "oblenta/autoselect/rules.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/file.h"
#include "base/text.h"

namespace oblenta::autoselect {

namespace {

// The bytes of policies.json as they are now; nullopt when there is no such file. A file that
// is there but cannot be read throws before anything is written.
std::optional<std::string> current_policies(const config::Config& cfg) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(cfg.POLICIES_FILE, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  return base::read_file(cfg.POLICIES_FILE);
}

// The rules go to policies.json and to both keys, or nowhere: when the registry fails, the
// keys (put back by _sync_to_registry) and the file return to what they held, so that the
// active label never names a certificate the browsers do not present.
void write_everywhere(platform::Registry& registry, const config::Config& cfg, const Json& rules) {
  const std::optional<std::string> before = current_policies(cfg);
  _write_policies(cfg, rules);
  try {
    _sync_to_registry(registry, rules);
  } catch (const std::exception& failure) {
    try {
      if (before) {
        base::write_file_atomic(cfg.POLICIES_FILE, *before);
      } else {
        std::filesystem::remove(cfg.POLICIES_FILE);
      }
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(failure.what()) + ". Además, no se pudo restaurar " +
                               base::path_to_utf8(cfg.POLICIES_FILE) + " (" + e.what() + ").");
    }
    throw;
  }
}

}  // namespace

Json make_rule(const Json& cert, const std::string& pattern) {
  Json issuer = Json::object();
  issuer["CN"] = text_of(cert, "issuer_cn");
  Json subject = Json::object();
  subject["CN"] = text_of(cert, "subject_cn");
  Json filter = Json::object();
  filter["ISSUER"] = std::move(issuer);
  filter["SUBJECT"] = std::move(subject);
  Json rule = Json::object();
  rule["pattern"] = pattern;
  rule["filter"] = std::move(filter);
  return rule;
}

void activate_certificate(platform::Registry& registry, const config::Config& cfg, const Json& cert,
                          const std::vector<std::string>& sites) {
  Json rules = Json::array();
  for (const auto& pattern : sites) rules.push_back(make_rule(cert, pattern));
  write_everywhere(registry, cfg, rules);
}

void clear_active(platform::Registry& registry, const config::Config& cfg) {
  write_everywhere(registry, cfg, Json::array());
}

}  // namespace oblenta::autoselect
