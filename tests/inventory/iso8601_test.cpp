/*
 * Checks the reader that turns ISO 8601 text into a DateTime, or into nothing when the text is not
 * accepted. One table lists accepted forms with each field they must give, another lists near
 * misses that must be refused, and a last test covers the count of microseconds since the epoch.
 */
#include "oblenta/inventory/iso8601.h"

#include <gtest/gtest.h>

namespace oblenta::inventory {
namespace {

using std::chrono::minutes;

struct Readable {
  const char* text;
  DateTime expected;
};

TEST(ReadIso8601, ReadsTheFormsItAccepts) {
  // Digits beyond the sixth of a fraction are cut, not rounded: ".999999999" gives 999999. Offsets
  // are signed minutes, so "-05:30" is -(5 * 60 + 30) = -330. Text without an offset gives
  // nullopt, which is kept apart from the zero that "Z" gives.
  const Readable cases[] = {
      {"2027-05-14", {2027, 5, 14, 0, 0, 0, 0, std::nullopt}},
      {"2027-05-14T09:13:02.0000000+02:00", {2027, 5, 14, 9, 13, 2, 0, minutes(120)}},
      {"2027-05-14T09:13:02.1234567+02:00", {2027, 5, 14, 9, 13, 2, 123456, minutes(120)}},
      {"2027-05-14T09:13:02.5-05:30", {2027, 5, 14, 9, 13, 2, 500000, minutes(-330)}},
      {"2027-05-14T09:13:02.999999999Z", {2027, 5, 14, 9, 13, 2, 999999, minutes(0)}},
      {"2027-05-14T09:13:02", {2027, 5, 14, 9, 13, 2, 0, std::nullopt}},
      {"2027-05-14T09:13", {2027, 5, 14, 9, 13, 0, 0, std::nullopt}},
      {"2027-05-14T09", {2027, 5, 14, 9, 0, 0, 0, std::nullopt}},
      {"2027-05-14 23:59:59z", {2027, 5, 14, 23, 59, 59, 0, minutes(0)}},
      {"2027-05-14T09:13:02+0100", {2027, 5, 14, 9, 13, 2, 0, minutes(60)}},
      {"2027-05-14T09:13:02-03", {2027, 5, 14, 9, 13, 2, 0, minutes(-180)}},
      {"2024-02-29T00:00:00,25", {2024, 2, 29, 0, 0, 0, 250000, std::nullopt}},
      {"0001-01-01", {1, 1, 1, 0, 0, 0, 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto dt = read_iso8601(c.text);
    // Must stop the test here on failure, because the lines below dereference the optional.
    ASSERT_TRUE(dt.has_value());
    EXPECT_EQ(dt->year, c.expected.year);
    EXPECT_EQ(dt->month, c.expected.month);
    EXPECT_EQ(dt->day, c.expected.day);
    EXPECT_EQ(dt->hour, c.expected.hour);
    EXPECT_EQ(dt->minute, c.expected.minute);
    EXPECT_EQ(dt->second, c.expected.second);
    EXPECT_EQ(dt->microsecond, c.expected.microsecond);
    EXPECT_EQ(dt->utc_offset, c.expected.utc_offset);
  }
}

TEST(ReadIso8601, RefusesOtherText) {
  // Many rows differ from an accepted form in one detail: a 29 February outside a leap year, hour
  // 24, second 60, an offset of 24 hours, or a single blank before or after the text.
  const char* cases[] = {
      "",
      "14/05/2027",
      "2027/05/14",
      "27-05-14",
      "2027-5-14",
      "2027-05-14T",
      "2027-05-14X09:13",
      "2027-13-01",
      "2027-02-30",
      "2023-02-29",
      "0000-01-01",
      "2027-05-14T24:00",
      "2027-05-14T09:60",
      "2027-05-14T09:13:60",
      "2027-05-14T09:13:02.",
      "2027-05-14T09:13:02+",
      "2027-05-14T09:13:02+2",
      "2027-05-14T09:13:02+02:",
      "2027-05-14T09:13:02+24:00",
      "2027-05-14T09:13:02+02:00 ",
      " 2027-05-14",
      "2027-05-14T09:13:02Zjunk",
      "mañana",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_iso8601(text).has_value());
  }
}

TEST(ReadIso8601, WallClockCountsFromTheEpochWithoutTheOffset) {
  const auto dt = read_iso8601("1970-01-02T01:00:00.000001+05:00");
  ASSERT_TRUE(dt);
  // One day and one hour are 86,400 + 3,600 = 90,000 seconds, plus the one microsecond of the
  // fraction. Subtracting the five hours of the offset would give 72,000 seconds instead.
  EXPECT_EQ(dt->wall_clock(), std::chrono::microseconds(90'000'000'001LL));
}

}  // namespace
}  // namespace oblenta::inventory
