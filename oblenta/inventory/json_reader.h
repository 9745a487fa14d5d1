#pragma once
#include <cstddef>
#include <functional>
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
// that adding those later does not grow their storage again.
Json read_json(std::string_view text, size_t spare_members = 0);

// Reads text as read_json does, but hands the top-level list's elements over one at a time, in
// order, as each is read (or the one value, when the text is no list), so that the whole
// document is never held at once. Failures are read_json's. When the text goes to
// base::parse_json after some elements were handed over, the index starts over at 0: what was
// handed over before is void.
void read_json_elements(std::string_view text,
                        const std::function<void(size_t index, Json&& element)>& each);

}  // namespace oblenta::inventory
