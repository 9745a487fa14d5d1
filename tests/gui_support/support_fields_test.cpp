/*
 * Checks the text helpers behind the ticket views and the update bar: wire values to labels and
 * back, JSON members to text, timestamps to shown dates and times, byte counts to a percentage.
 * Each test walks a table of inputs and expected strings, and a trace names the row that failed.
 * The tests share no state and open no window.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "oblenta/ui/ticket_fields.h"
#include "oblenta/ui/update_bar.h"

namespace oblenta::ui {
namespace {

// Every value goes through both functions, and one that a function does not know comes back
// unchanged: "alta" is "Alta" as a priority but stays "alta" as a status.
TEST(TicketFields, LabelsOfTheWireValues) {
  struct Case {
    const char *wire, *priority, *status;
  } cases[] = {
      {"baja", "Baja", "baja"},
      {"media", "Media", "media"},
      {"alta", "Alta", "alta"},
      {"abierto", "abierto", "Abierto"},
      {"en_progreso", "en_progreso", "En progreso"},
      {"resuelto", "resuelto", "Resuelto"},
      {"cerrado", "cerrado", "Cerrado"},
      {"urgente", "urgente", "urgente"},
      {"Alta", "Alta", "Alta"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(priority_label_of(c.wire), c.priority);
    EXPECT_EQ(status_label_of(c.wire), c.status);
  }
}

// Only the three exact labels choose a priority. Empty, lower-case or unknown text falls back to
// "media" instead of reaching the wire.
TEST(TicketFields, PriorityChoiceToWire) {
  struct Case {
    const char *label, *wire;
  } cases[] = {{"Baja", "baja"}, {"Media", "media"}, {"Alta", "alta"},
               {"", "media"},    {"alta", "media"},  {"Urgente", "media"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(priority_wire(c.label), c.wire);
  }
}

// Strings and numbers have a text; null, booleans, objects, arrays and absent keys give "".
TEST(TicketFields, MemberTexts) {
  const Json obj = {{"s", "texto"}, {"i", 42},         {"f", 4.5},          {"n", nullptr},
                    {"b", true},    {"o", {{"x", 1}}}, {"a", Json::array()}};
  struct Case {
    const char *key, *expected;
  } cases[] = {{"s", "texto"}, {"i", "42"}, {"f", "4.5"}, {"n", ""},
               {"b", ""},      {"o", ""},   {"a", ""},    {"missing", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(member_text(obj, c.key), c.expected);
  }
  // A value that is no object has no members, which must also give "".
  EXPECT_EQ(member_text(Json::array({1}), "s"), "");
}

// The date is the first 10 characters and the time the first 16 with each T made a space. Neither
// checks that the text is a date, hence the row of T's.
TEST(TicketFields, DatesAndShownTimes) {
  struct Case {
    Json created_at;
    const char *date, *time;
  } cases[] = {
      {"2024-05-01T10:20:30Z", "2024-05-01", "2024-05-01 10:20"},
      {"2024-05-01", "2024-05-01", "2024-05-01"},
      {"2024-05-01T1", "2024-05-01", "2024-05-01 1"},
      {"", "", ""},
      {nullptr, "", ""},
      {1714558830, "", ""},
      // Characters, not bytes: a multi-byte text is never cut inside a character.
      {"\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1T",
       "\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1",
       "\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1 "},
      {"TTTTTTTTTTTTTTTTTT", "TTTTTTTTTT", "                "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created_at.dump());
    const Json obj = {{"created_at", c.created_at}};
    EXPECT_EQ(ticket_date(obj), c.date);
    EXPECT_EQ(shown_time(obj), c.time);
  }
  EXPECT_EQ(ticket_date(Json::object()), "");
  EXPECT_EQ(shown_time(Json::object()), "");
}

// The percentage is rounded down (65536 of 200000 is 32.768, shown as 32) and not capped at 100. A
// total of 0 gives 0% instead of a division by zero.
TEST(UpdateBar, ProgressText) {
  struct Case {
    std::uint64_t received, total;
    const char* expected;
  } cases[] = {
      {65536, 200000, "Descargando actualización... 32%"},
      {0, 200000, "Descargando actualización... 0%"},
      {199999, 200000, "Descargando actualización... 99%"},
      {200000, 200000, "Descargando actualización... 100%"},
      {264000, 200000, "Descargando actualización... 132%"},
      {1, 3, "Descargando actualización... 33%"},
      {5, 0, "Descargando actualización... 0%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(download_progress_text(c.received, c.total), c.expected);
  }
}

}  // namespace
}  // namespace oblenta::ui
