/*
 * Pins what read_active_subject_cn makes of policies.json, from a missing file to a list of rules,
 * with the text written straight to disk so that malformed shapes can be tried. A last test reads
 * back what the program's own writer produced, which ties the reader to the writer's format.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/file.h"
#include "oblenta/autoselect/rules.h"
#include "tests/base/test_files.h"

namespace oblenta::autoselect {
namespace {

TEST(ReadActiveSubjectCn, EveryShape) {
  // The rule after the mark is valid, so these three bytes alone decide the result.
  const std::string kBom = "\xEF\xBB\xBF";
  const struct {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file
    // Two kinds of nothing are kept apart. An absent filter, SUBJECT or CN in the first rule gives
    // an empty string: a rule is there but has no name. A member of the wrong type, a null CN, an
    // empty list or text that does not parse gives nullopt.
    std::optional<std::string> expected;
  } cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"empty list", "[]", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not JSON", "Activo: JUAN", std::nullopt},
      {"truncated", R"([{"filter": {"SUBJECT": {"CN": "JUAN"}})", std::nullopt},
      {"a map", R"({"filter": {"SUBJECT": {"CN": "JUAN"}}})", std::nullopt},
      {"a string", R"("JUAN")", std::nullopt},
      {"a number", "42", std::nullopt},
      {"a boolean", "true", std::nullopt},
      {"null", "null", std::nullopt},
      {"first element no map", R"([1, {"filter": {"SUBJECT": {"CN": "JUAN"}}}])", std::nullopt},
      {"first element null", R"([null])", std::nullopt},
      {"no filter", R"([{"pattern": "https://[*.]a.es"}])", ""},
      {"no subject", R"([{"filter": {"ISSUER": {"CN": "CA"}}}])", ""},
      {"no CN", R"([{"filter": {"SUBJECT": {}}}])", ""},
      {"filter not a map", R"([{"filter": ["SUBJECT"]}])", std::nullopt},
      {"subject not a map", R"([{"filter": {"SUBJECT": "JUAN"}}])", std::nullopt},
      {"CN not text", R"([{"filter": {"SUBJECT": {"CN": 5}}}])", std::nullopt},
      {"CN null", R"([{"filter": {"SUBJECT": {"CN": null}}}])", std::nullopt},
      {"empty CN", R"([{"filter": {"SUBJECT": {"CN": ""}}}])", ""},
      {"first rule wins",
       R"([{"filter": {"SUBJECT": {"CN": "ANA"}}}, {"filter": {"SUBJECT": {"CN": "LUIS"}}}])",
       "ANA"},
      {"non-ASCII", "[{\"filter\": {\"SUBJECT\": {\"CN\": \"MU\xC3\x91OZ\"}}}]", "MU\xC3\x91OZ"},
      {"escapes", R"([{"filter": {"SUBJECT": {"CN": "A \"B\" \\ \u00d1"}}}])",
       "A \"B\" \\ \xC3\x91"},
      {"CR LF layout",
       "[\r\n  {\r\n    \"filter\": {\r\n      \"SUBJECT\": {\r\n        \"CN\": \"JUAN\"\r\n      "
       "}\r\n    }\r\n  }\r\n]",
       "JUAN"},
      {"byte-order mark", kBom + R"([{"filter": {"SUBJECT": {"CN": "JUAN"}}}])", std::nullopt},
      {"ill-formed UTF-8", "[{\"filter\": {\"SUBJECT\": {\"CN\": \"MU\xD1OZ\"}}}]", std::nullopt},
      {"NUL byte", std::string("[{\"filter\": {\"SUBJECT\": {\"CN\": \"A\0B\"}}}]", 38),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so the case without content really finds no file.
    test_support::TempDir dir;
    config::Config cfg;
    cfg.POLICIES_FILE = dir / "policies.json";
    if (c.content) base::write_file_atomic(cfg.POLICIES_FILE, *c.content);
    EXPECT_EQ(read_active_subject_cn(cfg), c.expected);
  }
}

TEST(ReadActiveSubjectCn, UnreadableIsNoActiveRule) {
  test_support::TempDir dir;
  config::Config cfg;
  cfg.POLICIES_FILE = dir / "policies.json";
  // A folder at the file's path exists but cannot be read as a file; the reader must return
  // nullopt instead of throwing.
  std::filesystem::create_directory(cfg.POLICIES_FILE);
  EXPECT_EQ(read_active_subject_cn(cfg), std::nullopt);
}

TEST(ReadActiveSubjectCn, RoundTripsWhatActivateWrote) {
  test_support::TempDir dir;
  config::Config cfg;
  cfg.POLICIES_FILE = dir / "policies.json";
  Json cert = Json::object();
  cert["issuer_cn"] = "CA";
  // Holds a quotation mark, a backslash and a two-byte letter, which have to survive escaping on
  // the way out and decoding on the way in.
  cert["subject_cn"] = "MU\xC3\x91OZ \"J\" \\";
  Json rules = Json::array();
  rules.push_back(make_rule(cert, "https://[*.]a.es"));
  _write_policies(cfg, rules);
  EXPECT_EQ(read_active_subject_cn(cfg), "MU\xC3\x91OZ \"J\" \\");
  // Writing an empty list over the earlier rule must end the active name too.
  _write_policies(cfg, Json::array());
  EXPECT_EQ(read_active_subject_cn(cfg), std::nullopt);
}

}  // namespace
}  // namespace oblenta::autoselect
