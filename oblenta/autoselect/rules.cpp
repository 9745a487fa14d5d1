#include "oblenta/autoselect/rules.h"

namespace oblenta::autoselect {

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
  _write_policies(cfg, rules);
  _sync_to_registry(registry, rules);
}

void clear_active(platform::Registry& registry, const config::Config& cfg) {
  const Json none = Json::array();
  _write_policies(cfg, none);
  _sync_to_registry(registry, none);
}

}  // namespace oblenta::autoselect
