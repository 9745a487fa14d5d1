#include "oblenta/inventory/trim_ends.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace oblenta::inventory {

namespace {

// base::trim's white space.
bool is_trim_space(UChar32 c) {
  return u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f);
}

bool is_ascii_trim_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

}  // namespace

std::string_view detail::trim_ends_scan(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t begin = 0;
  while (begin < s.size()) {
    if (p[begin] < 0x80) {
      if (!is_ascii_trim_space(p[begin])) break;
      ++begin;
      continue;
    }
    size_t next = begin;
    UChar32 c;
    U8_NEXT_OR_FFFD(p, next, s.size(), c);
    if (!is_trim_space(c)) break;
    begin = next;
  }
  size_t end = s.size();
  while (end > begin) {
    if (p[end - 1] < 0x80) {
      if (!is_ascii_trim_space(p[end - 1])) break;
      --end;
      continue;
    }
    // A sequence is at most four bytes, so stepping back looks no further than that; a window
    // keeps the offsets in ICU's 32-bit range whatever the length of s.
    const size_t window_start = end - std::min<size_t>(end - begin, 4);
    const uint8_t* w = p + window_start;
    auto i = static_cast<int32_t>(end - window_start);
    UChar32 c;
    U8_PREV_OR_FFFD(w, 0, i, c);
    if (!is_trim_space(c)) break;
    end = window_start + static_cast<size_t>(i);
  }
  return s.substr(begin, end - begin);
}

}  // namespace oblenta::inventory
