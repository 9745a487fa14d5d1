/*
 * Checks how a distinguished name is cut into a map from attribute type to value, first on chosen
 * names and then against a second implementation. The chosen cases fix the intended result for
 * each kind of separator, quote and white space. The random test builds names from awkward pieces
 * and requires parse_dn to give the same map as reference_split, which applies the boundary regex
 * directly. A change to the splitting rule therefore has to be made in parse_dn, in the regex and
 * in the table together.
 */
#include "oblenta/inventory/dn.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <memory>
#include <random>

#include "base/text.h"

namespace oblenta::inventory {
namespace {

using Map = std::map<std::string, std::string>;

// The name is only traced, to tell which row failed. As expected is a map, a row says nothing
// about the order in which attributes were found.
struct Case {
  const char* name;
  const char* dn;
  Map expected;
};

TEST(ParseDn, SplitsAtCommasThatStartAnAttribute) {
  // A comma cuts only when a type and its "=" follow directly, after optional white space. In
  // "CN=APELLIDO, NOMBRE, C=ES" the first comma is followed by "NOMBRE,", which has no "=", so it
  // stays in the value, and only the second one cuts.
  const Case cases[] = {
      {"empty", "", {}},
      {"windows form",
       "CN=GARCIA LOPEZ ANA - 00000000T, SERIALNUMBER=IDCES-00000000T, G=ANA, SN=GARCIA LOPEZ, "
       "C=ES",
       {{"CN", "GARCIA LOPEZ ANA - 00000000T"},
        {"SERIALNUMBER", "IDCES-00000000T"},
        {"G", "ANA"},
        {"SN", "GARCIA LOPEZ"},
        {"C", "ES"}}},
      {"dotted oid type",
       "OID.2.5.4.97=VATES-B00000000, C=ES",
       {{"OID.2.5.4.97", "VATES-B00000000"}, {"C", "ES"}}},
      {"quoted comma stays with its quotes",
       "CN=X, O=\"EMPRESA, S.L.\", C=ES",
       {{"CN", "X"}, {"O", "\"EMPRESA, S.L.\""}, {"C", "ES"}}},
      {"comma without a following type stays",
       "CN=APELLIDO, NOMBRE, C=ES",
       {{"CN", "APELLIDO, NOMBRE"}, {"C", "ES"}}},
      {"later value of a repeated type wins",
       "OU=PRIMERA, OU=SEGUNDA, O=X",
       {{"OU", "SEGUNDA"}, {"O", "X"}}},
      {"part without = dropped", "SOLO TEXTO, CN=A, C=ES", {{"CN", "A"}, {"C", "ES"}}},
      {"comma before a comma stays in the value", "CN=A, , C=ES", {{"CN", "A,"}, {"C", "ES"}}},
      {"part starting with = dropped", "=SUELTO, CN=A", {{"CN", "A"}}},
      {"no = at all", "SOLO TEXTO", {}},
      {"multi-valued attribute stays one value",
       "CN=A + SERIALNUMBER=B, C=ES",
       {{"CN", "A + SERIALNUMBER=B"}, {"C", "ES"}}},
      {"white space around parts, keys and values",
       "  CN =  ANA  ,\tO= X ,C=ES  ",
       {{"CN", "ANA"}, {"O", "X"}, {"C", "ES"}}},
      {"comma without space before a type still cuts", "CN=A,O=B", {{"CN", "A"}, {"O", "B"}}},
      {"first = splits, later ones stay in the value", "CN=A=B", {{"CN", "A=B"}}},
      {"type of another script",
       "CN=ÑANDÚ, ÁREA=NORTE, Ω=1",
       {{"CN", "ÑANDÚ"}, {"ÁREA", "NORTE"}, {"Ω", "1"}}},
      {"non-ASCII white space after the comma", "CN=A,\u00a0\u3000O=B", {{"CN", "A"}, {"O", "B"}}},
      {"type must be directly before =", "CN=A, NO TYPE=B", {{"CN", "A, NO TYPE=B"}}},
      {"type may not start with a dot", "CN=A, .X=B", {{"CN", "A, .X=B"}}},
      {"underscore is a word character", "CN=A, _X=B", {{"CN", "A"}, {"_X", "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_dn(c.dn), c.expected);
  }
}

TEST(ParseDn, KeepsMetacharactersAndReplacementCharacters) {
  // Characters with a meaning in regexes or in quoting must pass through unchanged, and so must a
  // replacement character that is already in the input.
  const Map expected{{"CN", "[$x] {y} \"z\" \\ `w` \xEF\xBF\xBD"}, {"C", "ES"}};
  EXPECT_EQ(parse_dn("CN=[$x] {y} \"z\" \\ `w` \xEF\xBF\xBD, C=ES"), expected);
}

// The splitting exactly as described: ICU's find() with the boundary regex over the whole text,
// then each part trimmed and cut at its first "=".
Map reference_split(const std::string& dn) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  // The comma and its white space are consumed, while the type and its "=" are only looked at, so
  // they remain at the start of the next part. The first character of a type must be a word
  // character; dots are allowed only after it.
  std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(R"(,\s*(?=\w[\w.]*=))"), 0, where, status));
  // The matcher refers to this string without copying it, so the string has to be a named local
  // that lives as long as the matcher.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(dn);
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
  std::vector<std::string> parts;
  int32_t start = 0;
  // Each part runs from the end of the previous separator to the start of this one. For "CN=A,
  // O=B" the match covers positions 4 to 6, which gives "CN=A" and leaves start at the "O".
  while (m->find()) {
    std::string part;
    text.tempSubStringBetween(start, m->start(status)).toUTF8String(part);
    parts.push_back(part);
    start = m->end(status);
  }
  // The text after the last separator is a part too; without any separator it is the whole name.
  std::string last;
  text.tempSubStringBetween(start).toUTF8String(last);
  parts.push_back(last);
  Map out;
  for (const auto& raw : parts) {
    // Trimming comes before the search for "=", so a part with only white space ahead of its "="
    // is dropped like one that starts with it.
    const std::string part = base::trim(raw);
    const size_t eq = part.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    // Assignment overwrites an earlier value, which makes the last of several equal types win.
    out[base::trim(part.substr(0, eq))] = base::trim(part.substr(eq + 1));
  }
  return out;
}

TEST(ParseDn, AgreesWithTheRegexOverTheWholeTextOnRandomNames) {
  // Attributes built from pieces on the edges of the two character classes, in and out of
  // ASCII: separator, white space, type, "=", value.
  const std::vector<std::string> separators = {",", ",", ", ", ",,", "", "+"};
  const std::vector<std::string> spaces = {"",     "",       " ",      "\t",     "\x1c",
                                           "\x0b", "\u0085", "\u00a0", "\u2028", "\u3000"};
  const std::vector<std::string> types = {"CN",     "O",      "OID.2.5", "SN", "_",   "9",
                                          "Ñ",      "ÁREA",   "Ω",       ".",  "X.",  "-",
                                          "\u0301", "\u200d", "\u0660",  "\"", "(R:", "A B"};
  const std::vector<std::string> equals = {"=", "=", " = ", "", "=="};
  const std::vector<std::string> values = {"",    "ANA",     " GARCIA ",     "\"Q, R\"", "é",
                                           "a=b", "\u00a0x", "\xEF\xBF\xBD", ",",        "1 - 2"};
  // A fixed seed repeats the same sequence of random numbers on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(4242);
  auto any = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  for (int i = 0; i < 20000; ++i) {
    std::string dn;
    // From zero to five attributes; zero gives the empty name.
    const int n = static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      // One time in three a second type is glued to the first, giving types such as "X.CN" or
      // "CN-".
      dn += any(separators) + any(spaces) + any(spaces) + any(types) +
            (rng() % 3 ? "" : any(types)) + any(equals) + any(values);
    }
    SCOPED_TRACE(testing::PrintToString(dn));
    // Stops at the first difference, as thousands of further reports would add little.
    ASSERT_EQ(parse_dn(dn), reference_split(dn));
  }
}

}  // namespace
}  // namespace oblenta::inventory
