#pragma once
// Data records and service payloads keep their members in insertion order.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/ordered_hash_map.h"

namespace oblenta {

// Reading an object costs as much per member whatever it holds (base/ordered_hash_map.h).
using Json = nlohmann::basic_json<base::OrderedHashMap>;

// The member's text, or "" when it is absent, not text, or null (also when obj is no object).
std::string text_of(const Json& obj, std::string_view key);

}  // namespace oblenta

namespace oblenta::base {

// The deepest nesting of arrays and objects accepted in text from outside. Copying, comparing
// and writing a value recurse once per level, so deeper text could exhaust the stack; nothing
// the program reads nests more than a few levels.
inline constexpr int kMaxJsonDepth = 64;

// Json::parse for text from outside (files, process output, service answers): the same, except
// that text nested deeper than kMaxJsonDepth, and text holding a NUL byte (which Json::parse
// takes as the end of the text), fail like invalid JSON, with a Json::parse_error or, without
// exceptions, a discarded value.
Json parse_json(std::string_view text, bool allow_exceptions = true);

// The data-file form: two-space indentation, one element or member per line, non-ASCII as
// itself, CR LF line ends, no line end after the last bracket; an empty list is "[]".
std::string to_file_text(const Json& value);

// The registry's one-line form: ", " between members and ": " after a name, no line breaks.
std::string to_one_line(const Json& value);

// Writes value in the data-file form, replacing path atomically.
void write_json_file(const std::filesystem::path& path, const Json& value);

}  // namespace oblenta::base
