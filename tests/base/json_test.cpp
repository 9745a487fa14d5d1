/*
 * Pins down the exact text that the two JSON writers produce and what text_of returns for values
 * that are not text. to_file_text gives the indented form for data files and to_one_line the
 * compact form with a space after each comma and colon. Both keep members in insertion order,
 * leave non-ASCII letters unescaped and write empty containers without inner space.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace oblenta::base {
namespace {

// One row of either writer's table: what labels a failure, and expected is compared byte for byte.
struct FileTextCase {
  const char* what;
  Json value;
  std::string expected;
};

// Lines end in CR LF, each level indents by two spaces, and nothing follows the last bracket. A
// byte that is not UTF-8 must not make the writer throw: the FF in "x\xFFy" comes out as the
// replacement character EF BF BD. The slash stays unescaped.
TEST(ToFileText, WritesTheDataFileForm) {
  const FileTextCase cases[] = {
      {"empty list", Json::array(), "[]"},
      {"empty object", Json::object(), "{}"},
      {"strings", Json::array({"a", "b"}), "[\r\n  \"a\",\r\n  \"b\"\r\n]"},
      {"entry keeps member order", Json::array({Json{{"url", "u"}, {"name", "n"}}}),
       "[\r\n  {\r\n    \"url\": \"u\",\r\n    \"name\": \"n\"\r\n  }\r\n]"},
      {"non-ASCII as itself", Json::array({"Ca\xC3\xB1o \xC3\x91"}),
       "[\r\n  \"Ca\xC3\xB1o \xC3\x91\"\r\n]"},
      {"only required escapes", Json::array({"a\"b\\c/d\n\t\x01"}),
       "[\r\n  \"a\\\"b\\\\c/d\\n\\t\\u0001\"\r\n]"},
      {"ill-formed UTF-8 replaced", Json::array({std::string("x\xFFy")}),
       "[\r\n  \"x\xEF\xBF\xBDy\"\r\n]"},
      {"numbers and nesting", Json{{"a", Json::array({1, true, nullptr})}},
       "{\r\n  \"a\": [\r\n    1,\r\n    true,\r\n    null\r\n  ]\r\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_file_text(c.value), c.expected);
  }
}

TEST(ToOneLine, UsesCommaSpaceAndColonSpace) {
  const FileTextCase cases[] = {
      {"rule",
       Json{{"pattern", "https://[*.]x.es"},
            {"filter", Json{{"ISSUER", Json{{"CN", "AC \xC3\x91"}}},
                            {"SUBJECT", Json{{"CN", "A \"B\" \\C"}}}}}},
       "{\"pattern\": \"https://[*.]x.es\", \"filter\": {\"ISSUER\": {\"CN\": \"AC \xC3\x91\"}, "
       "\"SUBJECT\": {\"CN\": \"A \\\"B\\\" \\\\C\"}}}"},
      {"empty containers", Json{{"a", Json::array()}, {"b", Json::object()}},
       "{\"a\": [], \"b\": {}}"},
      {"array", Json::array({1, "x"}), "[1, \"x\"]"},
      {"escaped key", Json{{"k\"", 1}}, "{\"k\\\"\": 1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_one_line(c.value), c.expected);
  }
}

// A number, a null, an object, a missing key and a value that is no object at all give the same
// empty string, so a caller can read a member without checking its type first, but cannot tell
// these cases apart.
TEST(TextOf, GivesEmptyForAnythingButText) {
  const Json obj = {{"s", "v"}, {"n", 3}, {"z", nullptr}, {"o", Json::object()}};
  const struct {
    Json value;
    const char* key;
    const char* expected;
  } cases[] = {
      {obj, "s", "v"},      {obj, "n", ""},       {obj, "z", ""},
      {obj, "o", ""},       {obj, "missing", ""}, {Json::array({"s"}), "s", ""},
      {Json("s"), "s", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(text_of(c.value, c.key), c.expected);
  }
}

}  // namespace
}  // namespace oblenta::base
