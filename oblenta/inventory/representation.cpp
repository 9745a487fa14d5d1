#include "oblenta/inventory/representation.h"

#include "oblenta/inventory/regex_classes.h"

namespace oblenta::inventory {

namespace {

constexpr std::string_view kOpening = "(R";

}  // namespace

bool has_representation_mark(std::string_view cn) {
  for (size_t p = cn.find(kOpening); p != std::string_view::npos; p = cn.find(kOpening, p + 1)) {
    size_t i = p + kOpening.size();
    while (i < cn.size()) {
      const UChar32 c = next_code_point(cn, i);
      if (c == ':') return true;
      if (!is_regex_space(c)) break;
    }
  }
  return false;
}

// What the backtracking pattern settles on, found directly. \S+ can only be the text before the
// first white space (a shorter run would leave \s+ facing a non-space). \s+ first takes the
// whole run, and the lazy name then ends at the earliest point from which \s* reaches "(R":
// the start of the white space before the first "(R" that leaves the name a character. Only if
// there is none does \s+ give back its last character, which then is the whole name; giving
// back more finds nothing new.
std::optional<RepresentationShape> match_representation_shape(std::string_view cn) {
  size_t i = 0;
  size_t first_space = std::string_view::npos;
  while (i < cn.size()) {
    const size_t at = i;
    if (is_regex_space(next_code_point(cn, i))) {
      first_space = at;
      break;
    }
  }
  if (first_space == std::string_view::npos || first_space == 0) return std::nullopt;
  size_t last_space = first_space;
  size_t name_start = i;
  while (name_start < cn.size()) {
    size_t next = name_start;
    if (!is_regex_space(next_code_point(cn, next))) break;
    last_space = name_start;
    name_start = next;
  }
  if (name_start == cn.size()) return std::nullopt;
  const std::string_view number = cn.substr(0, first_space);

  size_t after_first = name_start;
  next_code_point(cn, after_first);
  const size_t opening = cn.find(kOpening, after_first);
  if (opening != std::string_view::npos) {
    // The name stops where the white space right before the opening starts.
    size_t name_end = opening;
    bool in_space = false;
    for (size_t k = name_start; k < opening;) {
      const size_t at = k;
      if (is_regex_space(next_code_point(cn, k))) {
        if (!in_space) name_end = at;
        in_space = true;
      } else {
        in_space = false;
      }
    }
    if (!in_space) name_end = opening;
    return RepresentationShape{number, cn.substr(name_start, name_end - name_start)};
  }
  if (last_space != first_space && cn.substr(name_start).starts_with(kOpening)) {
    return RepresentationShape{number, cn.substr(last_space, name_start - last_space)};
  }
  return std::nullopt;
}

}  // namespace oblenta::inventory
