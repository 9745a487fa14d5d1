#include "oblenta/inventory/regex_classes.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <stdexcept>
#include <string>

namespace oblenta::inventory::regex_class {

namespace {

// The sets behind ICU's \s and \w, frozen so that many threads may read them at once.
const icu::UnicodeSet& frozen_set(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  auto* set = new icu::UnicodeSet(icu::UnicodeString(pattern, -1, US_INV), status);
  if (U_FAILURE(status)) {
    throw std::logic_error(std::string("bad set ") + pattern + ": " + u_errorName(status));
  }
  set->freeze();
  return *set;
}

}  // namespace

bool space_beyond_ascii(UChar32 c) {
  static const icu::UnicodeSet& space = frozen_set("[\\p{WhiteSpace}]");
  return space.contains(c);
}

bool word_beyond_ascii(UChar32 c) {
  static const icu::UnicodeSet& word =
      frozen_set("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]");
  return word.contains(c);
}

}  // namespace oblenta::inventory::regex_class
