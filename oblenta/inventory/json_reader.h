#pragma once
#include <cstddef>
#include <string_view>

#include "base/json.h"

namespace oblenta::inventory {

// Reads JSON text from outside as base::parse_json does (members in order, a repeated name
// keeps its first place and its last value, a leading byte-order mark skipped, nesting deeper
// than base::kMaxJsonDepth refused) but several times faster on the store's long strings. Text
// it does not take, invalid JSON above all, goes to base::parse_json, so failures are its
// Json::parse_error (or nlohmann's other errors) for the whole text.
//
// Objects it makes have room for spare_members more members (at most as many as they hold), so
// that adding those later does not copy the ones read (an object's members are copied, not
// moved, when its storage grows).
Json read_json(std::string_view text, size_t spare_members = 0);

}  // namespace oblenta::inventory
