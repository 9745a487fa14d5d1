#pragma once
#include <chrono>
#include <optional>
#include <string_view>

namespace oblenta::inventory {

// A date-time as written, before any time-zone conversion.
struct DateTime {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  std::optional<std::chrono::minutes> utc_offset;  // absent: a local wall-clock time

  // The written date and time counted from 1970-01-01T00:00, with no offset applied.
  std::chrono::microseconds wall_clock() const;
};

// Reads YYYY-MM-DD, optionally followed by "T" (or "t" or a blank) and HH[:MM[:SS[.fraction]]],
// then "Z" or +HH:MM, +HHMM, +HH (or "-"). Fraction digits beyond the sixth are dropped.
// Anything else, or an impossible date or time, gives nothing.
std::optional<DateTime> read_iso8601(std::string_view text);

}  // namespace oblenta::inventory
