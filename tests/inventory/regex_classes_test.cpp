/*
 * Checks two hand-written character classes against ICU's regex engine, which serves as the
 * reference for \s and \w. Code points go straight into the class functions, without passing
 * through text. A separate table then tests the decoding of UTF-8 bytes into code points,
 * ill-formed bytes included. Together they cover the way from raw bytes to a class.
 */
#include "oblenta/inventory/regex_classes.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <memory>
#include <string>

namespace oblenta::inventory {
namespace {

// ICU's own matcher for a one-character pattern, tried on single code points.
class IcuClass {
 public:
  explicit IcuClass(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    pattern_.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    matcher_.reset(pattern_->matcher(status));
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  }

  bool matches(UChar32 c) {
    text_ = icu::UnicodeString(c);
    matcher_->reset(text_);
    UErrorCode status = U_ZERO_ERROR;
    return matcher_->matches(status);
  }

 private:
  // Declared before the matcher, so it is destroyed after it: an ICU matcher refers to the pattern
  // that made it.
  std::unique_ptr<icu::RegexPattern> pattern_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
  // RegexMatcher::reset keeps a reference to its input, not a copy. A temporary string would be
  // gone by the time matches() reads it.
  icu::UnicodeString text_;
};

TEST(RegexClasses, AgreeWithIcuRegexOnEveryCodePoint) {
  IcuClass space(R"(\s)");
  IcuClass word(R"(\w)");
  int space_mismatches = 0;
  int word_mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8 text holds a surrogate
    const bool s = space.matches(c);
    const bool w = word.matches(c);
    // The counter rises only on a mismatch, and just the first five are printed. Counting goes on,
    // so the check after the loop shows the full number.
    if (s != is_regex_space(c) && ++space_mismatches <= 5)
      ADD_FAILURE() << "\\s at U+" << std::hex << c;
    if (w != is_regex_word(c) && ++word_mismatches <= 5)
      ADD_FAILURE() << "\\w at U+" << std::hex << c;
    // The hand-written matchers never backtrack because of this.
    if (s && w) ADD_FAILURE() << "in both classes: U+" << std::hex << c;
  }
  EXPECT_EQ(space_mismatches, 0);
  EXPECT_EQ(word_mismatches, 0);
}

TEST(RegexClasses, TheMatchersLiteralsAreInNeitherClass) {
  for (char c : {'=', '.', ',', '(', ')', ':'}) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_FALSE(is_regex_space(c));
    EXPECT_FALSE(is_regex_word(c));
  }
  EXPECT_TRUE(is_regex_word('R'));
  EXPECT_FALSE(is_regex_space(0xFFFD));
  EXPECT_FALSE(is_regex_word(0xFFFD));
}

struct Decoded {
  std::string text;
  std::vector<UChar32> code_points;
};

TEST(NextCodePoint, ReadsUtf8AndTakesIllFormedBytesAsReplacementCharacters) {
  // A cut-off but possible beginning such as E2 80 counts as one replacement character. In ED A0
  // 80 the second byte may not follow ED, so each of the three bytes gives its own.
  const Decoded cases[] = {
      {"", {}},
      {"aZ", {'a', 'Z'}},
      {"\u00f1\u3000\U0001F600", {0xF1, 0x3000, 0x1F600}},
      {"\xC3", {0xFFFD}},
      {"\xC3(", {0xFFFD, '('}},
      {"\xFF\xFE", {0xFFFD, 0xFFFD}},
      {"\xE2\x80", {0xFFFD}},
      {"\xE2\x80=", {0xFFFD, '='}},
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::vector<UChar32> got;
    // The loop has no step of its own: next_code_point moves i past what it read, and must do so
    // even on a bad byte.
    for (size_t i = 0; i < c.text.size();) got.push_back(next_code_point(c.text, i));
    EXPECT_EQ(got, c.code_points);
  }
}

}  // namespace
}  // namespace oblenta::inventory
