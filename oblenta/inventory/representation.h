#pragma once
#include <optional>
#include <string_view>

namespace oblenta::inventory {

// Whether a common name holds "\(R\s*:", the mark of a representation certificate
// ("(R: B00000000)"); \s is ICU's white space, and the test is case-sensitive.
bool has_representation_mark(std::string_view cn);

// The identity number and the name of "(\S+)\s+(.+?)\s*\(R" matched from the first character,
// with "." taking any character, as views into cn; the name is not trimmed.
struct RepresentationShape {
  std::string_view number;
  std::string_view name;
};
std::optional<RepresentationShape> match_representation_shape(std::string_view cn);

}  // namespace oblenta::inventory
