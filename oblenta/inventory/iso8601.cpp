/*
 * Turns ISO 8601 text into a DateTime through small readers that share one cursor, pos: a reader
 * takes its part from the front and moves pos on. read_iso8601 runs them in written order (date,
 * separator, time, offset) and succeeds only if the cursor then stands at the end of the text.
 * Fields are filled while reading, so dt means something only once every step has passed.
 */
#include "oblenta/inventory/iso8601.h"

namespace oblenta::inventory {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly n digits at pos and advances past them.
bool read_digits(std::string_view s, size_t& pos, size_t n, int& value) {
  // pos never passes s.size(), so this unsigned subtraction cannot wrap.
  if (s.size() - pos < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  pos += n;
  return true;
}

bool read_fixed(std::string_view s, size_t& pos, char expected) {
  if (pos >= s.size() || s[pos] != expected) return false;
  ++pos;
  return true;
}

bool read_time(std::string_view s, size_t& pos, DateTime& dt) {
  if (!read_digits(s, pos, 2, dt.hour) || dt.hour > 23) return false;
  // A missing colon ends the time without an error: in "10+02" the minute stays 0 and read_offset
  // judges the rest.
  if (!read_fixed(s, pos, ':')) return true;
  if (!read_digits(s, pos, 2, dt.minute) || dt.minute > 59) return false;
  if (!read_fixed(s, pos, ':')) return true;
  if (!read_digits(s, pos, 2, dt.second) || dt.second > 59) return false;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    const size_t first = pos;
    int micro = 0;
    while (pos < s.size() && is_digit(s[pos])) {
      if (pos - first < 6) micro = micro * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == first) return false;
    // Scales short fractions to microseconds: ".5" reads as 5 and becomes 500000.
    for (size_t n = pos - first; n < 6; ++n) micro *= 10;
    dt.microsecond = micro;
  }
  return true;
}

bool read_offset(std::string_view s, size_t& pos, DateTime& dt) {
  if (pos == s.size()) return true;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
    dt.utc_offset = std::chrono::minutes(0);
    return true;
  }
  if (s[pos] != '+' && s[pos] != '-') return false;
  const int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int hours = 0;
  int minutes = 0;
  if (!read_digits(s, pos, 2, hours) || hours > 23) return false;
  if (pos < s.size()) {
    // The colon is optional, so the result is ignored: "+0530" and "+05:30" both give 330 minutes,
    // while "+05:" fails for want of digits.
    read_fixed(s, pos, ':');
    if (!read_digits(s, pos, 2, minutes) || minutes > 59) return false;
  }
  dt.utc_offset = std::chrono::minutes(sign * (hours * 60 + minutes));
  return true;
}

}  // namespace

std::chrono::microseconds DateTime::wall_clock() const {
  using namespace std::chrono;
  const sys_days date{std::chrono::year(year) / month / day};
  return date.time_since_epoch() + hours(hour) + minutes(minute) + seconds(second) +
         microseconds(microsecond);
}

std::optional<DateTime> read_iso8601(std::string_view s) {
  DateTime dt;
  size_t pos = 0;
  if (!read_digits(s, pos, 4, dt.year) || dt.year < 1) return std::nullopt;
  if (!read_fixed(s, pos, '-') || !read_digits(s, pos, 2, dt.month)) return std::nullopt;
  if (!read_fixed(s, pos, '-') || !read_digits(s, pos, 2, dt.day)) return std::nullopt;
  // Checks the day against its month and year: 2024-02-29 passes, 2023-02-29 does not.
  const std::chrono::year_month_day date{
      std::chrono::year(dt.year) / static_cast<unsigned>(dt.month) / static_cast<unsigned>(dt.day)};
  if (!date.ok()) return std::nullopt;
  if (pos == s.size()) return dt;
  const char sep = s[pos++];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!read_time(s, pos, dt) || !read_offset(s, pos, dt)) return std::nullopt;
  if (pos != s.size()) return std::nullopt;
  return dt;
}

}  // namespace oblenta::inventory
