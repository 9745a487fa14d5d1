// The compact record: the same members, kinds and texts as the JSON record it stands for.
#include "oblenta/inventory/record.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/inventory/display.h"
#include "oblenta/inventory/store.h"

namespace oblenta::inventory {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using F = Record::Field;

Now fixed_now() {
  const sys_time<microseconds> utc{sys_days{2026y / June / 1} + 10h};
  return Now{utc, local_time<microseconds>{utc.time_since_epoch() + 2h}};
}

// A store entry with every kind a member can hold, and a name the record does not keep.
Json odd_entry() {
  return Json::parse(R"({
    "Otro": "no se guarda",
    "Subject": "CN=ANA GARCIA - 12345678Z, C=ES",
    "Thumbprint": "AB01",
    "FriendlyName": "",
    "NotAfter": 5,
    "HasPrivateKey": true,
    "SignatureAlgorithm": null,
    "EnhancedKeyUsage": ["Correo seguro", 1.5, {"a": null}]
  })");
}

TEST(Record, KeepsEveryKindOfTheNamedMembersInFieldOrder) {
  const Record r = Record::from_json(odd_entry());
  const Json expected = Json::parse(R"({
    "Thumbprint": "AB01",
    "Subject": "CN=ANA GARCIA - 12345678Z, C=ES",
    "FriendlyName": "",
    "NotAfter": 5,
    "HasPrivateKey": true,
    "EnhancedKeyUsage": ["Correo seguro", 1.5, {"a": null}],
    "SignatureAlgorithm": null
  })");
  EXPECT_EQ(r.to_json().dump(), expected.dump());
  EXPECT_EQ(r.size(), 7u);
  EXPECT_FALSE(r.contains("Otro"));
  EXPECT_FALSE(r.contains("Issuer"));
  EXPECT_TRUE(r.contains("SignatureAlgorithm"));  // null, but there
  EXPECT_EQ(r["Issuer"], Json());
  EXPECT_EQ(r["HasPrivateKey"], true);
  EXPECT_EQ(r["NotAfter"], 5);

  // Only text is text.
  EXPECT_EQ(r.text(F::Thumbprint), "AB01");
  EXPECT_EQ(r.text(F::NotAfter), "");
  EXPECT_EQ(r.text(F::HasPrivateKey), "");
  EXPECT_EQ(r.json_text(F::NotAfter), "5");
  EXPECT_EQ(text_of(r, "Subject"), "CN=ANA GARCIA - 12345678Z, C=ES");
  EXPECT_EQ(text_of(r, "NotAfter"), "");
  EXPECT_EQ(text_of(r, "Otro"), "");

  EXPECT_EQ(Record::from_json(r.to_json()), r);
  EXPECT_EQ(Record::from_json(Json::array({1})).size(), 0u);
  EXPECT_EQ(Record::from_json(Json()).size(), 0u);
}

TEST(Record, EqualOnlyWithTheSameMembers) {
  Json a = odd_entry();
  Json b = odd_entry();
  EXPECT_EQ(Record::from_json(a), Record::from_json(b));
  b["FriendlyName"] = "x";
  EXPECT_NE(Record::from_json(a), Record::from_json(b));
  // Texts that run together alike are still told apart by where each ends.
  a = {{"Thumbprint", "AB"}, {"Subject", "C"}};
  b = {{"Thumbprint", "A"}, {"Subject", "BC"}};
  EXPECT_NE(Record::from_json(a), Record::from_json(b));
  // An empty text is no absent member.
  EXPECT_NE(Record::from_json({{"Subject", ""}}), Record::from_json(Json::object()));
}

// The records the store reader makes are the JSON records that enrich_certificate makes of the
// same entries, member for member, whatever the entries hold.
TEST(Record, ClassifiedAsTheJsonRecordIs) {
  const std::string many =
      base::read_file(OBLENTA_SOURCE_DIR "/tests/inventory/fixtures/store_many.json");
  Json entries = Json::parse(many);
  Json odd = odd_entry();
  odd.erase("Otro");
  entries.push_back(odd);
  // Added names in the store's output are made again, as enrich_certificate replaces them.
  entries.push_back({{"Subject", "CN=X (R: B1), O=\"EMPRESA\""}, {"status", "falso"}});
  entries.push_back(Json::object());

  const auto records = records_from_store_output(entries.dump(2), fixed_now());
  ASSERT_EQ(records.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    Json expected = entries[i];
    enrich_certificate(expected, fixed_now());
    const Json got = records[i].to_json();
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, value] : expected.items()) EXPECT_EQ(got[name], value) << name;
  }
}

TEST(Record, DatesShowAsTheJsonRecordsDo) {
  const Json values[] = {
      "2027-03-04T10:00:00.0000000+01:00", "", "mañana", nullptr, 5, true, Json::array({1})};
  for (const Json& value : values) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(format_date(Record::from_json({{"NotAfter", value}}), F::NotAfter),
              format_date(value));
  }
  EXPECT_EQ(format_date(Record(), F::NotBefore), "\u2014");
}

}  // namespace
}  // namespace oblenta::inventory
