#include "oblenta/inventory/unicode_regex.h"

#include <stdexcept>
#include <string>

namespace oblenta::inventory {

UnicodeRegex::UnicodeRegex(const char* pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  pattern_.reset(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, where, status));
  if (U_FAILURE(status)) {
    throw std::logic_error(std::string("bad pattern ") + pattern + ": " + u_errorName(status));
  }
}

std::unique_ptr<icu::RegexMatcher> UnicodeRegex::matcher(const icu::UnicodeString& input) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
  if (U_FAILURE(status)) throw std::runtime_error(std::string("regex: ") + u_errorName(status));
  return m;
}

}  // namespace oblenta::inventory
