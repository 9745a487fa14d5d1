#pragma once
// One fixed reading of the clock, so a reproducer fails the same way on every run.
#include <chrono>

#include "oblenta/inventory/classify.h"

namespace oblenta::fuzz {

inline inventory::Now fixed_now() {
  using namespace std::chrono;
  const sys_time<microseconds> utc{sys_days{year{2026} / June / 1} + hours{10}};
  return inventory::Now{utc, local_time<microseconds>{utc.time_since_epoch() + hours{2}}};
}

}  // namespace oblenta::fuzz
