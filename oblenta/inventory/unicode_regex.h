#pragma once
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

namespace oblenta::inventory {

// An ICU pattern compiled once and shared by every thread; each use takes its own matcher,
// since a compiled pattern is immutable and a matcher is not.
class UnicodeRegex {
 public:
  explicit UnicodeRegex(const char* pattern, uint32_t flags = 0);

  // A matcher over input, which must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace oblenta::inventory
