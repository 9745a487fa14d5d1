#include "oblenta/inventory/expiry.h"

#include "base/text.h"
#include "oblenta/inventory/iso8601.h"

namespace oblenta::inventory {

using F = Record::Field;

std::optional<std::chrono::microseconds> end_key(std::string_view not_after) {
  const auto t = read_iso8601(not_after);
  if (!t) return std::nullopt;
  auto key = t->wall_clock();
  if (t->utc_offset) key -= *t->utc_offset;
  return key;
}

std::size_t expiring_soon_count(const std::vector<Record>& records) {
  std::size_t n = 0;
  for (const Record& r : records) {
    if (r.kind(F::HasPrivateKey) == Record::Kind::yes && r.text(F::status) == "por_expirar") ++n;
  }
  return n;
}

std::string expiring_soon_text(std::size_t count) {
  if (count == 0) return "";
  if (count == 1) return "1 certificado caduca en los próximos 30 días";
  return std::to_string(count) + " certificados caducan en los próximos 30 días";
}

std::string expiring_soon_short_text(std::size_t count) {
  if (count == 0) return "";
  return std::to_string(count) + (count == 1 ? " caduca" : " caducan") + " en 30 días";
}

namespace {

bool same_text_ci(std::string_view a, std::string_view b) {
  return base::to_lower(a) == base::to_lower(b);
}

bool later(const std::optional<std::chrono::microseconds>& a,
           const std::optional<std::chrono::microseconds>& b) {
  if (!a) return false;
  return !b || *a > *b;
}

}  // namespace

RecentMatch find_remembered(const std::vector<Record>& records, const Remembered& remembered) {
  RecentMatch match;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!remembered.thumbprint.empty() &&
        same_text_ci(records[i].text(F::Thumbprint), remembered.thumbprint)) {
      if (records[i].text(F::status) != "expirado") return {RecentMatch::Kind::same, i};
      match.kind = RecentMatch::Kind::expired;
    }
  }
  // Without a subject name any nameless certificate would pass for a renewal.
  if (remembered.subject_cn.empty()) return match;
  const auto old_end = end_key(remembered.not_after);
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.text(F::issuer_cn) != remembered.issuer_cn ||
        r.text(F::subject_cn) != remembered.subject_cn || r.text(F::status) == "expirado") {
      continue;
    }
    const auto end = end_key(r.text(F::NotAfter));
    if (!later(end, old_end)) continue;
    if (!best || later(end, end_key(records[*best].text(F::NotAfter)))) best = i;
  }
  if (best) return {RecentMatch::Kind::renewal, *best};
  return match;
}

std::vector<std::size_t> same_rule_certificates(const std::vector<Record>& records,
                                                std::size_t index) {
  std::vector<std::size_t> out;
  if (index >= records.size()) return out;
  const Record& c = records[index];
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != index && records[i].text(F::issuer_cn) == c.text(F::issuer_cn) &&
        records[i].text(F::subject_cn) == c.text(F::subject_cn)) {
      out.push_back(i);
    }
  }
  return out;
}

std::size_t presented_of(const std::vector<Record>& records,
                         const std::vector<std::size_t>& candidates) {
  std::size_t best = candidates.empty() ? 0 : candidates.front();
  for (std::size_t i : candidates) {
    if (later(end_key(records[i].text(F::NotAfter)), end_key(records[best].text(F::NotAfter)))) {
      best = i;
    }
  }
  return best;
}

}  // namespace oblenta::inventory
