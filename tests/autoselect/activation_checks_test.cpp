#include "oblenta/autoselect/activation_checks.h"

#include <gtest/gtest.h>

#include <chrono>

#include "oblenta/inventory/iso8601.h"

namespace oblenta::autoselect {
namespace {

// 2030-06-15T12:00:00Z, also as the local wall clock.
inventory::Now fixed_now() {
  using namespace std::chrono;
  const auto at = sys_days(year(2030) / 6 / 15) + hours(12);
  inventory::Now now;
  now.utc = time_point_cast<microseconds>(at);
  now.local = local_time<microseconds>(now.utc.time_since_epoch());
  return now;
}

Json cert_json(const std::string& thumb, const std::string& issuer_cn,
               const std::string& subject_cn, const std::string& not_before,
               const std::string& not_after) {
  Json c = Json::object();
  c["Thumbprint"] = thumb;
  c["NotBefore"] = not_before;
  c["NotAfter"] = not_after;
  c["issuer_cn"] = issuer_cn;
  c["subject_cn"] = subject_cn;
  return c;
}

Record cert(const std::string& thumb, const std::string& issuer_cn, const std::string& subject_cn,
            const std::string& not_before, const std::string& not_after) {
  return Record::from_json(cert_json(thumb, issuer_cn, subject_cn, not_before, not_after));
}

TEST(ActivationChecks, ValidityAtThisMoment) {
  const struct {
    const char* not_before;
    const char* not_after;
    Validity expected;
  } cases[] = {
      {"2029-01-01T00:00:00Z", "2031-01-01T00:00:00Z", Validity::valid},
      {"2029-01-01T00:00:00Z", "2030-06-15T11:59:59Z", Validity::expired},
      {"2029-01-01T00:00:00Z", "2030-06-15T13:59:59+02:00", Validity::expired},  // 11:59:59Z
      {"2030-06-15T12:00:01Z", "2031-01-01T00:00:00Z", Validity::not_yet_valid},
      {"2030-06-15T14:00:01+02:00", "2031-01-01T00:00:00Z", Validity::not_yet_valid},
      {"2030-06-15T11:00:00", "2030-06-15T13:00:00", Validity::valid},  // local times
      {"", "", Validity::valid},                                        // unreadable dates
      {"mañana", "ayer", Validity::valid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.not_before) + " .. " + c.not_after);
    EXPECT_EQ(validity_of(cert("T", "I", "S", c.not_before, c.not_after), fixed_now()), c.expected);
  }
}

TEST(ActivationChecks, DaysLeftAndTheirNote) {
  const struct {
    const char* not_after;
    std::optional<long long> days;
    const char* note;
  } cases[] = {
      {"2030-06-25T12:00:00Z", 10, " \u2014 caduca en 10 d\u00EDas"},
      {"2030-06-25T11:59:59Z", 9, " \u2014 caduca en 9 d\u00EDas"},
      {"2030-06-16T13:00:00Z", 1, " \u2014 caduca en 1 d\u00EDa"},
      {"2030-06-15T18:00:00Z", 0, " \u2014 caduca en menos de un d\u00EDa"},
      {"2030-06-15T11:00:00Z", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.not_after);
    Json x = cert_json("T", "I", "S", "2020-01-01T00:00:00Z", c.not_after);
    EXPECT_EQ(days_left(Record::from_json(x), fixed_now()), c.days);
    x["status"] = "por_expirar";
    EXPECT_EQ(about_to_expire_note(Record::from_json(x), fixed_now()), c.note);
    x["status"] = "valido";
    EXPECT_EQ(about_to_expire_note(Record::from_json(x), fixed_now()), "");
  }
}

TEST(ActivationChecks, TwinsAreOtherValidCertificatesOfTheSameFilter) {
  const Record chosen =
      cert("A", "AC UNO", "PERSONA", "2029-01-01T00:00:00Z", "2031-01-01T00:00:00Z");
  const Record renewed =
      cert("B", "AC UNO", "PERSONA", "2030-01-01T00:00:00Z", "2032-01-01T00:00:00Z");
  const Record expired =
      cert("C", "AC UNO", "PERSONA", "2027-01-01T00:00:00Z", "2029-01-01T00:00:00Z");
  const Record future =
      cert("D", "AC UNO", "PERSONA", "2031-01-01T00:00:00Z", "2033-01-01T00:00:00Z");
  const Record other_issuer =
      cert("E", "AC DOS", "PERSONA", "2029-01-01T00:00:00Z", "2031-01-01T00:00:00Z");
  const Record other_subject =
      cert("F", "AC UNO", "PERSONA B", "2029-01-01T00:00:00Z", "2031-01-01T00:00:00Z");
  const Records all = {chosen, renewed, expired, future, other_issuer, other_subject, renewed};
  const auto twins = same_filter_twins(chosen, all, fixed_now());
  ASSERT_EQ(twins.size(), 2u);  // the renewed one, listed twice by the store
  EXPECT_EQ(twins[0]["Thumbprint"], "B");

  const struct {
    const char* name;
    Record cert;
    Records all;
    bool asks;
    const char* title;
    std::size_t sections;
  } cases[] = {
      {"alone and valid", chosen, Records({chosen, other_issuer}), false, "", 0},
      {"a renewed twin", chosen, Records({chosen, renewed}), true,
       "Otro certificado con los mismos nombres", 1},
      {"two twins", chosen, Records({chosen, renewed, other_subject, renewed}), true,
       "2 certificados con los mismos nombres", 1},
      {"only expired and future twins", chosen, Records({chosen, expired, future}), false, "", 0},
      {"expired", expired, Records({expired}), true, "Certificado caducado", 1},
      {"not yet valid", future, Records({future}), true, "Certificado a\u00FAn no v\u00E1lido", 1},
      {"expired with a valid twin", expired, Records({expired, chosen}), true, "Antes de activar",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto w = activation_warning(c.cert, c.all, fixed_now());
    ASSERT_EQ(w.has_value(), c.asks);
    if (!w) continue;
    EXPECT_EQ(w->title, c.title);
    EXPECT_EQ(w->sections.size(), c.sections);
    EXPECT_EQ(w->chosen, c.cert);
    EXPECT_EQ(w->question, "\u00BFQuieres activarlo de todos modos?");
  }
  const auto two = activation_warning(chosen, Records({chosen, renewed, renewed}), fixed_now());
  ASSERT_TRUE(two);
  EXPECT_EQ(two->sections[0].second,
            "Hay 2 certificados v\u00E1lidos m\u00E1s con el mismo emisor (AC UNO) y el mismo "
            "titular (PERSONA). Chrome y Edge solo distinguen los certificados por esos dos "
            "nombres: pueden presentar cualquiera de los otros sin preguntar.");
}

TEST(ActivationChecks, MarkedRowsShareTheirFilterWithAnotherValidOne) {
  const Record a = cert("A", "AC", "P", "2029-01-01T00:00:00Z", "2031-01-01T00:00:00Z");
  const Record b = cert("B", "AC", "P", "2029-01-01T00:00:00Z", "2032-01-01T00:00:00Z");
  const Record old = cert("C", "AC", "P", "2027-01-01T00:00:00Z", "2028-01-01T00:00:00Z");
  const Record lone = cert("D", "AC", "Q", "2029-01-01T00:00:00Z", "2031-01-01T00:00:00Z");
  const Record lone_old = cert("E", "AC", "Q", "2027-01-01T00:00:00Z", "2028-01-01T00:00:00Z");
  const SharedFilters marks(Records({a, b, old, lone, lone_old}), fixed_now());
  EXPECT_TRUE(marks.marked(a));
  EXPECT_TRUE(marks.marked(b));
  EXPECT_TRUE(marks.marked(old));    // the browsers could take a or b in its place
  EXPECT_FALSE(marks.marked(lone));  // its only twin is expired
  EXPECT_TRUE(marks.marked(lone_old));
  EXPECT_FALSE(SharedFilters().marked(a));
}

}  // namespace
}  // namespace oblenta::autoselect
