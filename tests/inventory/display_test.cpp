/*
 * Checks the texts shown to the user for dates, status codes and certificate types, and that a
 * value with no known form comes back unchanged.
 */
#include "oblenta/inventory/display.h"

#include <gtest/gtest.h>

namespace oblenta::inventory {
namespace {

// The value is a Json so that null and a number can be rows beside the texts.
struct DateCase {
  Json value;
  const char* expected;
};

TEST(FormatDate, ShowsTheWrittenDateOrTheTextItself) {
  // The day is taken from the text as written, so an offset never moves it. Empty and null give a
  // dash. 30 February has the right form but is no real date, so the text returns whole, and the
  // number appears as its digits.
  const DateCase cases[] = {
      {"2027-05-14T09:13:02.0000000+02:00", "14/05/2027"},
      // The date as written, with no conversion to another zone.
      {"2027-05-14T23:59:59.9999999-12:00", "14/05/2027"},
      {"2027-05-15T00:00:00.0000000+14:00", "15/05/2027"},
      {"2027-01-02", "02/01/2027"},
      {"2027-01-02T03:04:05", "02/01/2027"},
      {"0999-12-31T00:00:00Z", "31/12/0999"},
      {"", "\u2014"},
      {Json(), "\u2014"},
      {"14/05/2027", "14/05/2027"},
      {"mañana", "mañana"},
      {"2027-02-30T00:00:00", "2027-02-30T00:00:00"},
      {20270514, "20270514"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(format_date(c.value), c.expected);
  }
}

TEST(StatusLabels, LabelEachCodeAndShowOtherCodesAsThemselves) {
  const std::map<std::string, std::string> expected{{"valido", "Válido"},
                                                    {"expirado", "Expirado"},
                                                    {"por_expirar", "Por expirar"},
                                                    {"aun_no_valido", "Aún no válido"}};
  // Comparing the whole map makes a code that is added or removed fail here, not just a changed
  // label.
  EXPECT_EQ(STATUS_LABELS(), expected);
  for (const auto& [code, label] : expected) EXPECT_EQ(status_label(code), label);
  EXPECT_EQ(status_label("revocado"), "revocado");
  EXPECT_EQ(status_label(""), "");
}

TEST(TipoLabel, WritesTheTypeWithItsAccentAndLeavesOtherCodes) {
  EXPECT_EQ(tipo_label("Representacion"), "Representación");
  EXPECT_EQ(tipo_label("Personal"), "Personal");
  // The match is exact, so the lower-case code is an unknown one and gets no accent.
  EXPECT_EQ(tipo_label("representacion"), "representacion");
  EXPECT_EQ(tipo_label(""), "");
}

}  // namespace
}  // namespace oblenta::inventory
