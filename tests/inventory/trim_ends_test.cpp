/*
 * Holds trim_ends to the behaviour of base::trim, first on chosen texts and then on random ones.
 * The chosen texts also check that the result is a view into the input and not a copy.
 */
#include "oblenta/inventory/trim_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.h"

namespace oblenta::inventory {
namespace {

TEST(TrimEnds, RemovesWhatBaseTrimRemovesAndLooksIntoTheText) {
  const char* cases[] = {"",
                         "ANA",
                         "  ANA GARCIA \t",
                         "\u00a0\u3000ANA\u2028",
                         "\x1c\x1f X \x1d",
                         "\u200bX\u200b",
                         "\r\n",
                         "\u0085",
                         "X\xC3",
                         "\xE2\x80\xA8",
                         " \xE2\x80 "};
  for (const char* c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    const std::string_view text = c;
    const std::string_view got = trim_ends(text);
    EXPECT_EQ(got, base::trim(text));
    // These bounds also cover text that is all white space: its empty result must still point into
    // the input, not be a default view with a null pointer.
    EXPECT_GE(got.data(), text.data());
    EXPECT_LE(got.data() + got.size(), text.data() + text.size());
  }
}

TEST(TrimEnds, AgreesWithBaseTrimOnRandomText) {
  // Neighbouring pieces can form new characters: "\xE2\x80" followed by "\x80" is U+2000, a white
  // space that no piece holds alone.
  const std::vector<std::string> pieces = {
      " ",      "\t",       "\n",     "\r",           "\v",
      "\f",     "\x1c",     "\x1f",   "\x1b",         "\x7f",
      "\u0085", "\u00a0",   "\u1680", "\u2007",       "\u2028",
      "\u202f", "\u3000",   "\u200b", "\uFEFF",       "A",
      "\u00f1", "\u20ac",   "=",      "\U0001F600",   "\xC3",
      "\xFF",   "\xE2\x80", "\x80",   "\xED\xA0\x80", "\xF0\x9F\x98"};
  std::mt19937 rng(606);
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    // Zero to six pieces, so empty text occurs too.
    const int n = static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(trim_ends(text), base::trim(text));
  }
}

}  // namespace
}  // namespace oblenta::inventory
