#pragma once
#include <unicode/regex.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace oblenta::inventory {

// An ICU pattern compiled once and shared by every thread. A compiled pattern is immutable; a
// matcher is not, so each thread keeps its own matcher of each pattern and resets it for every
// use (making one costs more than the match itself).
class UnicodeRegex {
 public:
  explicit UnicodeRegex(const char* pattern, uint32_t flags = 0);

  // This thread's matcher, reset to UTF-8 text, which must outlive its use; its positions
  // (start64, end64) are byte offsets into the text. Valid until the thread's next call for
  // this pattern.
  icu::RegexMatcher& matcher(std::string_view utf8) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
  std::size_t id_;
};

}  // namespace oblenta::inventory
