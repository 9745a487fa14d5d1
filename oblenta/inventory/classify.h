#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "oblenta/inventory/display.h"
#include "oblenta/inventory/dn.h"
#include "oblenta/inventory/record.h"

namespace oblenta::inventory {

// The two readings of the clock that the status needs: the current instant, for an end of
// validity with a UTC offset, and the local wall-clock time, for one without.
struct Now {
  std::chrono::sys_time<std::chrono::microseconds> utc;
  std::chrono::local_time<std::chrono::microseconds> local;
};

// The system clock and the machine's time zone.
Now read_clock();

// "valido", "expirado" or "por_expirar" for an end of validity; unreadable text is "valido".
std::string validity_status(std::string_view not_after, const Now& now);
// The same, and "aun_no_valido" while the start of validity lies ahead (an unreadable start
// does not count against it).
std::string validity_status(std::string_view not_before, std::string_view not_after,
                            const Now& now);

// How many members enrich_certificate adds to a store entry.
inline constexpr std::size_t kAddedMembers = 8;

// Adds display_name, dni, tipo, organization, issuer_short, status, subject_cn and issuer_cn
// (in that order, replacing members of those names) to a store entry, and returns it. Never
// fails on odd names or dates; cert must be an object (or null, which becomes one).
Json& enrich_certificate(Json& cert, const Now& now);
Json& enrich_certificate(Json& cert);

// The store query's ten members of one certificate, in the record's field order.
using StoreMembers = std::array<Record::Member, Record::kStoreFields>;

// The record of those members and the eight that enrich_certificate would add to them.
Record classify_record(const StoreMembers& store, const Now& now);

}  // namespace oblenta::inventory
