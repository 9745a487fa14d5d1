/*
 * Checks how the certificate lists in browser policy keys are read and compared with
 * policies.json, using a fake registry in place of the real one. The first tests seed keys by hand
 * and read them back, one list at a time or as a machine-wide summary for Chrome and Edge. The
 * OutOfSync tests first write both sides by activating a certificate, then alter a key or the file
 * and expect the names of the browsers that no longer agree. Table cases also expect open_keys()
 * to be 0 at the end, so a reader that leaves a key open fails.
 */
#include "oblenta/autoselect/browser_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/file.h"
#include "oblenta/autoselect/rules.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_registry.h"

namespace oblenta::autoselect {
namespace {

using fakes::FakeRegistry;
using Op = FakeRegistry::Op;

const std::string kChrome = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kEdge = "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";
const std::string kChromeMerge =
    "SOFTWARE\\Policies\\Google\\Chrome\\PolicyListMultipleSourceMergeList";
const std::string kEdgeMerge =
    "SOFTWARE\\Policies\\Microsoft\\Edge\\PolicyListMultipleSourceMergeList";

// Names sort as text, so "1", "10", "2" yields a, j, b, and "-1" comes before "1" because the
// minus sign sorts below the digits. A name must be a whole number in full: "1a" is dropped, and
// so is 99999999999, which does not fit in 32 bits.
TEST(BrowserRules, ListPoliciesAreReadAsTheBrowsersReadThem) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> strings;  // name, data
    std::vector<std::string> dwords;
    // Whether the key exists, and also the expected value of set. A missing key and an empty one
    // both give no items, so set is what tells them apart. It must be true in a case that seeds
    // values.
    bool key;
    std::vector<std::string> items;
  } cases[] = {
      {"no key", {}, {}, false, {}},
      {"an empty key: set, to the empty list", {}, {}, true, {}},
      {"in order of the names as text",
       {{"2", "b"}, {"10", "j"}, {"1", "a"}},
       {},
       true,
       {"a", "j", "b"}},
      {"gaps do not end it", {{"1", "a"}, {"4", "d"}}, {}, true, {"a", "d"}},
      {"names that are no whole number are skipped",
       {{"x", "?"}, {"1a", "?"}, {"", "?"}, {"1", "a"}, {"99999999999", "?"}, {"-1", "m"}},
       {},
       true,
       {"m", "a"}},
      {"values of another type are skipped", {{"1", "a"}, {"3", "c"}}, {"2"}, true, {"a", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry r;
    if (c.key) r.add_key(kChrome);
    for (const auto& [name, data] : c.strings) r.put_string(kChrome, name, data);
    for (const auto& name : c.dwords) r.put_dword(kChrome, name, 7);
    const ListPolicy list = read_list_policy(r, platform::Hive::current_user, kChrome);
    EXPECT_EQ(list.set, c.key);
    EXPECT_EQ(list.items, c.items);
    // Seeds go under the user's hive, so the machine hive has to report no list; a reader that
    // ignored its hive argument would fail here.
    EXPECT_FALSE(read_list_policy(r, platform::Hive::local_machine, kChrome).set);
    EXPECT_EQ(r.open_keys(), 0);
  }
}

// The summary looks at the machine hive alone: a user's list leaves set false and the count at 0.
// A machine key overrides the user's list by existing, even when empty, and the merge list changes
// merge_listed without changing that outcome.
TEST(BrowserRules, AMachineListOverridesTheUsersWhateverTheMergeList) {
  const std::string rule = R"({"pattern": "https://[*.]e.es", "filter": {}})";
  const struct {
    const char* name;
    std::function<void(FakeRegistry&)> seed;
    bool chrome_set, edge_set;
    std::size_t chrome_rules, edge_rules;
    bool chrome_merge, edge_merge;
  } cases[] = {
      {"nothing", [](FakeRegistry&) {}, false, false, 0, 0, false, false},
      {"only the user's lists", [&](FakeRegistry& r) { r.put_string(kChrome, "1", rule); }, false,
       false, 0, 0, false, false},
      {"an empty machine key sets the empty list",
       [](FakeRegistry& r) { r.machine_add_key(kEdge); }, false, true, 0, 0, false, false},
      {"Chrome's machine list",
       [&](FakeRegistry& r) {
         r.machine_put_string(kChrome, "1", rule);
         r.machine_put_string(kChrome, "2", rule);
       },
       true, false, 2, 0, false, false},
      {"any numbered value", [&](FakeRegistry& r) { r.machine_put_string(kEdge, "9", rule); },
       false, true, 0, 1, false, false},
      {"merge list naming the policy",
       [&](FakeRegistry& r) {
         r.machine_put_string(kChrome, "1", rule);
         // An unrelated policy comes first, so the search has to go past the first entry to find
         // the match.
         r.machine_put_string(kChromeMerge, "1", "ExtensionInstallAllowlist");
         r.machine_put_string(kChromeMerge, "2", "AutoSelectCertificateForUrls");
       },
       true, false, 1, 0, true, false},
      {"merge list with the wildcard, no machine list",
       [&](FakeRegistry& r) { r.machine_put_string(kEdgeMerge, "1", "*"); }, false, false, 0, 0,
       false, true},
      {"merge list naming other policies",
       [&](FakeRegistry& r) { r.machine_put_string(kEdgeMerge, "1", "URLBlocklist"); }, false,
       false, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry r;
    c.seed(r);
    const auto policies = read_machine_policies(r);
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies[0].browser, "Chrome");
    EXPECT_EQ(policies[1].browser, "Edge");
    EXPECT_EQ(policies[0].set, c.chrome_set);
    EXPECT_EQ(policies[1].set, c.edge_set);
    EXPECT_EQ(policies[0].machine_rules, c.chrome_rules);
    EXPECT_EQ(policies[1].machine_rules, c.edge_rules);
    EXPECT_EQ(policies[0].merge_listed, c.chrome_merge);
    EXPECT_EQ(policies[1].merge_listed, c.edge_merge);
    EXPECT_EQ(policies[0].overrides_user(), c.chrome_set);
    EXPECT_EQ(policies[1].overrides_user(), c.edge_set);
    EXPECT_EQ(r.open_keys(), 0);
    // Read only: nothing is created, set or deleted anywhere.
    for (const auto& line : r.log()) {
      // Log lines begin with the name of the operation and a space, so a prefix is enough to catch
      // a change, whatever key it names. Seeding is not logged, or the case's own values would
      // trip the check.
      EXPECT_FALSE(line.starts_with("create ") || line.starts_with("set ") ||
                   line.starts_with("delete ") || line.starts_with("flush "))
          << line;
    }
  }
}

TEST(BrowserRules, AMachineKeyThatCannotBeReadIsNoOverride) {
  FakeRegistry r;
  r.machine_put_string(kChrome, "1", "{}");
  // Machine keys carry the HKLM prefix in the fake, while user keys go by their bare path. The key
  // exists and holds a value, so it would count as set if opening it did not fail.
  r.fail(Op::open, "HKLM\\" + kChrome);
  const auto policies = read_machine_policies(r);
  EXPECT_FALSE(policies[0].overrides_user());
  EXPECT_EQ(r.open_keys(), 0);
}

// Members are public because the case lambdas reach them through an OutOfSync&, which protected
// access from the derived test class would not allow.
class OutOfSync : public ::testing::Test {
 public:
  test_support::TempDir dir;
  config::Config cfg = [this] {
    config::Config c;
    c.POLICIES_FILE = dir / "policies.json";
    return c;
  }();
  FakeRegistry r;
  Json cert =
      Json::parse(R"({"issuer_cn": "AC FNMT Usuarios", "subject_cn": "MUÑOZ \"EL\" JOSÉ"})");
};

TEST_F(OutOfSync, TheUserKeysAgainstPoliciesJson) {
  const std::vector<std::string> sites = {"https://[*.]uno.es", "https://[*.]dos.es"};
  const std::string first =
      R"({"pattern": "https://[*.]uno.es", "filter": {"ISSUER": {"CN": "AC FNMT Usuarios"}, "SUBJECT": {"CN": "MUÑOZ \"EL\" JOSÉ"}}})";
  const struct {
    const char* name;
    std::function<void(OutOfSync&)> change;  // after a normal activation
    // Browsers expected to differ. A missing policies.json counts as an empty list, so with two
    // rules left in both keys it names both; a key that cannot be read is reported as differing
    // instead of throwing.
    std::vector<std::string> expected;
  } cases[] = {
      {"as written", [](OutOfSync&) {}, {}},
      {"spacing and member order do not count",
       [&](OutOfSync& t) {
         t.r.put_string(
             kChrome, "1",
             R"({"filter":{"SUBJECT":{"CN":"MUÑOZ \"EL\" JOSÉ"},"ISSUER":{"CN":"AC FNMT Usuarios"}},"pattern":"https://[*.]uno.es"})");
       },
       {}},
      {"the rules in another order",
       [&](OutOfSync& t) {
         // Both texts are fetched before either is written, as the first write replaces the value
         // that the second needs.
         const auto one = t.r.string_value(kEdge, "1");
         const auto two = t.r.string_value(kEdge, "2");
         t.r.put_string(kEdge, "1", *two);
         t.r.put_string(kEdge, "2", *one);
       },
       {}},
      {"numbered again without a gap mattering",
       [&](OutOfSync& t) {
         const auto two = t.r.string_value(kChrome, "2");
         t.r.remove_key(kChrome);
         t.r.put_string(kChrome, "1", first);
         t.r.put_string(kChrome, "7", *two);
       },
       {}},
      {"a value that is not the browsers' list is ignored",
       [](OutOfSync& t) { t.r.put_string(kEdge, "comentario", "x"); },
       {}},
      {"another subject in Chrome",
       [&](OutOfSync& t) {
         std::string other = first;
         other.replace(other.find("MUÑOZ"), 5, "LOPEZ");
         t.r.put_string(kChrome, "1", other);
       },
       {"Chrome"}},
      {"a rule more in Edge", [&](OutOfSync& t) { t.r.put_string(kEdge, "3", first); }, {"Edge"}},
      {"a rule less in Edge",
       [&](OutOfSync& t) {
         t.r.remove_key(kEdge);
         t.r.put_string(kEdge, "1", first);
       },
       {"Edge"}},
      {"a value that is not JSON",
       [](OutOfSync& t) { t.r.put_string(kChrome, "2", "{"); },
       {"Chrome"}},
      {"both keys removed",
       [](OutOfSync& t) {
         t.r.remove_key(kChrome);
         t.r.remove_key(kEdge);
       },
       {"Chrome", "Edge"}},
      {"policies.json removed",
       [](OutOfSync& t) { std::filesystem::remove(t.cfg.POLICIES_FILE); },
       {"Chrome", "Edge"}},
      {"a key that cannot be read", [](OutOfSync& t) { t.r.fail(Op::read, kEdge); }, {"Edge"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new registry drops the previous case's values and failures, and activating again rewrites
    // policies.json, which lives in the shared folder and may have been removed by the case
    // before.
    r = FakeRegistry();
    activate_certificate(r, cfg, cert, sites);
    c.change(*this);
    EXPECT_EQ(browsers_out_of_sync(r, cfg), c.expected);
    EXPECT_EQ(r.open_keys(), 0);
  }
}

TEST_F(OutOfSync, NothingWrittenAnywhereIsInStep) {
  // No file and no keys agree, and so do the "[]" file and empty keys that clear_active leaves
  // behind.
  EXPECT_EQ(browsers_out_of_sync(r, cfg), std::vector<std::string>{});
  clear_active(r, cfg);
  EXPECT_EQ(browsers_out_of_sync(r, cfg), std::vector<std::string>{});
  // A policies.json of a shape this program never writes counts as the empty list.
  for (const char* shape : {R"({"a": 1})", R"(["texto"])", R"([{"filter": [1]}])", "7"}) {
    SCOPED_TRACE(shape);
    base::write_file_atomic(cfg.POLICIES_FILE, shape);
    EXPECT_EQ(browsers_out_of_sync(r, cfg), std::vector<std::string>{});
  }
  // The file still holds 7, which counts as no rules, so one value puts Chrome out of step while
  // Edge's empty key still agrees.
  r.put_string(kChrome, "1", "{}");
  EXPECT_EQ(browsers_out_of_sync(r, cfg), std::vector<std::string>{"Chrome"});
}

}  // namespace
}  // namespace oblenta::autoselect
