// Ends of validity: the notice of certificates about to end, and finding a remembered
// certificate or its renewal.
#include "oblenta/inventory/expiry.h"

#include <gtest/gtest.h>

#include "tests/inventory/export_import_support.h"

namespace oblenta::inventory {
namespace {

using test_support::CertSpec;
using test_support::record_of;

TEST(Expiry, CountsOnlyCertificatesWithAKeyAboutToEnd) {
  // Only the first and last rows count. The second is about to end but its final value says it has
  // no key, and the other two have another status.
  const std::vector<Record> records = {
      record_of({"1", "A", "AC", "2027-01-10T00:00:00Z", "por_expirar"}),
      record_of({"2", "B", "AC", "2027-01-11T00:00:00Z", "por_expirar", false}),
      record_of({"3", "C", "AC", "2026-01-11T00:00:00Z", "expirado"}),
      record_of({"4", "D", "AC", "2029-01-11T00:00:00Z", "valido"}),
      record_of({"5", "E", "AC", "2027-01-20T00:00:00Z", "por_expirar"}),
  };
  EXPECT_EQ(expiring_soon_count(records), 2u);
  EXPECT_EQ(expiring_soon_count({}), 0u);
  // Zero gives an empty text, and one takes the singular noun and verb.
  EXPECT_EQ(expiring_soon_text(0), "");
  EXPECT_EQ(expiring_soon_text(1), "1 certificado caduca en los próximos 30 días");
  EXPECT_EQ(expiring_soon_text(2), "2 certificados caducan en los próximos 30 días");
  EXPECT_EQ(expiring_soon_short_text(0), "");
  EXPECT_EQ(expiring_soon_short_text(1), "1 caduca en 30 días");
  EXPECT_EQ(expiring_soon_short_text(12), "12 caducan en 30 días");
}

TEST(Expiry, EndKeysCompareInstantsAcrossOffsets) {
  // 10:00 at +02:00 is before 09:30 at +00:00.
  EXPECT_LT(*end_key("2027-05-14T10:00:00.0000000+02:00"), *end_key("2027-05-14T09:30:00Z"));
  // An end that cannot be read has no key, so callers must test the result before dereferencing it
  // as the line above does.
  EXPECT_FALSE(end_key("14/05/2027"));
}

// The certificate each row of the table below looks for. Its end is the date a renewal has to
// pass.
const Remembered kAna{.thumbprint = "AAAA",
                      .issuer_cn = "AC PERSONAS",
                      .subject_cn = "ANA",
                      .not_after = "2026-06-01T00:00:00.0000000+02:00"};

// One store and the match expected in it. The index is compared only for the same certificate or a
// renewal; in other rows it is a filler.
struct FindCase {
  const char* what;
  std::vector<CertSpec> store;
  RecentMatch::Kind kind;
  std::size_t index;
};

// A thumbprint matches regardless of case, as the first row shows with aaaa. If that certificate
// is missing or expired, a renewal must share both names, end later than the remembered one and
// not be expired itself. Among several the latest end wins, not the last in the list: CCCC at
// index 2 ends in 2029 and beats DDDD in 2028.
const FindCase kFindCases[] = {
    {"still there",
     {{"1111", "LUIS", "AC PERSONAS", "2028-01-01T00:00:00Z", "valido"},
      {"aaaa", "ANA", "AC PERSONAS", "2026-06-01T00:00:00+02:00", "valido"}},
     RecentMatch::Kind::same,
     1},
    {"there and about to end: still itself",
     {{"AAAA", "ANA", "AC PERSONAS", "2026-06-01T00:00:00+02:00", "por_expirar"}},
     RecentMatch::Kind::same,
     0},
    {"gone, renewed",
     {{"BBBB", "ANA", "AC PERSONAS", "2028-06-01T00:00:00+02:00", "valido"}},
     RecentMatch::Kind::renewal,
     0},
    {"expired, renewed twice: the latest renewal",
     {{"AAAA", "ANA", "AC PERSONAS", "2026-06-01T00:00:00+02:00", "expirado"},
      {"BBBB", "ANA", "AC PERSONAS", "2027-06-01T00:00:00+02:00", "valido"},
      {"CCCC", "ANA", "AC PERSONAS", "2029-06-01T00:00:00+02:00", "valido"},
      {"DDDD", "ANA", "AC PERSONAS", "2028-06-01T00:00:00+02:00", "valido"}},
     RecentMatch::Kind::renewal,
     2},
    {"expired, no renewal",
     {{"AAAA", "ANA", "AC PERSONAS", "2026-06-01T00:00:00+02:00", "expirado"}},
     RecentMatch::Kind::expired,
     0},
    {"gone; same names but an earlier end is no renewal",
     {{"BBBB", "ANA", "AC PERSONAS", "2025-06-01T00:00:00+02:00", "valido"}},
     RecentMatch::Kind::gone,
     0},
    {"gone; a later one of another issuer is no renewal",
     {{"BBBB", "ANA", "AC OTRA", "2028-06-01T00:00:00+02:00", "valido"}},
     RecentMatch::Kind::gone,
     0},
    {"gone; the renewal itself expired",
     {{"BBBB", "ANA", "AC PERSONAS", "2026-07-01T00:00:00+02:00", "expirado"}},
     RecentMatch::Kind::gone,
     0},
    {"empty store", {}, RecentMatch::Kind::gone, 0},
};

TEST(Expiry, FindRememberedTable) {
  for (const FindCase& c : kFindCases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> records;
    // Records keep the order of the row, so the expected index can be counted off the table.
    for (const CertSpec& s : c.store) records.push_back(record_of(s));
    const RecentMatch m = find_remembered(records, kAna);
    EXPECT_EQ(m.kind, c.kind);
    if (c.kind == RecentMatch::Kind::same || c.kind == RecentMatch::Kind::renewal) {
      EXPECT_EQ(m.index, c.index);
    }
  }
}

TEST(Expiry, ANamelessCertificateHasNoRenewal) {
  const Remembered nameless{
      .thumbprint = "AAAA", .issuer_cn = "", .subject_cn = "", .not_after = "2026-06-01T00:00:00Z"};
  // The names are equal, both empty, and the end is later, so only the rule that empty names
  // identify nobody keeps this from being a renewal.
  const std::vector<Record> records = {
      record_of({"BBBB", "", "", "2029-06-01T00:00:00Z", "valido"})};
  EXPECT_EQ(find_remembered(records, nameless).kind, RecentMatch::Kind::gone);
}

TEST(Expiry, SameRuleAndPresented) {
  const std::vector<Record> records = {
      record_of({"1", "ANA", "AC", "2027-01-01T00:00:00Z", "valido"}),
      record_of({"2", "LUIS", "AC", "2030-01-01T00:00:00Z", "valido"}),
      record_of({"3", "ANA", "AC", "2029-01-01T00:00:00Z", "valido"}),
      record_of({"4", "ANA", "AC2", "2031-01-01T00:00:00Z", "valido"}),
  };
  // Record 2 shares both names with record 0. Record 3 has the same subject but another issuer,
  // and the record asked about is not listed.
  EXPECT_EQ(same_rule_certificates(records, 0), (std::vector<std::size_t>{2}));
  EXPECT_TRUE(same_rule_certificates(records, 1).empty());
  // Picks the one that ends last, 2029 against 2027, whatever order the indices come in. The
  // result is an index into records, not a position in the list given.
  EXPECT_EQ(presented_of(records, {0, 2}), 2u);
  EXPECT_EQ(presented_of(records, {2, 0}), 2u);
}

}  // namespace
}  // namespace oblenta::inventory
