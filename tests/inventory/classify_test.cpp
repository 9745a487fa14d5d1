/*
 * Runs enrich_certificate on small JSON store entries under a fixed clock and compares the members
 * it adds with tables of expected values. The helpers at the top build the clock, the date texts
 * measured from it and an entry whose unvaried members are harmless defaults, so each table
 * changes only what it is about. Holder, issuer and status have separate tables, and the later
 * ones also pass the same entry through classify_record to check that both routes agree. The
 * remaining tests cover member order, repeated runs, values that are not text, concurrent use and
 * the real clock.
 */
#include "oblenta/inventory/classify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace oblenta::inventory {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A fixed moment: 1 June 2026 10:00 UTC, on a machine whose local clock is utc + local_offset.
Now fixed_now(minutes local_offset = 120min) {
  // The local reading has the same count plus the offset but a different clock type, so the two
  // cannot be subtracted from each other by accident. With the default it reads 12:00, with -300
  // minutes 05:00.
  const sys_time<microseconds> utc{sys_days{2026y / June / 1} + 10h};
  return Now{utc, local_time<microseconds>{utc.time_since_epoch() + local_offset}};
}

// The round-trip form ("o") of a wall-clock time, with the given offset or none.
std::string round_trip(microseconds wall, std::optional<minutes> offset) {
  // Rounding down, not towards zero, keeps the time of day from going negative for moments before
  // 1970.
  const auto day = floor<days>(wall);
  const year_month_day ymd{sys_days{day}};
  const hh_mm_ss<microseconds> t{wall - day};
  char buf[64];
  // Six digits of microseconds and a literal 0 make the seven fraction digits of this form. The
  // text without offset is then 27 characters long, as in 2026-06-01T12:00:00.0000000, a length
  // the status table relies on when it swaps the offset for Z.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld.%06lld0", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(t.hours().count()),
                int(t.minutes().count()), static_cast<long long>(t.seconds().count()),
                static_cast<long long>(t.subseconds().count()));
  std::string out = buf;
  if (offset) {
    const long long m = offset->count();
    // The sign is written separately, so hours and minutes are taken from the magnitude: -480
    // gives -08:00.
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", m < 0 ? '-' : '+', std::llabs(m) / 60,
                  std::llabs(m) % 60);
    out += buf;
  }
  return out;
}

// The end of validity `left` after now, written in the zone `offset` away from UTC.
std::string instant_after(const Now& now, microseconds left, minutes offset) {
  // The offset is added to the wall clock and also written behind it, so the instant stays the
  // same in whatever zone it is expressed. Nothing left at 120 minutes gives 12:00 with +02:00,
  // which is 10:00 UTC.
  return round_trip(now.utc.time_since_epoch() + left + offset, offset);
}

// The end of validity `left` after now, written as a local time without offset.
std::string local_after(const Now& now, microseconds left) {
  return round_trip(now.local.time_since_epoch() + left, std::nullopt);
}

// The defaults give a certificate that started in 2020 and ends in 2099, hence valido. The end is
// a Json and not a string so that tests can pass null, numbers or other types.
Json entry(const std::string& subject, const std::string& issuer = "CN=AC PRUEBAS, C=ES",
           const Json& not_after = "2099-01-01T00:00:00.0000000+01:00") {
  return Json{{"Thumbprint", "AB12"},
              {"Subject", subject},
              {"Issuer", issuer},
              {"FriendlyName", ""},
              {"NotBefore", "2020-01-01T00:00:00.0000000+01:00"},
              {"NotAfter", not_after},
              {"HasPrivateKey", true},
              {"SerialNumber", "01"},
              {"EnhancedKeyUsage", ""},
              {"SignatureAlgorithm", "sha256RSA"}};
}

// One row of the holder table: the subject DN, then the expected members.
struct Holder {
  const char* subject;
  const char* tipo;
  const char* dni;
  const char* display_name;
  const char* organization;
  const char* subject_cn;
};

TEST(EnrichCertificate, ClassifiesTheHolder) {
  // Some rows depend on trimming. "CN=ANA - , C=ES" yields the value "ANA -", which no longer
  // contains the separator with its two spaces, so there is no number. "CN= - 1 - 2" becomes "- 1
  // - 2", where only the second dash separates. The rows with only G or only SN show that the
  // display name needs both.
  const Holder cases[] = {
      // Worked examples.
      {"CN=GARCIA LOPEZ ANA - 00000000T, SERIALNUMBER=IDCES-00000000T, G=ANA, SN=GARCIA LOPEZ, "
       "C=ES",
       "Personal", "00000000T", "ANA GARCIA LOPEZ", "", "GARCIA LOPEZ ANA - 00000000T"},
      {"CN=GARCIA LOPEZ ANA - 00000000T, C=ES", "Personal", "00000000T", "GARCIA LOPEZ ANA", "",
       "GARCIA LOPEZ ANA - 00000000T"},
      {"CN=PRUEBA - UNO - 11111111H, SERIALNUMBER=22222222J", "Personal", "11111111H",
       "PRUEBA - UNO", "", "PRUEBA - UNO - 11111111H"},
      {"CN=ANA GARCIA, C=ES", "Personal", "", "ANA GARCIA", "", "ANA GARCIA"},
      {"CN=00000000T ANA GARCIA (R: B00000000), SN=GARCIA, G=ANA, SERIALNUMBER=IDCES-00000000T, "
       "OID.2.5.4.97=VATES-B00000000, O=EMPRESA EJEMPLO SL, C=ES",
       "Representacion", "00000000T", "ANA GARCIA", "EMPRESA EJEMPLO SL",
       "00000000T ANA GARCIA (R: B00000000)"},
      {"CN=(R: B00000000) SIN DNI", "Representacion", "", "(R: B00000000) SIN DNI", "",
       "(R: B00000000) SIN DNI"},
      {"", "Personal", "", "", "", ""},
      // More edges.
      {"CN=00000000T ANA (R: B00000000), O=\"EMPRESA, S.L.\", C=ES", "Representacion", "00000000T",
       "ANA", "\"EMPRESA, S.L.\"", "00000000T ANA (R: B00000000)"},
      {"CN=00000000T ANA (R: B1)", "Representacion", "00000000T", "ANA", "",
       "00000000T ANA (R: B1)"},
      {"CN=00000000T   ANA   GARCIA   (R :B1)", "Representacion", "00000000T", "ANA   GARCIA", "",
       "00000000T   ANA   GARCIA   (R :B1)"},
      {"CN=00000000T\u00a0ANA GARCIA(R: B1)", "Representacion", "00000000T", "ANA GARCIA", "",
       "00000000T\u00a0ANA GARCIA(R: B1)"},
      {"CN=00000000T (R: B1)", "Representacion", "", "00000000T (R: B1)", "", "00000000T (R: B1)"},
      {"CN=00000000T ANA (r: B1)", "Personal", "", "00000000T ANA (r: B1)", "",
       "00000000T ANA (r: B1)"},
      {"CN=00000000T ANA (R B1)", "Personal", "", "00000000T ANA (R B1)", "",
       "00000000T ANA (R B1)"},
      {"CN=MUÑOZ PEÑA JOSÉ - 12345678Z, G=JOSÉ, SN=MUÑOZ PEÑA", "Personal", "12345678Z",
       "JOSÉ MUÑOZ PEÑA", "", "MUÑOZ PEÑA JOSÉ - 12345678Z"},
      {"CN=ANA GARCIA, SERIALNUMBER=IDCES-99999999R, O=EMPRESA", "Personal", "99999999R",
       "ANA GARCIA", "", "ANA GARCIA"},
      {"CN=ANA - 1, SERIALNUMBER=idces-2", "Personal", "1", "ANA", "", "ANA - 1"},
      {"CN=ANA - , C=ES", "Personal", "", "ANA -", "", "ANA -"},
      {"CN=  - 1", "Personal", "", "- 1", "", "- 1"},
      {"CN= - 1 - 2", "Personal", "2", "- 1", "", "- 1 - 2"},
      {"CN=ANA-GARCIA-1", "Personal", "", "ANA-GARCIA-1", "", "ANA-GARCIA-1"},
      {"CN=X - 1, G=ANA", "Personal", "1", "X", "", "X - 1"},
      {"CN=X - 1, SN=GARCIA", "Personal", "1", "X", "", "X - 1"},
      {"G=ANA, SN=GARCIA", "Personal", "", "ANA GARCIA", "", ""},
      {"O=EMPRESA, C=ES", "Personal", "", "", "", ""},
      {"texto sin atributos", "Personal", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // The trace names the row by its DN, since the expectations go on after a failure and would
    // otherwise look alike.
    SCOPED_TRACE(c.subject);
    Json cert = entry(c.subject);
    enrich_certificate(cert, fixed_now());
    EXPECT_EQ(cert["tipo"], c.tipo);
    EXPECT_EQ(cert["dni"], c.dni);
    EXPECT_EQ(cert["display_name"], c.display_name);
    EXPECT_EQ(cert["organization"], c.organization);
    EXPECT_EQ(cert["subject_cn"], c.subject_cn);
  }
}

// One row of the issuer table. The two results differ only when the issuer has no CN.
struct Issuer {
  const char* issuer;
  const char* issuer_cn;
  const char* issuer_short;
};

TEST(EnrichCertificate, ShortensTheIssuer) {
  // Without a CN the short form is the whole issuer text exactly as given, which is why the last
  // row keeps its outer spaces.
  const Issuer cases[] = {
      {"CN=AC PRUEBAS NIVEL 2, OU=CERTIFICADOS, O=ENTIDAD EMISORA, C=ES", "AC PRUEBAS NIVEL 2",
       "AC PRUEBAS NIVEL 2"},
      {"OU=SIN NOMBRE, O=ENTIDAD EMISORA, C=ES", "", "OU=SIN NOMBRE, O=ENTIDAD EMISORA, C=ES"},
      {"", "", ""},
      {"  texto raro  ", "", "  texto raro  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issuer);
    Json cert = entry("CN=ANA", c.issuer);
    enrich_certificate(cert, fixed_now());
    EXPECT_EQ(cert["issuer_cn"], c.issuer_cn);
    EXPECT_EQ(cert["issuer_short"], c.issuer_short);
  }
}

// The end is a std::string because most rows compute it from the clock, and each row carries the
// clock it is judged by.
struct Status {
  const char* name;
  std::string not_after;
  Now now;
  const char* expected;
};

TEST(EnrichCertificate, WorksOutTheStatus) {
  // Both clocks share the same UTC instant and differ only in local time, 12:00 here and 05:00 in
  // the next one. A row that read the wrong one of the two would land on the other side of now.
  const Now madrid = fixed_now(120min);
  const Now bogota = fixed_now(-300min);
  // The limits are exact to the microsecond: an end before now is expirado, from zero up to just
  // under 31 days is por_expirar, and 31 days or more is valido. So 30 days and 23:59 still counts
  // as about to end. A date alone means local midnight: 2026-07-03 is 31 days and 12 hours after
  // 12:00 on 1 June, hence valido, while 2026-06-01 is already 12 hours past.
  const Status cases[] = {
      {"30d 23h59m left", instant_after(madrid, 30 * 24h + 23h + 59min, 120min), madrid,
       "por_expirar"},
      {"a microsecond short of 31 days", instant_after(madrid, 31 * 24h - 1us, 120min), madrid,
       "por_expirar"},
      {"exactly 31 days", instant_after(madrid, 31 * 24h, 120min), madrid, "valido"},
      {"exactly 31 days, written in another zone", instant_after(madrid, 31 * 24h, -480min), madrid,
       "valido"},
      {"a year left", instant_after(madrid, 365 * 24h, 60min), madrid, "valido"},
      {"nothing left", instant_after(madrid, 0us, 120min), madrid, "por_expirar"},
      {"nothing left, written in UTC", instant_after(madrid, 0us, 0min), madrid, "por_expirar"},
      {"one second past", instant_after(madrid, -1s, 120min), madrid, "expirado"},
      {"one microsecond past", instant_after(madrid, -1us, 0min), madrid, "expirado"},
      {"years past", "2001-01-01T00:00:00.0000000+01:00", madrid, "expirado"},
      {"Z", instant_after(madrid, -1s, 0min).substr(0, 27) + "Z", madrid, "expirado"},
      // An offset means an instant: the local clock plays no part.
      {"instant an hour ahead, local clock behind UTC", instant_after(bogota, 1h, 0min), bogota,
       "por_expirar"},
      {"instant an hour past, local clock ahead of UTC", instant_after(madrid, -1h, 0min), madrid,
       "expirado"},
      // No offset: a local wall-clock time, compared with the local clock.
      {"local, a second past (ahead of UTC)", local_after(madrid, -1s), madrid, "expirado"},
      {"local, an hour ahead (behind UTC)", local_after(bogota, 1h), bogota, "por_expirar"},
      {"local, exactly 31 days", local_after(bogota, 31 * 24h), bogota, "valido"},
      {"local, a microsecond short of 31 days", local_after(madrid, 31 * 24h - 1us), madrid,
       "por_expirar"},
      {"local, nothing left", local_after(madrid, 0us), madrid, "por_expirar"},
      {"date alone, local midnight past", "2026-06-01", madrid, "expirado"},
      {"date alone, 31 days ahead of local midnight", "2026-07-03", madrid, "valido"},
      // Unreadable: stays valid.
      {"empty", "", madrid, "valido"},
      {"day/month/year", "14/05/2001", madrid, "valido"},
      {"other text", "caducado", madrid, "valido"},
      {"impossible date", "2001-02-30T00:00:00", madrid, "valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.not_after);
    Json cert = entry("CN=ANA", "CN=AC", c.not_after);
    enrich_certificate(cert, c.now);
    EXPECT_EQ(cert["status"], c.expected);
    // The form without a start must agree with the enriched entry, whose start in 2020 has no
    // influence.
    EXPECT_EQ(validity_status(c.not_after, c.now), c.expected);
  }
}

// classify_record over a store entry's ten members.
Record classified(const Json& store_entry) {
  // Passed to members_of and kept in scope until classify_record has returned.
  Record::Dumps dumps;
  const Record::Members members = Record::members_of(store_entry, dumps);
  StoreMembers store{};
  // Takes only the leading members, as many as StoreMembers holds, so it depends on the store's
  // own members coming first in the order of Record.
  std::copy_n(members.begin(), store.size(), store.begin());
  return classify_record(store, fixed_now());
}

TEST(EnrichCertificate, AStartOfValidityAheadIsNotYetValid) {
  const Now now = fixed_now();  // 2026-06-01T10:00:00Z
  // The rows fix the precedence: an end already past wins, then a start still ahead, then a close
  // end. An unreadable start is disregarded and the end alone decides. Starts without an offset
  // are compared with the local clock at 12:00, so 11:59 has begun although it would be ahead of
  // 10:00 if read as UTC.
  const struct {
    const char* name;
    const char* not_before;
    const char* not_after;
    const char* expected;
  } cases[] = {
      {"starts a second from now", "2026-06-01T10:00:01Z", "2028-01-01T00:00:00Z", "aun_no_valido"},
      {"started a second ago", "2026-06-01T09:59:59Z", "2028-01-01T00:00:00Z", "valido"},
      {"starts tomorrow, ends within 30 days", "2026-06-02T00:00:00Z", "2026-06-20T00:00:00Z",
       "aun_no_valido"},
      {"local start ahead of the local clock", "2026-06-01T12:30:00", "2028-01-01T00:00:00Z",
       "aun_no_valido"},
      {"local start just behind the local clock", "2026-06-01T11:59:00", "2028-01-01T00:00:00Z",
       "valido"},
      // A start after the end: the end has passed, which says more.
      {"ended before it starts", "2026-07-01T00:00:00Z", "2026-05-01T00:00:00Z", "expirado"},
      {"unreadable start", "mañana", "2028-01-01T00:00:00Z", "valido"},
      {"unreadable start, close end", "", "2026-06-10T00:00:00Z", "por_expirar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json cert = entry("CN=ANA", "CN=AC", c.not_after);
    // Replaces the default start of 2020 before the entry is classified.
    cert["NotBefore"] = c.not_before;
    enrich_certificate(cert, now);
    EXPECT_EQ(cert["status"], c.expected);
    // The form with both dates is checked directly on the same texts.
    EXPECT_EQ(validity_status(c.not_before, c.not_after, now), c.expected);
    // The record classified from the store's members agrees.
    EXPECT_EQ(classified(cert).text(Record::Field::status), c.expected);
  }
}

// The browsers compare a rule's names with the attribute values, so the common names come
// without the quotes of the DN text: Windows quotes a value that holds a comma or a quote, and
// Wine 8 quotes some plain UTF-8 ones.
TEST(EnrichCertificate, CommonNamesAreTheValuesWithoutTheDnQuotes) {
  // Quotes must go before the name is divided: in the first row the number would otherwise end in
  // a quote. In the third, the outer pair is dropped and each doubled quote becomes one, giving
  // ANA "LA JEFA" - 1X, and only then does the last separator yield 1X. The comma after GARCÍA
  // does not cut the DN, because no type and equals sign follow it.
  const struct {
    const char* name;
    const char* subject;
    const char* issuer;
    const char* subject_cn;
    const char* issuer_cn;
    const char* display_name;
    const char* dni;
  } cases[] = {
      {"quoted by Wine", "CN=\"PEÑA GÓMEZ MARÍA JOSÉ - 12345678Z\", C=ES", "CN=AC FNMT, C=ES",
       "PEÑA GÓMEZ MARÍA JOSÉ - 12345678Z", "AC FNMT", "PEÑA GÓMEZ MARÍA JOSÉ", "12345678Z"},
      {"a comma", "CN=\"GARCÍA, ANA - 00000000T\", C=ES", "CN=\"AC, RAÍZ\", O=X",
       "GARCÍA, ANA - 00000000T", "AC, RAÍZ", "GARCÍA, ANA", "00000000T"},
      {"doubled quotes inside", "CN=\"ANA \"\"LA JEFA\"\" - 1X\"", "CN=AC", "ANA \"LA JEFA\" - 1X",
       "AC", "ANA \"LA JEFA\"", "1X"},
      {"a lone quote is no quoting", "CN=\"", "CN=AC", "\"", "AC", "\"", ""},
      {"quotes inside only", "CN=ANA \"X\" - 1", "CN=AC", "ANA \"X\" - 1", "AC", "ANA \"X\"", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json cert = entry(c.subject, c.issuer);
    enrich_certificate(cert, fixed_now());
    EXPECT_EQ(cert["subject_cn"], c.subject_cn);
    EXPECT_EQ(cert["issuer_cn"], c.issuer_cn);
    // Each issuer in this table has a CN, so the short form equals it, also without quotes.
    EXPECT_EQ(cert["issuer_short"], c.issuer_cn);
    EXPECT_EQ(cert["display_name"], c.display_name);
    EXPECT_EQ(cert["dni"], c.dni);
    // Starts from a new entry, because cert already carries the added members.
    const Record r = classified(entry(c.subject, c.issuer));
    EXPECT_EQ(r.text(Record::Field::subject_cn), c.subject_cn);
    EXPECT_EQ(r.text(Record::Field::issuer_cn), c.issuer_cn);
    EXPECT_EQ(r.text(Record::Field::Subject), c.subject);  // the DN text stays as written
  }
}

TEST(EnrichCertificate, NotAfterThatIsNoTextOrAbsentStaysValid) {
  // One value of each JSON kind other than text. The number has the digits of a date, yet it is
  // not read as one.
  for (const Json& value : {Json(), Json(20270514), Json(true), Json::array(), Json::object()}) {
    SCOPED_TRACE(value.dump());
    Json cert = entry("CN=ANA", "CN=AC", value);
    enrich_certificate(cert, fixed_now());
    EXPECT_EQ(cert["status"], "valido");
  }
  Json cert = entry("CN=ANA");
  // An absent member is a separate case from one holding null, which the loop has covered.
  cert.erase("NotAfter");
  enrich_certificate(cert, fixed_now());
  EXPECT_EQ(cert["status"], "valido");
}

TEST(EnrichCertificate, AddsTheEightMembersInOrderAfterTheStoreOnes) {
  Json cert = entry("CN=ANA - 1");
  Json& same = enrich_certificate(cert, fixed_now());
  // The result is a reference to the argument itself, not to a copy, so a caller may use either.
  EXPECT_EQ(&same, &cert);
  std::vector<std::string> keys;
  // Walking the object gives the members in stored order, which a comparison of the objects alone
  // might not show as clearly.
  for (auto it = cert.begin(); it != cert.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected{
      "Thumbprint",   "Subject",       "Issuer",       "FriendlyName",     "NotBefore",
      "NotAfter",     "HasPrivateKey", "SerialNumber", "EnhancedKeyUsage", "SignatureAlgorithm",
      "display_name", "dni",           "tipo",         "organization",     "issuer_short",
      "status",       "subject_cn",    "issuer_cn"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(cert["Subject"], "CN=ANA - 1");
  EXPECT_EQ(cert["HasPrivateKey"], true);
}

TEST(EnrichCertificate, ReplacesMembersOfTheSameNamesAndCanRunAgain) {
  Json cert = entry("CN=ANA - 1");
  // Stale values are planted first, one of them a number, to show that neither the old value nor
  // its type survives.
  cert["status"] = "antiguo";
  cert["dni"] = 7;
  enrich_certificate(cert, fixed_now());
  const Json first = cert;
  EXPECT_EQ(cert["status"], "valido");
  EXPECT_EQ(cert["dni"], "1");
  // Still 18, so the two planted members were overwritten and not duplicated.
  EXPECT_EQ(cert.size(), 18u);
  // The second run receives its own output as input and must leave it unchanged.
  enrich_certificate(cert, fixed_now());
  EXPECT_EQ(cert, first);
}

TEST(EnrichCertificate, NamesThatAreNoTextCountAsEmpty) {
  // Neither name is text, and the other store members are missing altogether.
  Json cert = Json{{"Subject", 42}, {"Issuer", nullptr}};
  enrich_certificate(cert, fixed_now());
  EXPECT_EQ(cert["tipo"], "Personal");
  EXPECT_EQ(cert["display_name"], "");
  EXPECT_EQ(cert["issuer_short"], "");
  // A default Json is null, not an empty object. It becomes an object holding just the eight added
  // members.
  Json empty;
  enrich_certificate(empty, fixed_now());
  EXPECT_EQ(empty["status"], "valido");
  EXPECT_EQ(empty.size(), 8u);
}

TEST(EnrichCertificate, ClassifiesAlikeOnManyThreadsAtOnce) {
  // The load runs on worker threads, and two loads may overlap.
  const std::vector<std::string> subjects = {
      "CN=MUÑOZ PEÑA JOSÉ - 22222222J, SERIALNUMBER=IDCES-22222222J, G=JOSÉ, SN=MUÑOZ PEÑA",
      "CN=00000000T ANA GARCIA (R: B00000000), O=\"EMPRESA, S.L.\", C=ES",
      "CN=(R: B1) SIN DNI, O=X", "CN=ANA, \u00a0O=Ñ"};
  // Expected results are computed on this thread before any worker starts, so the workers only
  // read them.
  std::vector<Json> expected;
  for (const auto& s : subjects) {
    Json cert = entry(s);
    expected.push_back(enrich_certificate(cert, fixed_now()));
  }
  std::vector<std::thread> workers;
  // Each worker writes only its own element, so the counters need no lock. This holds for int; a
  // vector of bool packs neighbours together and would not allow it.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the workers run; the rest is shared
    // by reference and stays alive until the joins below.
    workers.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < subjects.size(); ++i) {
          Json cert = entry(subjects[i]);
          if (enrich_certificate(cert, fixed_now()) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  // The joins come before the counters are read, and before the threads are destroyed, since
  // destroying a joinable thread ends the program.
  for (auto& w : workers) w.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(ReadClock, LocalAndUtcReadingsAgreeWithTheSystemClock) {
  // The two outer readings bracket the one under test. They are cut to microseconds as well,
  // because a finer reading before it could exceed a truncated one taken in the same microsecond.
  const auto before = time_point_cast<microseconds>(system_clock::now());
  const Now now = read_clock();
  const auto after = time_point_cast<microseconds>(system_clock::now());
  EXPECT_LE(before, now.utc);
  EXPECT_LE(now.utc, after);
  // Local time differs from UTC by a whole zone offset, at most a day.
  EXPECT_LE(abs(now.local.time_since_epoch() - now.utc.time_since_epoch()), 26h);
}

}  // namespace
}  // namespace oblenta::inventory
