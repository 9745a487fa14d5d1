#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "oblenta/inventory/trim_ends.h"

namespace oblenta::inventory {

// Splits a distinguished name as Windows writes it ("CN=A, O=\"B, C\", C=ES") into attribute
// type -> value. Cuts only at a comma that starts another "type=", so quoted commas stay in
// their value; quotes and escapes are kept as written, and a repeated type keeps its last value.
std::map<std::string, std::string> parse_dn(std::string_view subject);

// The attribute value itself from its DN text: a value that Windows wrote between double quotes
// (it holds a comma, a quote or other special characters; Wine also quotes some plain ones) loses
// them, and each doubled quote inside becomes one. Any other text comes back as it is.
std::string dn_attribute_value(std::string_view written);

// The first comma at or after from that starts another attribute (",\s*(?=\w[\w.]*=)" with
// ICU's classes), or npos; after is then where that attribute's type begins.
size_t next_attribute_boundary(std::string_view dn, size_t from, size_t& after);

// The same split, handing each attribute to fn(type, value) in order, as views into dn (repeats
// included).
template <typename Fn>
void for_each_attribute(std::string_view dn, Fn&& fn) {
  // One "type=value" part. White space never is "=", so trimming the type and the value trims
  // the part as well, and a part that starts with "=" is one whose trimmed type is empty.
  auto part = [&](std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view type = trim_ends(text.substr(0, eq));
    if (type.empty()) return;
    fn(type, trim_ends(text.substr(eq + 1)));
  };
  size_t start = 0;
  size_t after = 0;
  for (size_t comma = next_attribute_boundary(dn, 0, after); comma != std::string_view::npos;
       comma = next_attribute_boundary(dn, start, after)) {
    part(dn.substr(start, comma - start));
    start = after;
  }
  part(dn.substr(start));
}

}  // namespace oblenta::inventory
