#pragma once
#include <unicode/umachine.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oblenta::inventory {

// The classes \s and \w of ICU's regular expressions, so that hand-written matchers decide as
// the patterns would: \s is White_Space, \w is Alphabetic, marks, decimal digits, connector
// punctuation, ZWNJ and ZWJ. Non-ASCII characters are looked up in ICU's own properties.
namespace regex_class {

inline constexpr uint8_t kSpace = 1;
inline constexpr uint8_t kWord = 2;

// The ASCII part, written out because it is on every hot path (tests compare it with ICU).
inline constexpr auto kAscii = [] {
  struct Table {
    uint8_t bits[128] = {};
  } t;
  for (int c = '\t'; c <= '\r'; ++c) t.bits[c] = kSpace;
  t.bits[int{' '}] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t.bits[c] = kWord;
  for (int c = 'A'; c <= 'Z'; ++c) t.bits[c] = kWord;
  for (int c = 'a'; c <= 'z'; ++c) t.bits[c] = kWord;
  t.bits[int{'_'}] = kWord;
  return t;
}();

bool space_beyond_ascii(UChar32 c);
bool word_beyond_ascii(UChar32 c);

}  // namespace regex_class

inline bool is_regex_space(UChar32 c) {
  if (c >= 0 && c < 0x80) return (regex_class::kAscii.bits[c] & regex_class::kSpace) != 0;
  return regex_class::space_beyond_ascii(c);
}

inline bool is_regex_word(UChar32 c) {
  if (c >= 0 && c < 0x80) return (regex_class::kAscii.bits[c] & regex_class::kWord) != 0;
  return regex_class::word_beyond_ascii(c);
}

// The code point at text[i], advancing i past it; an ill-formed sequence reads as U+FFFD, which
// is in neither class.
inline UChar32 next_code_point(std::string_view text, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  UChar32 c;
  U8_NEXT_OR_FFFD(p, i, text.size(), c);
  return c;
}

}  // namespace oblenta::inventory
