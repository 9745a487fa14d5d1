#include "oblenta/inventory/dn.h"

#include "oblenta/inventory/regex_classes.h"

namespace oblenta::inventory {

namespace {

// Whether the comma at dn[comma] starts an attribute. White space and word characters are
// disjoint and "=" and "." are in neither class, so the pattern never needs to backtrack: skip
// all white space, then one word character, then word characters and dots up to "=".
bool boundary_at(std::string_view dn, size_t comma, size_t& after) {
  size_t i = comma + 1;
  UChar32 c = 0;
  size_t type_start = i;
  do {
    if (i == dn.size()) return false;
    type_start = i;
    c = next_code_point(dn, i);
  } while (is_regex_space(c));
  if (!is_regex_word(c)) return false;
  while (i < dn.size()) {
    c = next_code_point(dn, i);
    if (c == '=') {
      after = type_start;
      return true;
    }
    if (c != '.' && !is_regex_word(c)) return false;
  }
  return false;
}

}  // namespace

size_t next_attribute_boundary(std::string_view dn, size_t from, size_t& after) {
  for (size_t comma = dn.find(',', from); comma != std::string_view::npos;
       comma = dn.find(',', comma + 1)) {
    if (boundary_at(dn, comma, after)) return comma;
  }
  return std::string_view::npos;
}

std::string dn_attribute_value(std::string_view written) {
  if (written.size() < 2 || written.front() != '"' || written.back() != '"') {
    return std::string(written);
  }
  const std::string_view inner = written.substr(1, written.size() - 2);
  std::string value;
  value.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    value += inner[i];
    // Inside the quotes a quote is written twice.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return value;
}

std::map<std::string, std::string> parse_dn(std::string_view subject) {
  std::map<std::string, std::string> out;
  for_each_attribute(subject, [&](std::string_view type, std::string_view value) {
    out.insert_or_assign(std::string(type), std::string(value));
  });
  return out;
}

}  // namespace oblenta::inventory
