#include <optional>
#include <string>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/autoselect/rules.h"

namespace oblenta::autoselect {

void _write_policies(const config::Config& cfg, const Json& rules) {
  base::write_json_file(cfg.POLICIES_FILE, rules);
}

namespace {

// The member as a map: a missing member counts as an empty map; one that is there but is no map
// is a shape this program never writes.
std::optional<Json> map_member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return Json::object();
  if (!it->is_object()) return std::nullopt;
  return *it;
}

}  // namespace

std::optional<std::string> read_active_subject_cn(const config::Config& cfg) {
  std::string bytes;
  try {
    bytes = base::read_file(cfg.POLICIES_FILE);
  } catch (const std::exception&) {
    return std::nullopt;  // missing or unreadable
  }
  // The file is written without a byte-order mark; the parser would skip one silently.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const Json doc = base::parse_json(bytes, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array() || doc.empty() || !doc.front().is_object()) {
    return std::nullopt;
  }
  const auto filter = map_member(doc.front(), "filter");
  if (!filter) return std::nullopt;
  const auto subject = map_member(*filter, "SUBJECT");
  if (!subject) return std::nullopt;
  auto cn = subject->find("CN");
  if (cn == subject->end()) return std::string();
  if (!cn->is_string()) return std::nullopt;
  return cn->get<std::string>();
}

}  // namespace oblenta::autoselect
