#include "base/text.h"

#include <gtest/gtest.h>

namespace oblenta::base {
namespace {

// Holds std::string rather than const char* so that a row can contain a NUL byte, as the last
// Base64 row does.
struct Case {
  std::string in;
  std::string out;
};

// A sequence cut short counts as one error, so E2 82 becomes a single EF BF BD. C0 cannot start a
// sequence and AF cannot stand alone, so that pair becomes two. A replacement character already in
// the input stays as it is.
TEST(RepairUtf8, ReplacesOnlyIllFormedSequences) {
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\x91", "\xC3\x91"},
      {"\xEF\xBF\xBD kept", "\xEF\xBF\xBD kept"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(repair_utf8(c.in), c.out);
    // The overload that takes over its argument must agree with the copying one on each row.
    EXPECT_EQ(repair_utf8_owned(std::string(c.in)), c.out);
  }
}

TEST(ToLower, MapsUnicodeLetters) {
  const Case cases[] = {
      {"HTTPS://[*.]AEAT.ES", "https://[*.]aeat.es"},
      {"\xC3\x91"
       "and\xC3\x9A",
       "\xC3\xB1"
       "and\xC3\xBA"},
      {"", ""},
      {"A\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.out);
  }
}

TEST(SearchFold, DropsAccentsAndFoldsCase) {
  const Case cases[] = {
      {"PE\xC3\x91"
       "A",
       "pena"},  // PEÑA
      {"Mar\xC3\xAD"
       "a Jos\xC3\xA9",
       "maria jose"},                      // María José
      {"M\x41RI\x61 JOSE", "maria jose"},  // plain ASCII
      {"\xC3\x9C"
       "BEDA",
       "ubeda"},  // ÜBEDA
      {"C\xCC\xA7"
       "a",
       "ca"},  // C and a combining cedilla
      {"STRA\xC3\x9F"
       "E",
       "strasse"},                                               // full case folding
      {"\xCE\xA3\xCE\xA9\xCF\x82", "\xCF\x83\xCF\x89\xCF\x83"},  // ΣΩς: one sigma
      {"12345678Z", "12345678z"},
      {"", ""},
      {"\xC3\x91\xFF", "n\xEF\xBF\xBD"},  // ill-formed bytes repaired
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(search_fold(c.in), c.out);
  }
}

// A text that contains another's lower-cased form still contains its folded form.
TEST(SearchFold, KeepsEveryLowerCaseMatch) {
  const std::pair<std::string, std::string> cases[] = {
      {"IB\xC3\x81\xC3\x91"
       "EZ \xC3\x91"
       "AND\xC3\x9A",
       "\xC3\xA1\xC3\xB1"
       "ez \xC3\xB1"},
      {"\xC3\x89LODIE", "\xC3\xA9lo"},
      {"\xC4\xB0STANBUL", "i\xCC\x87stan"},  // İ lower-cases to i and a combining dot
      {"PE\xC3\x91"
       "A",
       "\xC3\xB1"},
  };
  for (const auto& [text, term] : cases) {
    SCOPED_TRACE(text + " / " + term);
    ASSERT_NE(to_lower(text).find(to_lower(term)), std::string::npos);
    EXPECT_NE(search_fold(text).find(search_fold(term)), std::string::npos);
  }
}

TEST(Trim, StripsUnicodeWhiteSpaceAtBothEnds) {
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x \x0B\x0C", "x"},
      {"\xC2\xA0x\xE2\x80\x83", "x"},  // no-break space, em space
      {"\x1Cx\x1F", "x"},
      {"   ", ""},
      {"", ""},
      {"\xC3\x91", "\xC3\x91"},
      {" \xC3\x91\xE2\x80\x83", "\xC3\x91"},  // a space of three bytes after a letter of two
      {"x\xFF ", "x\xFF"},                    // an ill-formed byte is no space
      {"\x80 \xE2\x80", "\x80 \xE2\x80"},     // truncated sequences stay as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

TEST(SplitWs, SplitsAtRunsOfWhiteSpace) {
  // A no-break space followed by a tab is one run, so no empty piece appears between b and c, nor
  // at the two ends.
  EXPECT_EQ(split_ws("  a  b\xC2\xA0\tc "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_ws(" \t ").empty());
  // The second byte of this letter, 91, must not be taken for a space of its own.
  EXPECT_EQ(split_ws("\xC3\x91"), std::vector<std::string>{"\xC3\x91"});
}

TEST(JoinedList, WritesTheListAsSpanishDoes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(joined_list(V{}), "");
  EXPECT_EQ(joined_list(V{"Chrome"}), "Chrome");
  EXPECT_EQ(joined_list(V{"Chrome", "Edge"}), "Chrome y Edge");
  EXPECT_EQ(joined_list(V{"sites", "accesos", "otra"}), "sites, accesos y otra");
}

// The rows cover both padding lengths and none. FF FE 00 splits into the six-bit values 63, 63, 56
// and 0, which are written "//4A".
TEST(Base64, MatchesTheStandardVectors) {
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base64_encode(c.in), c.out);
  }
}

TEST(Paths, RoundTripUtf8) {
  const std::string name =
      "datos/Espa\xC3\xB1"
      "a.json";
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
  EXPECT_TRUE(starts_with("https://x", "https://"));
  EXPECT_FALSE(starts_with("http", "https"));
}

}  // namespace
}  // namespace oblenta::base
