#include "app/updater/update.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/failure.h"
#include "base/file.h"
#include "base/text.h"
#include "oblenta/list_file.h"
#include "oblenta/site_check.h"

namespace oblenta::updater {

namespace {

// Serves comparison only; merged entries keep their own case and blanks.
std::string key_of(std::string_view text) {
  return base::to_lower(base::trim(text));
}

void require_array(const Json& list, const char* what) {
  if (!list.is_array()) throw std::invalid_argument(std::string(what) + " is not a list");
}

// Collects the local keys, then appends the server entries whose key is not among them, in server
// order. With no filter, local ["A.es"] and server ["a.es ", "b.es"] give ["A.es", "b.es"] and a
// count of 1. A key function that throws abandons the merge, whichever list holds the bad entry.
template <typename KeyFn>
std::pair<Json, int> merge_by_key(const Json& server, const Json& local, KeyFn key,
                                  bool (*acceptable)(const Json&) = nullptr) {
  require_array(server, "the server list");
  require_array(local, "the local list");
  std::unordered_set<std::string> known;
  for (const auto& entry : local) known.insert(key(entry));
  Json merged = local;
  int added = 0;
  // The set stays as it was: two new server entries with one key are both appended.
  for (const auto& entry : server) {
    // The key is taken first because it also checks the entry's kind, so acceptable is called only
    // with entries that passed.
    if (known.count(key(entry)) == 0 && (acceptable == nullptr || acceptable(entry))) {
      merged.push_back(entry);
      ++added;
    }
  }
  return {std::move(merged), added};
}

std::string site_key(const Json& entry) {
  if (!entry.is_string()) throw std::invalid_argument("a site pattern is not a text");
  return key_of(entry.get_ref<const std::string&>());
}

std::string access_key(const Json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("an access entry is not an object");
  // An entry without a url text has the key "", so such entries all count as the same one.
  return key_of(text_of(entry, "url"));
}

// One whole number as Python's int() reads it: blanks around, an optional sign, decimal digits.
// Kept as sign and digits without leading zeros, so any length compares.
struct Number {
  bool negative = false;
  std::string digits;  // "" is zero
};

std::optional<Number> parse_number(std::string_view piece) {
  const std::string text = base::trim(piece);
  std::string_view s = text;
  Number n;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    n.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Blank text and a lone sign end here, which also makes "1..2" no version, since its middle
  // piece is empty.
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const size_t first = s.find_first_not_of('0');
  n.digits = first == std::string_view::npos ? "" : std::string(s.substr(first));
  // Zero never carries a sign; otherwise compare would put "-0" below "0".
  if (n.digits.empty()) n.negative = false;
  return n;
}

int compare(const Number& a, const Number& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int magnitude = 0;
  // With no leading zeros, more digits means a larger magnitude, so 10 beats 9 by length alone;
  // equal lengths compare as text, digit by digit. The sign is applied last: for -10 and -9 the
  // magnitude is 1 and the result -1.
  if (a.digits.size() != b.digits.size()) {
    magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
  } else {
    const int c = a.digits.compare(b.digits);
    magnitude = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return a.negative ? -magnitude : magnitude;
}

std::optional<std::vector<Number>> parse_version(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& text = v.get_ref<const std::string&>();
  std::vector<Number> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const auto piece =
        std::string_view(text).substr(start, dot == std::string::npos ? dot : dot - start);
    auto n = parse_number(piece);
    if (!n) return std::nullopt;
    parts.push_back(std::move(*n));
    if (dot == std::string::npos) break;
    // After a final dot start equals the text's size. substr accepts that and gives an empty
    // piece, so "1.2." is refused.
    start = dot + 1;
  }
  return parts;
}

// An empty stored hash differs from whatever hash the server sends, so a first run fetches both
// lists.
Json default_state() {
  return Json{{"sites_hash", ""}, {"accesos_hash", ""}};
}

// Filled by position in apply_data_updates, so the order of the fields matters. hash_key names the
// member in both the payload and the state.
struct ListUpdate {
  const char* hash_key;
  const char* endpoint;
  std::filesystem::path file;
  std::pair<Json, int> (*merge)(const Json&, const Json&);
  const char* updated_key;
  const char* count_key;
};

// Fetches, merges and writes one list as one unit: any failure leaves its stored hash alone,
// so the list is tried again at the next start.
void update_one_list(const auth::ClientSettings& client, const ListUpdate& list,
                     const Json& payload, Json& state, Json& result, const ListFailure& failed) {
  const std::string server_hash = text_of(payload, list.hash_key);
  if (server_hash.empty() || server_hash == text_of(state, list.hash_key)) return;
  try {
    const Json server = auth::_get_authenticated(client, list.endpoint);
    if (!server.is_array()) return;
    int added = 0;
    lists::update_list_file(list.file,
                            [&](const std::optional<Json>& current) -> std::optional<Json> {
                              Json local = Json::array();
                              if (current) {
                                local = *current;
                              } else {
                                // Under the file's lock: missing counts as empty, present but
                                // unreadable as a failure.
                                std::error_code ec;
                                const bool present = std::filesystem::exists(list.file, ec);
                                if (ec || present)
                                  throw std::runtime_error("the local list is not valid JSON");
                              }
                              auto [merged, count] = list.merge(server, local);
                              added = count;
                              if (count == 0) return std::nullopt;
                              return std::move(merged);
                            });
    if (added > 0) {
      result[list.updated_key] = true;
      result[list.count_key] = added;
    }
    state[list.hash_key] = server_hash;
  } catch (...) {
    // The check never shows anything; the caller may keep a trace.
    if (failed) failed(list.endpoint, base::failure_text(std::current_exception()));
  }
}

}  // namespace

std::optional<Json> check_for_updates(const auth::ClientSettings& client) {
  try {
    return auth::_get_authenticated(client, "updates/check");
  } catch (...) {
    return std::nullopt;
  }
}

Json apply_data_updates(const auth::ClientSettings& client, const config::Config& cfg,
                        const Json& payload, const ListFailure& failed) {
  if (!payload.is_object()) throw std::invalid_argument("the check payload is not an object");
  Json state = _load_update_state(cfg);
  Json result{{"sites_updated", false},
              {"accesos_updated", false},
              {"new_sites_count", 0},
              {"new_accesos_count", 0}};
  update_one_list(client,
                  {"sites_hash", "updates/sites", cfg.SITES_FILE, merge_sites, "sites_updated",
                   "new_sites_count"},
                  payload, state, result, failed);
  update_one_list(client,
                  {"accesos_hash", "updates/accesos", cfg.ACCESSES_FILE, merge_accesos,
                   "accesos_updated", "new_accesos_count"},
                  payload, state, result, failed);
  _save_update_state(cfg, state);
  return result;
}

std::pair<Json, int> merge_sites(const Json& server, const Json& local) {
  // A pattern that could never reach the rules is not taken in.
  return merge_by_key(server, local, site_key, lists::is_safe_site_pattern);
}

std::pair<Json, int> merge_accesos(const Json& server, const Json& local) {
  return merge_by_key(server, local, access_key);
}

bool version_gt(const Json& a, const Json& b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  // Text that cannot be read as a version is never greater, whichever side it is on.
  if (!va || !vb) return false;
  const size_t common = std::min(va->size(), vb->size());
  for (size_t i = 0; i < common; ++i) {
    const int c = compare((*va)[i], (*vb)[i]);
    if (c != 0) return c > 0;
  }
  // With all common parts equal the longer version wins: "1.2.0" is greater than "1.2". Parts
  // compare as numbers, so "1.10" is greater than "1.9".
  return va->size() > vb->size();
}

Json _load_update_state(const config::Config& cfg) {
  try {
    Json state = base::parse_json(base::read_file(cfg.UPDATE_STATE_FILE));
    // Members other than the two hashes are kept and written back with the state; JSON of another
    // kind falls through to the default.
    if (state.is_object()) return state;
  } catch (...) {
    // Absent, unreadable or not JSON: the default state, replaced at the end of the run.
  }
  return default_state();
}

void _save_update_state(const config::Config& cfg, const Json& state) {
  base::write_json_file(cfg.UPDATE_STATE_FILE, state);
}

}  // namespace oblenta::updater
