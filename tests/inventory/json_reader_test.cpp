/*
 * Holds read_json and read_json_elements to the behaviour of base::parse_json, which serves as the
 * model for values and error messages alike. Chosen, random and damaged texts all go through
 * expect_same_as_parser, which runs the model first and then both readers. Two further tests look
 * at what a plain comparison would miss: the spare room kept in objects, and strings whose special
 * bytes fall at different offsets of the scan.
 */
#include "oblenta/inventory/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace oblenta::inventory {
namespace {

// What read_json_elements hands over, kept as a caller must: an index of 0 starts over.
Json elements_of(const std::string& text) {
  // Within one pass the indexes must rise by one without gaps, which the comparison with the
  // list's size checks. Elements collected before a restart are dropped, so only the last pass
  // counts.
  Json list = Json::array();
  read_json_elements(text, [&](size_t index, Json&& element) {
    if (index == 0) list = Json::array();
    EXPECT_EQ(index, list.size());
    list.push_back(std::move(element));
  });
  return list;
}

// read_json must give exactly what base::parse_json (nlohmann's parser with a nesting limit)
// gives: the same value with the same member order and number types, or the same error; and
// read_json_elements the same list's elements (or the one value), or the same error.
void expect_same_as_parser(const std::string& text) {
  SCOPED_TRACE(testing::PrintToString(text));
  Json expected;
  std::string expected_error;
  try {
    expected = base::parse_json(text);
  } catch (const Json::exception& e) {
    expected_error = e.what();
  }
  // An empty message means that the parser succeeded, since the library's exceptions carry a text.
  if (!expected_error.empty()) {
    try {
      read_json(text);
      // Reached only when nothing was thrown, so a reader that is more lenient than the parser
      // fails the test as well.
      ADD_FAILURE() << "read, where the parser failed with " << expected_error;
    } catch (const Json::exception& e) {
      EXPECT_EQ(e.what(), expected_error);
    }
    try {
      elements_of(text);
      ADD_FAILURE() << "elements read, where the parser failed with " << expected_error;
    } catch (const Json::exception& e) {
      EXPECT_EQ(e.what(), expected_error);
    }
    return;
  }
  Json got;
  ASSERT_NO_THROW(got = read_json(text));
  EXPECT_EQ(got, expected);
  // The library's == takes 1 and 1.0 as equal, but they are written as "1" and "1.0", so the dumps
  // tell them apart at any depth.
  EXPECT_EQ(got.dump(), expected.dump());
  // Signed and unsigned integers are written alike, so the type of the outermost value is compared
  // separately.
  EXPECT_EQ(got.type(), expected.type());

  Json elements;
  ASSERT_NO_THROW(elements = elements_of(text));
  // A text that is not a list is handed over as a single element, so the expected value is
  // wrapped: 42 becomes [42], while [1,2,3] stays as it is.
  const Json expected_elements = expected.is_array() ? expected : Json::array({expected});
  EXPECT_EQ(elements.dump(), expected_elements.dump());
}

TEST(ReadJson, AgreesWithTheParserOnChosenTexts) {
  // The long integers sit on the edges of the 64-bit types: 18446744073709551615 is the largest
  // unsigned value and -9223372036854775808 the smallest signed one, each followed by a neighbour
  // that no longer fits. Other rows cover lone surrogates, invalid UTF-8, byte order marks and
  // text after the value.
  const char* texts[] = {
      "",
      " ",
      "{}",
      "[]",
      " [ ] ",
      "{\"a\":1}",
      "[1,2,3]",
      "[1,]",
      "{\"a\":1,}",
      "{,}",
      "[,1]",
      "{\"a\"}",
      "{\"a\":}",
      "{a:1}",
      "{'a':1}",
      "[\"a\" \"b\"]",
      "[true,false,null]",
      "[tru]",
      "[nul]",
      "[True]",
      "\"just text\"",
      "42",
      "-0",
      "0.5",
      "1e400",
      "[1e400]",
      "-1e-400",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "[1.5e3,-2E-2, 3]",
      "[1-2]",
      "[1true]",
      "{\"dup\":1,\"x\":2,\"dup\":3}",
      "{\"b\":1,\"a\":2}",
      "\"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t\"",
      "\"\\u00f1\\u20AC\\ud83d\\ude00\"",
      "\"\\u0000nul\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\ud83dx\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\x41\"",
      "\"\\\"",
      "\"unterminated",
      "\"tab\there\"",
      "\"line\nbreak\"",
      "\"del \x7f\"",
      "\"ñandú €\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"\xC3\"",
      "\"\xC3(\"",
      "\"\xFF\"",
      "\"\xED\xA0\x80\"",
      "\"\xC0\xAF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\xEF\xBB\xBF[1]",
      "\xEF\xBB\xBF",
      "[1] [2]",
      "[1] x",
      "{\"a\":[{\"b\":{}}]}",
      "\r\n\t [ \"a\" ]\r\n",
      "[\"a\"\x0c]",
      "nulls",
      "[\"\\u0041\\u00e9\"]",
  };
  for (const char* t : texts) expect_same_as_parser(t);
  // The length is given because the zero byte would otherwise end the string after two characters.
  expect_same_as_parser(std::string("\"a\0b\"", 5));
  // Nesting is tried closely around 64 and far beyond it, with lists and then with objects.
  // Whatever the parser decides at a depth, the readers must decide too, with the same error.
  for (int depth : {63, 64, 65, 300}) {
    expect_same_as_parser(std::string(depth, '[') + std::string(depth, ']'));
    std::string objects;
    for (int i = 0; i < depth; ++i) objects += "{\"a\":";
    expect_same_as_parser(objects + "1" + std::string(depth, '}'));
  }
}

// Random documents built from the pieces that matter, then cut and corrupted.
std::string random_document(std::mt19937& rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* strings[] = {
      "\"\"",       "\"CN=ANA, O=X\"", "\"ñ\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"",
      "\"a\\\"b\"", "\"\\n\"",         "\"€\""};
  static const char* scalars[] = {"true", "false", "null", "0", "-1", "2.5", "1e3", "7"};
  // Beyond depth 3 only strings and scalars are drawn, which ends the recursion.
  const int kind = depth > 3 ? pick(2) : pick(4);
  if (kind == 0) return strings[pick(8)];
  if (kind == 1) return scalars[pick(8)];
  std::string out = kind == 2 ? "[" : "{";
  const int n = pick(4);
  for (int i = 0; i < n; ++i) {
    if (i) out += pick(8) ? "," : " , ";
    // Member names come from only eight strings, so an object can repeat a name and exercise the
    // handling of duplicates.
    if (kind == 3) out += std::string(strings[pick(8)]) + (pick(2) ? ":" : " : ");
    out += random_document(rng, depth + 1);
  }
  out += kind == 2 ? "]" : "}";
  return out;
}

TEST(ReadJson, AgreesWithTheParserOnRandomAndDamagedTexts) {
  std::mt19937 rng(20260601);
  static const char noise[] = {'"', '\\', ',',    ':',    '[',    ']',    '{', '}', ' ',
                               'e', '-',  '\x01', '\xC3', '\xA9', '\xFF', 'u', '0', 'n'};
  for (int i = 0; i < 3000; ++i) {
    std::string doc = random_document(rng, 0);
    expect_same_as_parser(doc);
    if (doc.empty()) continue;
    // The cut removes at least the last byte and may leave nothing, or half of a multi-byte
    // character. Some cuts are still valid, as "1e3" cut to "1", which is why the parser decides
    // what to expect.
    std::string cut = doc.substr(0, rng() % doc.size());
    expect_same_as_parser(cut);
    std::string damaged = doc;
    // The array holds single characters without a terminator, so its size in bytes is the number
    // of choices.
    damaged[rng() % damaged.size()] = noise[rng() % sizeof noise];
    expect_same_as_parser(damaged);
    std::string inserted = doc;
    inserted.insert(rng() % inserted.size(), 1, noise[rng() % sizeof noise]);
    expect_same_as_parser(inserted);
    // The checks in the helper do not end this loop by themselves, so it stops after the first
    // document that fails.
    if (HasFailure()) break;
  }
}

// Every object and its members, depth first.
void each_object(const Json& value, const std::function<void(const Json&)>& fn) {
  if (value.is_object()) fn(value);
  // Lists are entered as well, because objects can sit inside them; any other value ends the walk.
  if (value.is_structured()) {
    for (const auto& child : value) each_object(child, fn);
  }
}

TEST(ReadJson, RoomForMoreMembersChangesNothingElse) {
  std::mt19937 rng(77);
  for (int i = 0; i < 2000; ++i) {
    const std::string doc = random_document(rng, 0);
    SCOPED_TRACE(testing::PrintToString(doc));
    const Json expected = base::parse_json(doc);
    const Json got = read_json(doc, 8);
    // The dump does not show capacity, so this checks the content alone and the walk below checks
    // the room.
    ASSERT_EQ(got.dump(), expected.dump());
    each_object(got, [](const Json& object) {
      const auto& members = *object.get_ptr<const Json::object_t*>();
      // Room for up to eight more, never more than the object holds.
      EXPECT_GE(members.capacity(), members.size() + std::min<size_t>(members.size(), 8));
      // With at most eight members both bounds meet: three members need a capacity of exactly 6,
      // and an empty object must reserve nothing. With ten members the capacity could lie between
      // 18 and 20.
      EXPECT_LE(members.capacity(), 2 * members.size());
    });
  }
}

TEST(ReadJson, StringsAcrossEveryScanBlockBoundary) {
  // Quotes, escapes, control characters and multi-byte characters at each offset of the
  // word-at-a-time scan, and strings that end right at the end of the text.
  const std::string specials[] = {"\\\"",       "\\n",  "\x01",     "\u00f1", "\u20ac",
                                  "\U0001F600", "\xC3", "\xE2\x82", "\x7f"};
  // The special piece moves through offsets 0 to 39 of the string, and the lengths after it lie
  // around 8 and 16, so it meets the start, middle and end of a block.
  for (size_t before = 0; before < 40; ++before) {
    for (const auto& special : specials) {
      for (size_t after : {0, 1, 7, 8, 9, 15, 16, 17}) {
        const std::string body = std::string(before, 'a') + special + std::string(after, 'b');
        // The same body is read as a whole text, as a list element and as a member name, where
        // different bytes follow the closing quote.
        expect_same_as_parser("\"" + body + "\"");
        expect_same_as_parser("[\"" + body + "\"]");
        expect_same_as_parser("{\"" + body + "\":1}");
      }
    }
    // Runs of white space of each length get the same treatment before, inside and after a list.
    expect_same_as_parser(std::string(before, ' ') + "[" + std::string(before, '\n') + "1" +
                          std::string(before, '\t') + "]" + std::string(before, '\r'));
  }
}

}  // namespace
}  // namespace oblenta::inventory
