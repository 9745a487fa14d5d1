// The ISO 8601 reader, format_date and the validity status over any end-of-validity text.
#include <chrono>
#include <cstdio>

#include "fixed_clock.h"
#include "fuzz_input.h"
#include "oblenta/inventory/classify.h"
#include "oblenta/inventory/display.h"
#include "oblenta/inventory/iso8601.h"

using namespace oblenta;

// The parse result dt is the reference for the rest: format_date and validity_status get the same
// text, and what they return must agree with whether dt holds a value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::as_text(data, size));
  const auto dt = inventory::read_iso8601(text);
  if (dt) {
    using namespace std::chrono;
    // Building the year_month_day checks nothing; ok() does, so 2023-02-29 would end the run. The
    // year range is tested apart because chrono also accepts year 0 and negative years.
    const year_month_day ymd{year{dt->year} / static_cast<unsigned>(dt->month) /
                             static_cast<unsigned>(dt->day)};
    fuzz::require(ymd.ok() && dt->year >= 1 && dt->year <= 9999, "a real calendar date");
    fuzz::require(dt->hour >= 0 && dt->hour <= 23 && dt->minute >= 0 && dt->minute <= 59 &&
                      dt->second >= 0 && dt->second <= 59,
                  "a real time of day");
    fuzz::require(dt->microsecond >= 0 && dt->microsecond <= 999999, "at most six fraction digits");
    if (dt->utc_offset) fuzz::require(abs(*dt->utc_offset) < hours{24}, "an offset under a day");
    (void)dt->wall_clock();
  }

  // format_date: the em dash for nothing, dd/mm/yyyy for a date-time, else the text itself.
  const std::string shown = inventory::format_date(Json(text));
  if (text.empty()) {
    fuzz::require(shown == "\u2014", "empty text shows the em dash");
  } else if (dt) {
    // A date takes 10 characters and the terminator, 11 of the 16; the ranges required above rule
    // out a longer one.
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02d/%02d/%04d", dt->day, dt->month, dt->year);
    fuzz::require(shown == expected, "a date-time shows its written date");
  } else {
    fuzz::require(shown == text, "other text shows unchanged");
  }

  const std::string status = inventory::validity_status(text, fuzz::fixed_now());
  // The clock is fixed, so the status depends on the text alone.
  fuzz::require(status == "valido" || status == "expirado" || status == "por_expirar",
                "status is one of the three codes");
  // One-way rule: a readable date may be valido too.
  if (!dt) fuzz::require(status == "valido", "an unreadable end of validity is valido");
  return 0;
}
