#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oblenta::base {

// Valid UTF-8 of the bytes: every ill-formed sequence becomes U+FFFD.
std::string repair_utf8(std::string_view bytes);
// The same for text the caller gives up: valid text comes back without a copy.
std::string repair_utf8_owned(std::string&& bytes);

// Text saved as UTF-16 with a byte-order mark (what Windows PowerShell 5.1's Out-File and ">"
// write), as UTF-8 without the mark; nullopt when bytes begin with no UTF-16 mark, or are not
// well-formed UTF-16 (an odd length, a lone surrogate).
std::optional<std::string> utf16_with_bom_to_utf8(std::string_view bytes);

// Unicode lower-case mapping of UTF-8 text (ill-formed bytes are repaired first).
std::string to_lower(std::string_view utf8);

// The form in which searches compare text: canonically decomposed, combining marks (accents,
// the tilde of "ñ") dropped, then case-folded, so "pena" finds "PEÑA". It maps each character on
// its own, so text that contains another's lower-cased form also contains its folded form.
std::string search_fold(std::string_view utf8);

// Strips Unicode white space at both ends.
std::string trim(std::string_view utf8);

// Splits at runs of Unicode white space; no empty pieces.
std::vector<std::string> split_ws(std::string_view utf8);

// A list as Spanish writes it: "a", "a y b", "a, b y c".
std::string joined_list(const std::vector<std::string>& items);

bool starts_with(std::string_view s, std::string_view prefix);

// Paths from and to UTF-8 (wide strings on Windows).
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// Standard Base64 with '=' padding and no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace oblenta::base
