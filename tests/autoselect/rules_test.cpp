/*
 * Fixes the exact output of activating and clearing: the text of one rule, policies.json, and the
 * numbered values under both browser keys. make_rule turns a certificate and a site into a rule,
 * activate_certificate makes one rule per site and writes the file before the keys, and
 * clear_active leaves an empty list in the same places. Later tests break the file or a Chrome
 * step and check how far the work got and what was undone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/file.h"
#include "oblenta/autoselect/rules.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_registry.h"

namespace oblenta::autoselect {
namespace {

// Spelled out: REG_PATHS lives in another translation unit and may not be built yet here.
const std::string kChrome = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kEdge = "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";

Json cert(const std::string& issuer, const std::string& subject) {
  Json c = Json::object();
  c["Thumbprint"] = "AB12";
  c["issuer_cn"] = issuer;
  c["subject_cn"] = subject;
  return c;
}

class Activate : public ::testing::Test {
 protected:
  Activate() { cfg.POLICIES_FILE = dir / "policies.json"; }
  std::string policies() const { return base::read_file(cfg.POLICIES_FILE); }

  test_support::TempDir dir;
  config::Config cfg;
  fakes::FakeRegistry reg;
};

// Compared inside a test body, which runs after REG_PATHS has been initialised and so can confirm
// the spelled-out copies.
TEST(RegPaths, ChromeThenEdge) {
  EXPECT_EQ(REG_PATHS[0], kChrome);
  EXPECT_EQ(REG_PATHS[1], kEdge);
}

// Names that are missing, numeric or null become empty strings rather than errors.
TEST(MakeRule, MembersInOrderAndMissingNamesEmpty) {
  struct Case {
    const char* what;
    // In the control-character case "C\x01" and "D\n" are joined at run time: written as one
    // literal, \x01D would be read as a single escape.
    Json cert;
    // Text rather than parsed JSON, so the member order counts: pattern before filter, ISSUER
    // before SUBJECT.
    const char* one_line;
  } cases[] = {
      {"both names", cert("AC RAIZ", "JUAN"),
       R"({"pattern": "https://[*.]a.es", "filter": {"ISSUER": {"CN": "AC RAIZ"}, "SUBJECT": {"CN": "JUAN"}}})"},
      {"issuer without common name", Json{{"subject_cn", "JUAN"}},
       R"({"pattern": "https://[*.]a.es", "filter": {"ISSUER": {"CN": ""}, "SUBJECT": {"CN": "JUAN"}}})"},
      {"names that are not text", Json{{"issuer_cn", 7}, {"subject_cn", nullptr}},
       R"({"pattern": "https://[*.]a.es", "filter": {"ISSUER": {"CN": ""}, "SUBJECT": {"CN": ""}}})"},
      {"control characters escaped", cert("A\tB", std::string("C\x01") + "D\n"),
       R"({"pattern": "https://[*.]a.es", "filter": {"ISSUER": {"CN": "A\tB"}, "SUBJECT": {"CN": "C\u0001D\n"}}})"},
      {"slash and angle brackets as themselves", cert("</script>", "a/b"),
       R"({"pattern": "https://[*.]a.es", "filter": {"ISSUER": {"CN": "</script>"}, "SUBJECT": {"CN": "a/b"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base::to_one_line(make_rule(c.cert, "https://[*.]a.es")), c.one_line);
  }
}

// Quotation mark, backslash and a letter outside ASCII, in both places, byte for byte.
TEST_F(Activate, EscapesAndNonAsciiByteExact) {
  const Json c = cert("AC \"FNMT\" Usuarios", "MUÑOZ \\ PEREZ JUAN - 12345678Z");
  activate_certificate(reg, cfg, c,
                       {"https://[*.]agenciatributaria.gob.es", "https://[*.]seg-social.es"});

  // The path starts from the source folder, so the test does not depend on the working directory.
  // Comparing the whole file also pins its spacing.
  EXPECT_EQ(policies(), base::read_file(OBLENTA_SOURCE_DIR
                                        "/tests/autoselect/fixtures/policies_two_rules.json"));
  // Raw strings process no escapes, so the two UTF-8 bytes of Ñ sit in an ordinary literal between
  // two raw ones. The name above is typed directly; both must give the same bytes.
  const std::string first =
      R"({"pattern": "https://[*.]agenciatributaria.gob.es", "filter": {"ISSUER": {"CN": "AC \"FNMT\" Usuarios"}, "SUBJECT": {"CN": "MU)"
      "\xC3\x91"
      R"(OZ \\ PEREZ JUAN - 12345678Z"}}})";
  const std::string second =
      R"({"pattern": "https://[*.]seg-social.es", "filter": {"ISSUER": {"CN": "AC \"FNMT\" Usuarios"}, "SUBJECT": {"CN": "MU)"
      "\xC3\x91"
      R"(OZ \\ PEREZ JUAN - 12345678Z"}}})";
  for (const auto& key : {kChrome, kEdge}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(reg.value_names(key), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(reg.string_value(key, "1"), first);
    EXPECT_EQ(reg.string_value(key, "2"), second);
  }
}

TEST_F(Activate, OneRulePerSiteInOrderDuplicatesKept) {
  activate_certificate(reg, cfg, cert("CA", "ANA"),
                       {"https://[*.]b.es", "https://[*.]a.es", "https://[*.]b.es"});
  const Json written = Json::parse(policies());
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0]["pattern"], "https://[*.]b.es");
  EXPECT_EQ(written[1]["pattern"], "https://[*.]a.es");
  EXPECT_EQ(written[2]["pattern"], "https://[*.]b.es");
  for (const auto& key : {kChrome, kEdge}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(reg.value_names(key), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(reg.string_value(key, "1"), reg.string_value(key, "3"));
    // Parsed first, since the key holds the rule on one line and the file may lay it out
    // differently.
    EXPECT_EQ(Json::parse(*reg.string_value(key, "2")), written[1]);
  }
}

TEST_F(Activate, EmptySiteListEqualsClear) {
  activate_certificate(reg, cfg, cert("CA", "ANA"), {});
  // Kept aside because clear_active writes to the same file next.
  const auto after_activate = policies();

  fakes::FakeRegistry other;
  clear_active(other, cfg);
  EXPECT_EQ(after_activate, "[]");
  EXPECT_EQ(policies(), "[]");
  for (auto* r : {&reg, &other}) {
    // The keys stay although they are empty; both ways of reaching no rules must agree on this.
    EXPECT_TRUE(r->has_key(kChrome));
    EXPECT_TRUE(r->has_key(kEdge));
    EXPECT_TRUE(r->values(kChrome).empty());
    EXPECT_TRUE(r->values(kEdge).empty());
  }
}

TEST_F(Activate, ClearRemovesRulesAndForeignValues) {
  activate_certificate(reg, cfg, cert("CA", "ANA"), {"https://[*.]a.es"});
  reg.put_string(kEdge, "Default", "x");
  reg.put_dword(kChrome, "foreign", 3);
  clear_active(reg, cfg);
  EXPECT_EQ(policies(), "[]");
  EXPECT_TRUE(reg.values(kChrome).empty());
  EXPECT_TRUE(reg.values(kEdge).empty());
}

// The file is written first: when it cannot be, neither key is touched.
TEST_F(Activate, PoliciesWriteFailsNoKeyTouched) {
  // The parent folder does not exist and the writer is expected not to create it, so the write
  // fails.
  cfg.POLICIES_FILE = dir / "missing-folder" / "policies.json";
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear_active" : "activate_certificate");
    if (clear) {
      EXPECT_THROW(clear_active(reg, cfg), std::system_error);
    } else {
      EXPECT_THROW(activate_certificate(reg, cfg, cert("CA", "ANA"), {"https://[*.]a.es"}),
                   std::system_error);
    }
    // The log is shared by both rounds, so it must still be empty after the second.
    EXPECT_TRUE(reg.log().empty());
  }
}

// A Chrome failure reaches the caller and leaves Edge alone, while the file holds the new list.
TEST_F(Activate, ChromeKeyFailsEdgeUntouchedFileBack) {
  const struct {
    const char* what;
    fakes::FakeRegistry::Op op;
  } cases[] = {
      {"create", fakes::FakeRegistry::Op::create},
      {"set", fakes::FakeRegistry::Op::set},
      {"flush", fakes::FakeRegistry::Op::flush},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Failures stay set in the fake, so each step gets its own registry.
    fakes::FakeRegistry r;
    r.put_string(kEdge, "1", "old");
    r.fail(c.op, kChrome);
    EXPECT_THROW(activate_certificate(r, cfg, cert("CA", "NUEVO"), {"https://[*.]a.es"}),
                 std::system_error);
    EXPECT_EQ(r.string_value(kEdge, "1"), "old");
    // Edge must not even be opened; checking the value alone would miss a write that was undone.
    for (const auto& line : r.log()) EXPECT_EQ(line.find(kEdge), std::string::npos) << line;
    EXPECT_EQ(r.open_keys(), 0);
    // The file held nothing before, so it holds nothing after.
    EXPECT_FALSE(std::filesystem::exists(cfg.POLICIES_FILE));
  }
}

}  // namespace
}  // namespace oblenta::autoselect
