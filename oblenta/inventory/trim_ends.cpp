#include "oblenta/inventory/trim_ends.h"

#include "base/text.h"

namespace oblenta::inventory {

namespace {

// The ASCII part of base::trim's white space: tab to carriage return, 0x1c to 0x1f, the blank.
bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

}  // namespace

std::string_view trim_ends(std::string_view s, std::string& storage) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && is_ascii_space(s[begin])) ++begin;
  while (end > begin && is_ascii_space(s[end - 1])) --end;
  if (begin < end && (!is_ascii(s[begin]) || !is_ascii(s[end - 1]))) {
    storage = base::trim(s);
    return storage;
  }
  return s.substr(begin, end - begin);
}

}  // namespace oblenta::inventory
