/*
 * Recovers the address from a redirect page so that a test can compare it with the one it passed
 * in. base64_literal cuts out the quoted text and base64_decode turns it into bytes; the input
 * they reject raises std::invalid_argument instead of giving a partial result.
 */
#pragma once
// Reading the redirect page back in tests: its Base64 literal and that literal decoded.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace oblenta::browser::test {

inline std::string base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) throw std::invalid_argument("Base64 length");
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::size_t d = 0;
      // Padding counts only in the third or fourth place of the last group, and once it has begun
      // any other character is refused. For "Lw==", the values 11 and 48 fill the top 12 bits, the
      // first byte is 47, which is "/", and two pads suppress the other two bytes.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
      } else if (pad > 0 || (d = alphabet.find(c)) == std::string::npos) {
        throw std::invalid_argument("Base64 character");
      }
      v = (v << 6) | static_cast<std::uint32_t>(c == '=' ? 0 : d);
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// The text of the one atob("...") literal in the page.
inline std::string base64_literal(const std::string& page) {
  const std::string open = "atob(\"";
  const auto start = page.find(open);
  // Searching again from start + 1 finds a second opening, so a page with two literals is refused
  // instead of silently yielding the first.
  if (start == std::string::npos || page.find(open, start + 1) != std::string::npos) {
    throw std::invalid_argument("no single atob literal");
  }
  const auto end = page.find('"', start + open.size());
  return page.substr(start + open.size(), end - start - open.size());
}

}  // namespace oblenta::browser::test
