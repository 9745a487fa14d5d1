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

TEST(BrowserRules, ListPoliciesAreReadByNumberAsTheBrowsersDo) {
  FakeRegistry r;
  r.put_string(kChrome, "2", "b");
  r.put_string(kChrome, "1", "a");
  r.put_string(kChrome, "4", "d");  // after a gap: not part of the list
  r.put_string(kChrome, "x", "?");
  r.put_dword(kEdge, "2", 7);
  r.put_string(kEdge, "1", "a");
  r.put_string(kEdge, "3", "c");
  EXPECT_EQ(read_list_policy(r, platform::Hive::current_user, kChrome),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_list_policy(r, platform::Hive::current_user, kEdge),
            std::vector<std::string>{"a"});  // a value that is no text ends it
  EXPECT_EQ(read_list_policy(r, platform::Hive::local_machine, kChrome),
            std::vector<std::string>{});
  EXPECT_EQ(r.open_keys(), 0);
}

TEST(BrowserRules, AMachineListOverridesTheUsersWhateverTheMergeList) {
  const std::string rule = R"({"pattern": "https://[*.]e.es", "filter": {}})";
  const struct {
    const char* name;
    std::function<void(FakeRegistry&)> seed;
    std::size_t chrome_values, edge_values;
    bool chrome_merge, edge_merge;
  } cases[] = {
      {"nothing", [](FakeRegistry&) {}, 0, 0, false, false},
      {"only the user's lists", [&](FakeRegistry& r) { r.put_string(kChrome, "1", rule); }, 0, 0,
       false, false},
      {"an empty machine key", [](FakeRegistry& r) { r.machine_add_key(kEdge); }, 0, 0, false,
       false},
      {"Chrome's machine list",
       [&](FakeRegistry& r) {
         r.machine_put_string(kChrome, "1", rule);
         r.machine_put_string(kChrome, "2", rule);
       },
       2, 0, false, false},
      {"any value name counts", [&](FakeRegistry& r) { r.machine_put_string(kEdge, "9", rule); }, 0,
       1, false, false},
      {"merge list naming the policy",
       [&](FakeRegistry& r) {
         r.machine_put_string(kChrome, "1", rule);
         r.machine_put_string(kChromeMerge, "1", "ExtensionInstallAllowlist");
         r.machine_put_string(kChromeMerge, "2", "AutoSelectCertificateForUrls");
       },
       1, 0, true, false},
      {"merge list with the wildcard, no machine list",
       [&](FakeRegistry& r) { r.machine_put_string(kEdgeMerge, "1", "*"); }, 0, 0, false, true},
      {"merge list naming other policies",
       [&](FakeRegistry& r) { r.machine_put_string(kEdgeMerge, "1", "URLBlocklist"); }, 0, 0, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry r;
    c.seed(r);
    const auto policies = read_machine_policies(r);
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies[0].browser, "Chrome");
    EXPECT_EQ(policies[1].browser, "Edge");
    EXPECT_EQ(policies[0].machine_values, c.chrome_values);
    EXPECT_EQ(policies[1].machine_values, c.edge_values);
    EXPECT_EQ(policies[0].merge_listed, c.chrome_merge);
    EXPECT_EQ(policies[1].merge_listed, c.edge_merge);
    EXPECT_EQ(policies[0].overrides_user(), c.chrome_values > 0);
    EXPECT_EQ(policies[1].overrides_user(), c.edge_values > 0);
    EXPECT_EQ(r.open_keys(), 0);
    // Read only: nothing is created, set or deleted anywhere.
    for (const auto& line : r.log()) {
      EXPECT_FALSE(line.starts_with("create ") || line.starts_with("set ") ||
                   line.starts_with("delete ") || line.starts_with("flush "))
          << line;
    }
  }
}

TEST(BrowserRules, AMachineKeyThatCannotBeReadIsNoOverride) {
  FakeRegistry r;
  r.machine_put_string(kChrome, "1", "{}");
  r.fail(Op::open, "HKLM\\" + kChrome);
  const auto policies = read_machine_policies(r);
  EXPECT_FALSE(policies[0].overrides_user());
  EXPECT_EQ(r.open_keys(), 0);
}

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
    r = FakeRegistry();
    activate_certificate(r, cfg, cert, sites);
    c.change(*this);
    EXPECT_EQ(browsers_out_of_sync(r, cfg), c.expected);
    EXPECT_EQ(r.open_keys(), 0);
  }
}

TEST_F(OutOfSync, NothingWrittenAnywhereIsInStep) {
  EXPECT_EQ(browsers_out_of_sync(r, cfg), std::vector<std::string>{});
  clear_active(r, cfg);
  EXPECT_EQ(browsers_out_of_sync(r, cfg), std::vector<std::string>{});
  // A policies.json of a shape this program never writes counts as the empty list.
  for (const char* shape : {R"({"a": 1})", R"(["texto"])", R"([{"filter": [1]}])", "7"}) {
    SCOPED_TRACE(shape);
    base::write_file_atomic(cfg.POLICIES_FILE, shape);
    EXPECT_EQ(browsers_out_of_sync(r, cfg), std::vector<std::string>{});
  }
  r.put_string(kChrome, "1", "{}");
  EXPECT_EQ(browsers_out_of_sync(r, cfg), std::vector<std::string>{"Chrome"});
}

}  // namespace
}  // namespace oblenta::autoselect
