/*
 * Compiles each pattern once at construction and hands a calling thread its own matcher, created
 * on first use and pointed at new text on every call. The object's id picks its slot in a
 * per-thread table.
 */
#include "oblenta/inventory/unicode_regex.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace oblenta::inventory {

namespace {

// Ids are not reused, so a matcher left by a destroyed pattern is never taken for a newer one's.
std::atomic<std::size_t> next_id{0};

}  // namespace

UnicodeRegex::UnicodeRegex(const char* pattern, uint32_t flags) : id_(next_id++) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  pattern_.reset(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, where, status));
  if (U_FAILURE(status)) {
    throw std::logic_error(std::string("bad pattern ") + pattern + ": " + u_errorName(status));
  }
}

icu::RegexMatcher& UnicodeRegex::matcher(std::string_view utf8) const {
  thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
  // With an empty table, id 5 makes six slots. Growth moves only the pointers, so matcher
  // references already returned stay valid.
  if (matchers.size() <= id_) matchers.resize(id_ + 1);
  auto& m = matchers[id_];
  if (!m) {
    UErrorCode status = U_ZERO_ERROR;
    m.reset(pattern_->matcher(status));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("regex: ") + u_errorName(status));
  }
  // Matching the UTF-8 bytes in place spares two conversions per name.
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("regex: ") + u_errorName(status));
  m->reset(&text);  // keeps its own shallow copy of the UText
  utext_close(&text);
  return *m;
}

}  // namespace oblenta::inventory
