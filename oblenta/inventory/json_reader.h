#pragma once
#include <string_view>

#include "base/json.h"

namespace oblenta::inventory {

// Reads JSON text as nlohmann's parser does (members in order, a repeated name keeps its first
// place and its last value, a leading byte-order mark skipped) but several times faster on the
// store's long strings. Text it does not take, invalid JSON above all, goes to nlohmann's
// parser, so failures are nlohmann's parse_error for the whole text.
Json read_json(std::string_view text);

}  // namespace oblenta::inventory
