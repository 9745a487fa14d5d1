#pragma once
#include <string_view>

#include "base/json.h"

namespace oblenta::inventory {

// Reads JSON text from outside as base::parse_json does (members in order, a repeated name
// keeps its first place and its last value, a leading byte-order mark skipped, nesting deeper
// than base::kMaxJsonDepth refused) but several times faster on the store's long strings. Text
// it does not take, invalid JSON above all, goes to base::parse_json, so failures are its
// Json::parse_error (or nlohmann's other errors) for the whole text.
Json read_json(std::string_view text);

}  // namespace oblenta::inventory
