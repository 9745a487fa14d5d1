/*
 * Pins down how the program predicts which client certificate Chrome and Edge will present, and
 * what it tells the user before and after an activation. The tests build small certificate records
 * as JSON, pass them with a fixed moment to the checks and compare the result with tables of
 * cases, so no real clock or certificate store is involved. They go from single facts (validity,
 * days left) to the order between two ranks, then to the choice within a list. The warning, the
 * closing note and the marked rows are tested last, and the marks are also compared with the
 * prediction for the same list.
 */
#include "oblenta/autoselect/activation_checks.h"

#include <gtest/gtest.h>

#include <chrono>

#include "oblenta/inventory/iso8601.h"

namespace oblenta::autoselect {
namespace {

// 2030-06-15T12:00:00Z, also as the local wall clock.
inventory::Now fixed_now() {
  using namespace std::chrono;
  // The date counts in days and the sum in hours, so the casts below bring it to the microseconds
  // that Now holds.
  const auto at = sys_days(year(2030) / 6 / 15) + hours(12);
  inventory::Now now;
  now.utc = time_point_cast<microseconds>(at);
  // The UTC count is reused as the local one, with no time zone lookup, so the results don't
  // depend on the zone of the machine that runs the tests.
  now.local = local_time<microseconds>(now.utc.time_since_epoch());
  return now;
}

// Returns JSON and not a Record, so a test can still add fields such as "status" before converting
// it. It sets no private key flag, serial number or display name; cert() adds those.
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

// The serial number and display name derive from the thumbprint: "NEW" gives "SN-NEW" and "TITULAR
// NEW". The expected Spanish texts further down rely on this, so changing either prefix breaks
// them. The key is present unless a test passes false.
Record cert(const std::string& thumb, const std::string& issuer_cn, const std::string& subject_cn,
            const std::string& not_before, const std::string& not_after, bool key = true) {
  Json c = cert_json(thumb, issuer_cn, subject_cn, not_before, not_after);
  c["HasPrivateKey"] = key;
  c["SerialNumber"] = "SN-" + thumb;
  c["display_name"] = "TITULAR " + thumb;
  return Record::from_json(c);
}

// The limits lie one second from the fixed 12:00:00Z, so an error of a second or a dropped offset
// changes the answer. For example, 14:00:01+02:00 is 12:00:01Z, still in the future, while reading
// it without its offset would also move 13:59:59+02:00 from past to future. Dates that can't be
// read don't make a certificate invalid.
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
    // Thumbprint and names are the same in all cases, so the two dates alone decide the result.
    EXPECT_EQ(validity_of(cert("T", "I", "S", c.not_before, c.not_after), fixed_now()), c.expected);
  }
}

// The count is the date written in NotAfter minus today's local date, not elapsed time divided by
// 24 hours. The end at 00:30 on 25/06 is 9 days and 12.5 hours away, yet 25 - 15 gives 10. The end
// at 01:00+05:00 on 16/06 is 20:00Z today, yet it counts as 1 because the written day is the 16th.
TEST(ActivationChecks, DaysLeftAreCalendarDaysAndTheirNote) {
  // Today is 15/06/2030 on the local clock (here equal to UTC), at 12:00.
  const struct {
    const char* not_after;
    // Zero and nullopt differ: 0 is a certificate that ends later today, nullopt one that has
    // already ended, even if earlier today, or whose date can't be read.
    std::optional<long long> days;
    const char* note;
  } cases[] = {
      {"2030-06-25T12:00:00Z", 10, " \u2014 caduca en 10 d\u00EDas"},
      // Less than ten whole days, but the list reads 25/06: ten days.
      {"2030-06-25T00:30:00Z", 10, " \u2014 caduca en 10 d\u00EDas"},
      {"2030-06-16T00:00:01Z", 1, " \u2014 caduca en 1 d\u00EDa"},
      {"2030-06-15T18:00:00Z", 0, " \u2014 caduca en menos de un d\u00EDa"},
      // The date as written, with no time-zone conversion, as the Caduca column shows it.
      {"2030-06-16T01:00:00+05:00", 1, " \u2014 caduca en 1 d\u00EDa"},
      {"2030-06-15T11:00:00Z", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.not_after);
    Json x = cert_json("T", "I", "S", "2020-01-01T00:00:00Z", c.not_after);
    EXPECT_EQ(days_left(Record::from_json(x), fixed_now()), c.days);
    // The note depends on the status as well as on the days. The same record gets its note as
    // "por_expirar" and none as "valido", even with ten days left. An ended or unreadable date
    // gives no note even with "por_expirar".
    x["status"] = "por_expirar";
    EXPECT_EQ(about_to_expire_note(Record::from_json(x), fixed_now()), c.note);
    x["status"] = "valido";
    EXPECT_EQ(about_to_expire_note(Record::from_json(x), fixed_now()), "");
  }
}

TEST(ActivationChecks, DaysLeftCountFromTheLocalDate) {
  // 02/01 at 23:30 local, already 03/01 in UTC: Caduca 12/01 is still ten days away.
  using namespace std::chrono;
  // The two clocks are set apart by hand, 01:30 on 03/01 in UTC and 23:30 on 02/01 locally, a
  // difference of two hours across midnight. Counting from the UTC date would give 12 - 3 = 9 and
  // fail.
  inventory::Now now;
  now.utc = time_point_cast<microseconds>(sys_days(year(2027) / 1 / 3) + hours(1) + minutes(30));
  now.local = local_time<microseconds>(
      (sys_days(year(2027) / 1 / 2) + hours(23) + minutes(30)).time_since_epoch());
  EXPECT_EQ(days_left(cert("T", "I", "S", "2026-01-01T00:00:00", "2027-01-12T09:00:00"), now), 10);
}

// Each step of the browsers' order on its own, the earlier steps equal.
TEST(BrowserOrder, EachStepDecidesWhenTheEarlierOnesAreEqual) {
  using std::chrono::hours;
  // The values are validity, end, start and chain length, in that order. The times are plain
  // offsets in hours; just their order matters, so 100 and -100 leave room to move either way.
  const Rank base{Validity::valid, hours(100), hours(-100), 2};
  // Copies the base and applies one change, so two ranks in a row differ in nothing but what their
  // lambdas set.
  auto with = [&](auto change) {
    Rank r = base;
    change(r);
    return r;
  };
  // In each row the first rank must come before the second.
  const struct {
    const char* name;
    Rank first;
    Rank second;
  } cases[] = {
      {"valid before expired", with([](Rank& r) { r.not_after = hours(1); }), with([](Rank& r) {
         // The expired rank gets an end of 900 against 1, so the test fails if the end is compared
         // before the validity.
         r.validity = Validity::expired;
         r.not_after = hours(900);
       })},
      {"valid before not yet valid", base, with([](Rank& r) {
         // Again the losing rank has the later end, 900 against the base's 100.
         r.validity = Validity::not_yet_valid;
         r.not_after = hours(900);
       })},
      {"expires later", with([](Rank& r) { r.not_after = hours(101); }), base},
      {"expires later, although issued earlier", with([](Rank& r) {
         // An end just one hour later wins, although the start is 800 hours older than the base's:
         // the start counts only when the ends are equal.
         r.not_after = hours(101);
         r.not_before = hours(-900);
       }),
       base},
      {"same end, issued more recently", with([](Rank& r) { r.not_before = hours(-99); }), base},
      {"same dates, shorter chain", with([](Rank& r) { r.chain_length = 1; }), base},
      {"an unreadable end sorts after a readable one", base,
       with([](Rank& r) { r.not_after.reset(); })},
      {"among invalid ones, the later end", with([](Rank& r) {
         // Both are expired, so validity can't separate them and -1 beats -2.
         r.validity = Validity::expired;
         r.not_after = hours(-1);
       }),
       with([](Rank& r) {
         r.validity = Validity::expired;
         r.not_after = hours(-2);
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(presented_before(c.first, c.second));
    // Asking both ways round catches a comparison that answers true for both, and the tie check
    // catches one that treats different ranks as equal.
    EXPECT_FALSE(presented_before(c.second, c.first));
    EXPECT_FALSE(tied(c.first, c.second));
  }
  EXPECT_TRUE(tied(base, base));
  // A rank doesn't come before itself. Standard sorting algorithms need this strictness from a
  // comparison.
  EXPECT_FALSE(presented_before(base, base));
}

// Today is 15/06/2030.
const char* const kLongAgo = "2029-01-01T00:00:00Z";
// Shared by several records on purpose: equal ends are what push the decision on to the start
// date, or to a tie when the starts match too.
const char* const kEnds2031 = "2031-01-01T00:00:00Z";

TEST(BrowserChoice, TheFirstOfTheOrderAmongTheMatchesWithTheirKey) {
  const Record old_one = cert("OLD", "AC", "ANA", kLongAgo, kEnds2031);
  const Record renewed = cert("NEW", "AC", "ANA", "2030-06-01T00:00:00Z", "2032-06-01T00:00:00Z");
  // Ends in 2033, later than the renewed one, so it would win if the missing key were ignored.
  const Record renewed_no_key =
      cert("NOKEY", "AC", "ANA", "2030-06-01T00:00:00Z", "2033-06-01T00:00:00Z", false);
  const Record expired = cert("EXP", "AC", "ANA", "2027-01-01T00:00:00Z", "2029-01-01T00:00:00Z");
  // Has the latest end among the records with these names, but starts on 01/07, after the fixed
  // moment. It loses to any valid match.
  const Record future = cert("FUT", "AC", "ANA", "2030-07-01T00:00:00Z", "2034-01-01T00:00:00Z");
  const Record same_end_later_start = cert("LATE", "AC", "ANA", "2030-01-01T00:00:00Z", kEnds2031);
  // This and the next record end in 2035, after all the others, so a loose comparison of names
  // would show at once as a wrong winner.
  const Record other_issuer = cert("OI", "AC DOS", "ANA", kLongAgo, "2035-01-01T00:00:00Z");
  const Record other_subject = cert("OS", "AC", "ANA B", kLongAgo, "2035-01-01T00:00:00Z");
  // Same names and dates as OLD with another thumbprint: nothing in the order separates them, so
  // they tie.
  const Record twin_of_old = cert("TWIN", "AC", "ANA", kLongAgo, kEnds2031);
  const struct {
    const char* name;
    Records all;
    const char* first;  // "" for none
    // Can be false while first is set: an expired certificate standing alone heads the order but
    // isn't presented.
    bool presented;
    // Holds the others that tie with the first, not the first itself. Two records that tie lower
    // down, such as OLD and TWIN below NEW, leave it empty, and so does the same record listed
    // twice.
    std::vector<const char*> tied;
  } cases[] = {
      {"alone", {old_one}, "OLD", true, {}},
      {"the renewed one, in either order", {old_one, renewed}, "NEW", true, {}},
      {"the renewed one, listed first", {renewed, old_one}, "NEW", true, {}},
      {"a twin without its key counts for nothing", {old_one, renewed_no_key}, "OLD", true, {}},
      {"only without key", {renewed_no_key}, "", false, {}},
      {"expired beside a valid one", {expired, old_one}, "OLD", true, {}},
      {"not yet valid, although it ends last", {old_one, future}, "OLD", true, {}},
      {"only expired: first, yet never presented", {expired}, "EXP", false, {}},
      {"only not yet valid", {future, expired}, "FUT", false, {}},
      {"same end, the later start", {old_one, same_end_later_start}, "LATE", true, {}},
      {"other names do not match", {old_one, other_issuer, other_subject}, "OLD", true, {}},
      {"a tie: the first listed, the other beside it",
       {old_one, twin_of_old},
       "OLD",
       true,
       {"TWIN"}},
      {"a tie listed the other way", {twin_of_old, old_one}, "TWIN", true, {"OLD"}},
      {"the same record twice is no tie", {old_one, old_one}, "OLD", true, {}},
      {"a tie below the first is none", {renewed, old_one, twin_of_old}, "NEW", true, {}},
      {"nothing loaded", {}, "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BrowserChoice choice = predict_browser_choice("AC", "ANA", c.all, fixed_now());
    if (*c.first == '\0') {
      EXPECT_FALSE(choice.first.has_value());
    } else {
      // Ends the test here if there is no first match, because the next line dereferences the
      // optional.
      ASSERT_TRUE(choice.first.has_value());
      EXPECT_EQ(text_of(*choice.first, "Thumbprint"), c.first);
    }
    EXPECT_EQ(choice.presented, c.presented);
    // The pointer must be null exactly when nothing is presented, so callers can test either one.
    EXPECT_EQ(choice.presented_cert() != nullptr, c.presented);
    std::vector<std::string> tied;
    for (const Record& t : choice.tied_with_first) tied.push_back(text_of(t, "Thumbprint"));
    EXPECT_EQ(tied, std::vector<std::string>(c.tied.begin(), c.tied.end()));
  }
}

TEST(BrowserChoice, NamesAreComparedWholeAndExactly) {
  const Record a = cert("A", "AC", "ANA", kLongAgo, kEnds2031);
  // The first pair fixes the element type, so the bare braces after it also become pairs of const
  // char*. The rows try a change of case, a trailing space, a prefix, added quotes and empty
  // names.
  for (const auto& [issuer, subject] :
       {std::pair{"AC", "ana"}, {"AC ", "ANA"}, {"AC", "AN"}, {"\"AC\"", "ANA"}, {"", ""}}) {
    SCOPED_TRACE(std::string(issuer) + " / " + subject);
    EXPECT_FALSE(predict_browser_choice(issuer, subject, Records({a}), fixed_now()).first);
  }
  // The counterpart to the loop: the same record is presented when the names are taken from it, so
  // the failures above come from the names and not from its dates or key.
  EXPECT_TRUE(predict_browser_choice(a, Records({a}), fixed_now()).presented);
}

TEST(ActivationWarning, SaysWhichCertificateThePresentAndOffersIt) {
  const Record old_one = cert("OLD", "AC UNO", "PERSONA", "2029-01-01T00:00:00Z", kEnds2031);
  const Record renewed =
      cert("NEW", "AC UNO", "PERSONA", "2030-06-01T00:00:00Z", "2032-06-01T00:00:00Z");
  // Used in both roles: beside a chosen certificate it raises no question, and chosen itself it
  // does, because without the key it can't be presented.
  const Record no_key =
      cert("NOKEY", "AC UNO", "PERSONA", "2030-06-01T00:00:00Z", "2033-06-01T00:00:00Z", false);
  const Record expired =
      cert("EXP", "AC UNO", "PERSONA", "2027-01-01T00:00:00Z", "2029-01-01T00:00:00Z");
  const Record future =
      cert("FUT", "AC UNO", "PERSONA", "2030-07-01T00:00:00Z", "2034-01-01T00:00:00Z");
  // Ends with OLD but starts a year later, which makes the warning give the later issue as its
  // reason instead of the later end.
  const Record same_end = cert("LATE", "AC UNO", "PERSONA", "2030-01-01T00:00:00Z", kEnds2031);
  const Record twin = cert("TWIN", "AC UNO", "PERSONA", "2029-01-01T00:00:00Z", kEnds2031);
  const Record other_issuer =
      cert("OI", "AC DOS", "PERSONA", "2029-01-01T00:00:00Z", "2035-01-01T00:00:00Z");
  using C = WarningChoice;
  // The order matters, since the buttons are compared as a sequence. The first choice appears only
  // when there is another certificate to offer; otherwise the list is the shorter one below.
  const std::vector<C> three = {C::activate_presented, C::activate_anyway, C::cancel};
  const std::vector<C> two = {C::activate_anyway, C::cancel};
  const struct {
    const char* name;
    Record chosen;
    Records all;
    bool asks;
    // Also empty for a tie: either twin may be presented, so the warning has none to offer in
    // place of the chosen one.
    const char* presented;  // "" for none
    std::vector<C> buttons;
    // The body of the warning's first section. Its dates are those of the records above written as
    // day/month/year, so 2030-07-01 becomes 01/07/2030.
    const char* text;
  } cases[] = {
      {"alone and valid", old_one, {old_one, other_issuer}, false, "", {}, ""},
      {"the renewed one chosen beside its old one", renewed, {old_one, renewed}, false, "", {}, ""},
      {"a renewed one without its key beside it", old_one, {old_one, no_key}, false, "", {}, ""},
      {"the old one chosen beside the renewed one",
       old_one,
       {old_one, renewed},
       true,
       "NEW",
       three,
       "Chrome y Edge presentar\u00E1n \u00ABTITULAR NEW\u00BB (n\u00FAmero de serie SN-NEW, "
       "v\u00E1lido del 01/06/2030 al 01/06/2032) en lugar del elegido, porque caduca m\u00E1s "
       "tarde."},
      {"same end, the other issued later",
       old_one,
       {old_one, same_end},
       true,
       "LATE",
       three,
       "Chrome y Edge presentar\u00E1n \u00ABTITULAR LATE\u00BB (n\u00FAmero de serie SN-LATE, "
       "v\u00E1lido del 01/01/2030 al 01/01/2031) en lugar del elegido, porque se emiti\u00F3 "
       "m\u00E1s recientemente."},
      {"expired with a valid twin",
       expired,
       {expired, old_one},
       true,
       "OLD",
       three,
       "Chrome y Edge presentar\u00E1n \u00ABTITULAR OLD\u00BB (n\u00FAmero de serie SN-OLD, "
       "v\u00E1lido del 01/01/2029 al 01/01/2031) en lugar del elegido, porque el elegido "
       "caduc\u00F3 el 01/01/2029."},
      {"not yet valid with a valid twin",
       future,
       {future, old_one},
       true,
       "OLD",
       three,
       "Chrome y Edge presentar\u00E1n \u00ABTITULAR OLD\u00BB (n\u00FAmero de serie SN-OLD, "
       "v\u00E1lido del 01/01/2029 al 01/01/2031) en lugar del elegido, porque el elegido no es "
       "v\u00E1lido hasta el 01/07/2030."},
      {"chosen without its key beside one with it",
       no_key,
       {no_key, old_one},
       true,
       "OLD",
       three,
       "Chrome y Edge presentar\u00E1n \u00ABTITULAR OLD\u00BB (n\u00FAmero de serie SN-OLD, "
       "v\u00E1lido del 01/01/2029 al 01/01/2031) en lugar del elegido, porque el elegido no "
       "tiene su clave privada en este equipo y no puede presentarse."},
      {"expired alone: today's question",
       expired,
       {expired, other_issuer},
       true,
       "",
       {C::activate_anyway, C::cancel},
       "Este certificado caduc\u00F3 el 01/01/2029. Chrome y Edge descartan los certificados "
       "fuera de su periodo de validez antes de aplicar las reglas: no lo presentar\u00E1n, y la "
       "web te pedir\u00E1 otro o rechazar\u00E1 el acceso."},
      {"not yet valid beside an expired twin",
       future,
       {future, expired},
       true,
       "",
       two,
       "Este certificado no es v\u00E1lido hasta el 01/07/2030. Chrome y Edge descartan los "
       "certificados fuera de su periodo de validez antes de aplicar las reglas: no lo "
       "presentar\u00E1n, y la web te pedir\u00E1 otro o rechazar\u00E1 el acceso."},
      {"without its key, alone",
       no_key,
       {no_key},
       true,
       "",
       two,
       "Este certificado no tiene su clave privada en este equipo: Chrome y Edge no pueden "
       "presentarlo, y la web te pedir\u00E1 otro o rechazar\u00E1 el acceso."},
      {"a tie with a twin of the same dates",
       twin,
       {old_one, twin},
       true,
       "",
       two,
       "Hay otro certificado con el mismo emisor (AC UNO) y el mismo titular (PERSONA) y las "
       "mismas fechas de validez que el elegido: Chrome y Edge presentar\u00E1n uno de los dos "
       "sin preguntar, y no se puede saber cu\u00E1l."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto w = activation_warning(c.chosen, c.all, fixed_now());
    ASSERT_EQ(w.has_value(), c.asks);
    // When no question is expected there is no warning to look into, and the lines below would
    // dereference an empty optional.
    if (!w) continue;
    EXPECT_EQ(w->chosen, c.chosen);
    EXPECT_EQ(w->presented ? text_of(*w->presented, "Thumbprint") : "", c.presented);
    std::vector<C> choices;
    for (const auto& b : w->buttons) choices.push_back(b.choice);
    EXPECT_EQ(choices, c.buttons);
    ASSERT_FALSE(w->sections.empty());
    EXPECT_EQ(w->sections.front().second, c.text);
    // Title and question just have to exist; their wording is left free, unlike the section text.
    EXPECT_FALSE(w->title.empty());
    EXPECT_FALSE(w->question.empty());
  }
  const auto offered = activation_warning(old_one, Records({old_one, renewed}), fixed_now());
  ASSERT_TRUE(offered);
  // The size is asserted first because the next lines index the buttons directly.
  ASSERT_EQ(offered->buttons.size(), 3u);
  EXPECT_EQ(offered->buttons[0].text, "Activar ese");
  EXPECT_EQ(offered->buttons[1].text, "Activar de todos modos");
  EXPECT_EQ(offered->buttons[2].text, "Cancelar");
}

TEST(ActivationWarning, TheSuccessTextEndsWithWhatTheBrowsersWillDo) {
  const Record old_one = cert("OLD", "AC", "P", "2029-01-01T00:00:00Z", kEnds2031);
  const Record renewed = cert("NEW", "AC", "P", "2030-06-01T00:00:00Z", "2032-06-01T00:00:00Z");
  const Record expired = cert("EXP", "AC", "P", "2027-01-01T00:00:00Z", "2029-01-01T00:00:00Z");
  const Record twin = cert("TWIN", "AC", "P", "2029-01-01T00:00:00Z", kEnds2031);
  const std::vector<std::string> none;
  const struct {
    const char* name;
    Record chosen;
    Records all;
    // Names of the browsers where the machine's own list applies. It takes precedence over the
    // prediction: with OLD chosen beside NEW and "Edge" given, the note speaks of Edge's list and
    // no longer of NEW. Two names are joined with "y".
    std::vector<std::string> machine;
    const char* note;
  } cases[] = {
      {"presented as chosen", renewed, {old_one, renewed}, none, ""},
      {"another presented",
       old_one,
       {old_one, renewed},
       none,
       " \u2014 Chrome y Edge presentar\u00E1n \u00ABTITULAR NEW\u00BB en su lugar"},
      {"expired with a twin",
       expired,
       {expired, renewed},
       none,
       " \u2014 Chrome y Edge presentar\u00E1n \u00ABTITULAR NEW\u00BB en su lugar"},
      {"expired alone",
       expired,
       {expired},
       none,
       " \u2014 Chrome y Edge no presentar\u00E1n ning\u00FAn certificado"},
      {"a tie",
       twin,
       {old_one, twin},
       none,
       " \u2014 Chrome y Edge pueden presentar otro con los mismos nombres"},
      {"a machine list in one browser",
       old_one,
       {old_one, renewed},
       {"Edge"},
       " \u2014 en Edge se aplica la lista del equipo, no esta"},
      {"a machine list in both",
       renewed,
       {renewed},
       {"Chrome", "Edge"},
       " \u2014 en Chrome y Edge se aplica la lista del equipo, no esta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(after_activation_note(c.chosen, c.all, fixed_now(), c.machine), c.note);
  }
}

// The records form four groups by subject, P, Q, R and T, all in one list, so the test also shows
// that a certificate in one group doesn't shadow a row in another.
TEST(ShadowedRows, MarkOnlyTheRowsThatTheBrowsersNeverPresent) {
  const Record old_one = cert("OLD", "AC", "P", "2029-01-01T00:00:00Z", kEnds2031);
  const Record renewed = cert("NEW", "AC", "P", "2030-06-01T00:00:00Z", "2032-06-01T00:00:00Z");
  const Record expired = cert("EXP", "AC", "P", "2027-01-01T00:00:00Z", "2029-01-01T00:00:00Z");
  // The latest end of group P. It must neither replace NEW as the one presented nor be marked
  // itself, although NEW is presented in its place.
  const Record no_key =
      cert("NOKEY", "AC", "P", "2030-06-01T00:00:00Z", "2034-06-01T00:00:00Z", false);
  const Record lone = cert("LONE", "AC", "Q", "2029-01-01T00:00:00Z", kEnds2031);
  // Ends after LONE but has no key, so it doesn't shadow LONE; lacking the key, it gets no mark
  // either.
  const Record lone_no_key =
      cert("LNK", "AC", "Q", "2029-01-01T00:00:00Z", "2034-01-01T00:00:00Z", false);
  const Record lone_expired =
      cert("LEXP", "AC", "R", "2027-01-01T00:00:00Z", "2029-01-01T00:00:00Z");
  const Record tie_a = cert("TA", "AC", "T", "2029-01-01T00:00:00Z", kEnds2031);
  const Record tie_b = cert("TB", "AC", "T", "2029-01-01T00:00:00Z", kEnds2031);
  const Records all = {old_one,     renewed,      expired, no_key, lone,
                       lone_no_key, lone_expired, tie_a,   tie_b};
  const ShadowedRows rows(all, fixed_now());
  const struct {
    const char* name;
    Record cert;
    const char* instead;  // "" for no mark
  } cases[] = {
      {"the old one beside its renewal", old_one, "NEW"},
      {"the renewal itself", renewed, ""},
      {"expired beside the renewal", expired, "NEW"},
      {"a twin without its key gets no mark", no_key, ""},
      {"one whose only twin has no key", lone, ""},
      {"its keyless twin", lone_no_key, ""},
      {"expired alone", lone_expired, ""},
      {"tied ones are each presented sometimes", tie_a, ""},
      {"the other of the tie", tie_b, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Null means no mark, so the pointer is tested before it is read. The mark and the tip must
    // agree with it: a marked row has a tip, an unmarked one an empty text.
    const Record* instead = rows.presented_instead(c.cert);
    EXPECT_EQ(instead ? text_of(*instead, "Thumbprint") : "", c.instead);
    EXPECT_EQ(rows.marked(c.cert), *c.instead != '\0');
    EXPECT_EQ(rows.tip(c.cert).empty(), *c.instead == '\0');
  }
  EXPECT_EQ(rows.tip(old_one),
            "Chrome y Edge no presentar\u00E1n este certificado: con el mismo emisor y el mismo "
            "titular presentan \u00ABTITULAR NEW\u00BB (n\u00FAmero de serie SN-NEW, "
            "v\u00E1lido del 01/06/2030 al 01/06/2032).");
  // Built without a list, it marks nothing, so it can stand in before certificates are loaded.
  EXPECT_FALSE(ShadowedRows().marked(old_one));
  // The marks agree with the prediction for every row.
  for (const Record& r : all) {
    const BrowserChoice choice = predict_browser_choice(r, all, fixed_now());
    // Checked in one direction only. The reverse doesn't hold: for NOKEY and LNK the prediction
    // names another certificate, NEW and LONE, yet those rows carry no mark.
    if (rows.marked(r)) {
      ASSERT_NE(choice.presented_cert(), nullptr);
      // Compares the records themselves, not their addresses, so the two results needn't point to
      // the same object.
      EXPECT_EQ(*choice.presented_cert(), *rows.presented_instead(r));
    }
  }
}

}  // namespace
}  // namespace oblenta::autoselect
