/*
 * Checks the search for a representation mark and the splitting of a name into number and holder,
 * first with tables of fixed cases and then against two ICU regexes. The random part glues small
 * pieces into names, runs both implementations on the same bytes and compares results down to the
 * addresses of the returned views. It runs once with well-formed text and once with broken bytes
 * mixed in.
 */
#include "oblenta/inventory/representation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/inventory/icu_reference.h"

namespace oblenta::inventory {
namespace {

using testing_reference::Utf8Regex;

struct Mark {
  const char* cn;
  bool expected;
};

TEST(RepresentationMark, NeedsAnOpeningROptionalWhiteSpaceAndAColon) {
  // The search does not give up at the first opening: in "X (R (R: B1)" the first "(R" is followed
  // by a blank and a parenthesis, so it fails, and the second one matches.
  const Mark cases[] = {
      {"00000000T ANA GARCIA (R: B00000000)", true},
      {"(R:", true},
      {"X (R :B1)", true},
      {"X (R\u00a0\u3000:B1)", true},
      {"X (R\t\n:B1)", true},
      {"X (R B1)", false},
      {"X (r: B1)", false},
      {"X ( R: B1)", false},
      {"X (R\u200b: B1)", false},  // a zero-width space is no white space
      {"X (R", false},
      {"X (R (R: B1)", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cn);
    EXPECT_EQ(has_representation_mark(c.cn), c.expected);
  }
}

struct Shape {
  const char* cn;
  bool matches;
  const char* number;
  const char* name;
};

TEST(RepresentationShape, SplitsNumberAndNameBeforeTheFirstOpeningR) {
  // The name needs at least one character. In "1 (R (R: B1)" the first "(R" therefore becomes the
  // name and the second ends it. "00000000T (R: B1)" has only one blank, which the separator uses
  // up, and no second "(R", so nothing matches.
  const Shape cases[] = {
      {"00000000T ANA GARCIA (R: B00000000)", true, "00000000T", "ANA GARCIA"},
      {"00000000T   ANA   GARCIA   (R :B1)", true, "00000000T", "ANA   GARCIA"},
      {"00000000T\u00a0ANA GARCIA(R: B1)", true, "00000000T", "ANA GARCIA"},
      {"1 A (R x (R y", true, "1", "A"},
      {"1 (R (R: B1)", true, "1", "(R"},
      {"00000000T (R: B1)", false, "", ""},
      // Two blanks: the second is given back to be the name.
      {"00000000T  (R: B1)", true, "00000000T", " "},
      {"(R: B00000000) SIN DNI", false, "", ""},
      {" 1 A (R", false, "", ""},
      {"1", false, "", ""},
      {"1 ", false, "", ""},
      {"1 A", false, "", ""},
      {"1 A (r", false, "", ""},
      {"1\u3000\u3000(R", true, "1", "\u3000"},
      {"1 \nA\n(R", true, "1", "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cn);
    const auto shape = match_representation_shape(c.cn);
    // Must be fatal: reading the number or name of an empty optional below would be undefined.
    ASSERT_EQ(shape.has_value(), c.matches);
    if (!shape) continue;
    EXPECT_EQ(shape->number, c.number);
    EXPECT_EQ(shape->name, c.name);
  }
}

// Common names built from the pieces that matter to the two patterns, in and out of ASCII.
std::string random_name(std::mt19937& rng, bool ill_formed) {
  // Pieces may also join into a mark that none of them holds alone, such as "(" + "R" + "\t" +
  // ":". The single blank is listed twice, which doubles its share.
  static const std::vector<std::string> pieces = {
      "00000000T", "B1",     "ANA",    "GARCÍA", "Ω",         "e\u0301", "\U0001F600", "-",
      " - ",       "(R",     "(R:",    "(R :",   "(R\u00a0:", "(",       "R",          ":",
      ")",         "(r:",    " ",      " ",      "  ",        "\t",      "\n",         "\u00a0",
      "\u3000",    "\u2028", "\u0085", "\u1680", "\x1c",      "\u200b",  "\uFFFD",     "_"};
  static const std::vector<std::string> bad = {"\xC3", "\xFF", "\xE2\x80", "\xED\xA0\x80",
                                               "\xC0\xAF"};
  std::string out;
  // Zero to eight pieces, so the empty name is tried too.
  const int n = static_cast<int>(rng() % 9);
  for (int k = 0; k < n; ++k) {
    // About one piece in six is broken, so a name from the ill-formed run can still turn out
    // well-formed.
    if (ill_formed && rng() % 6 == 0) {
      out += bad[rng() % bad.size()];
    } else {
      out += pieces[rng() % pieces.size()];
    }
  }
  return out;
}

// Returns void because the ASSERT macros leave the function with a plain return. That return does
// not stop the caller, which has to ask HasFatalFailure itself.
void expect_same_as_regexes(const std::string& cn, Utf8Regex& mark, Utf8Regex& shape) {
  SCOPED_TRACE(testing::PrintToString(cn));
  ASSERT_EQ(has_representation_mark(cn), mark.find(cn));
  const auto expected = shape.looking_at_groups(cn);
  const auto got = match_representation_shape(cn);
  ASSERT_EQ(got.has_value(), expected.has_value());
  if (!got) return;
  const std::string_view text = cn;
  // Each pair holds the begin and end of a group as byte offsets into cn, hence the subtraction
  // for the length.
  const auto [number, name] = *expected;
  ASSERT_EQ(got->number, text.substr(number.first, number.second - number.first));
  ASSERT_EQ(got->name, text.substr(name.first, name.second - name.first));
  // Views into the name itself, not copies.
  ASSERT_EQ(got->number.data(), cn.data() + number.first);
  ASSERT_EQ(got->name.data(), cn.data() + name.first);
}

class RepresentationDifferential : public ::testing::TestWithParam<bool> {};

TEST_P(RepresentationDifferential, AgreesWithTheRegexesOnRandomNames) {
  Utf8Regex mark(R"(\(R\s*:)");
  // UREGEX_DOTALL lets the dot cross line breaks, so a name like "A\nB" stays in one piece. The
  // lazy .+? stops at the earliest possible "(R", and \s* keeps the blanks before it out of the
  // name.
  Utf8Regex shape(R"((\S+)\s+(.+?)\s*\(R)", UREGEX_DOTALL);
  // The standard fixes the sequence of mt19937, and random_name takes remainders instead of using
  // a distribution, so a failing name comes back on every run.
  std::mt19937 rng(GetParam() ? 977 : 2718);
  for (int i = 0; i < 40000 && !HasFatalFailure(); ++i) {
    expect_same_as_regexes(random_name(rng, GetParam()), mark, shape);
  }
}

// Names reach classification as valid UTF-8; ill-formed bytes must still be read as the
// regex engine reads them.
INSTANTIATE_TEST_SUITE_P(WellAndIllFormed, RepresentationDifferential, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "IllFormed" : "WellFormed"; });

}  // namespace
}  // namespace oblenta::inventory
