// A failed registry write leaves policies.json and both keys as they were: the window never
// names a certificate that the browsers do not present.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "base/file.h"
#include "oblenta/autoselect/rules.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_registry.h"

namespace oblenta::autoselect {
namespace {

using Op = fakes::FakeRegistry::Op;
const std::string kChrome = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kEdge = "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";

// Only the subject varies, which lets the tests tell the earlier certificate, VIEJO, from the new
// one, NUEVO.
Json cert(const std::string& subject) {
  return Json{{"issuer_cn", "AC"}, {"subject_cn", subject}};
}

struct Failure {
  const char* what;
  Op op;
  const std::string* key;
  const char* value;
};

// In the order the sync reaches them, so later entries leave more to undo: at the second Chrome
// rule one value is already in, and at an Edge step Chrome is complete.
const Failure kFailures[] = {
    {"Chrome cannot be opened", Op::create, &kChrome, ""},
    {"second Chrome rule", Op::set, &kChrome, "2"},
    {"Chrome flush", Op::flush, &kChrome, ""},
    {"Edge cannot be opened", Op::create, &kEdge, ""},
    {"first Edge rule", Op::set, &kEdge, "1"},
    {"Edge flush", Op::flush, &kEdge, ""},
};

struct Action {
  const char* what;
  std::function<void(platform::Registry&, const config::Config&)> run;
};

const Action kActions[] = {
    {"activate",
     [](platform::Registry& r, const config::Config& c) {
       activate_certificate(r, c, cert("NUEVO"), {"https://[*.]a.es", "https://[*.]b.es"});
     }},
    {"deactivate", [](platform::Registry& r, const config::Config& c) { clear_active(r, c); }},
};

class Rollback : public ::testing::Test {
 protected:
  Rollback() { cfg.POLICIES_FILE = dir / "policies.json"; }
  test_support::TempDir dir;
  config::Config cfg;
};

// Ten combinations run: six failures when activating, and four when clearing, which skips the two
// failing value writes.
TEST_F(Rollback, AFailedSyncLeavesFileAndKeysAsTheyWere) {
  for (const auto& action : kActions) {
    for (const auto& f : kFailures) {
      // Clearing writes no value, so a failing value write cannot happen there.
      if (f.op == Op::set && std::string(action.what) == "deactivate") continue;
      SCOPED_TRACE(std::string(action.what) + ": " + f.what);
      fakes::FakeRegistry reg;
      // Sets the earlier state: one rule in the file and in each key. It also rewrites the file
      // left by the previous round.
      activate_certificate(reg, cfg, cert("VIEJO"), {"https://[*.]v.es"});
      // Values this program did not write come back too, with their types.
      reg.put_string(kChrome, "Default", "de otro");
      reg.put_dword(kEdge, "7", 7);
      const std::string file_before = base::read_file(cfg.POLICIES_FILE);
      const auto chrome_before = reg.values(kChrome);
      const auto edge_before = reg.values(kEdge);

      // Fails a single time, so the putting back can use the same call again. With a lasting
      // failure on Edge's "1", the VIEJO rule could not be written back.
      reg.fail_once(f.op, *f.key, f.value);
      EXPECT_THROW(action.run(reg, cfg), std::system_error);

      EXPECT_EQ(base::read_file(cfg.POLICIES_FILE), file_before);
      EXPECT_EQ(read_active_subject_cn(cfg), "VIEJO");
      for (const auto& [key, before] : {std::pair{kChrome, chrome_before}, {kEdge, edge_before}}) {
        SCOPED_TRACE(key);
        const auto after = reg.values(key);
        // Contents are compared by position, so order counts too; unequal sizes stop the test
        // before the indexing.
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
          EXPECT_EQ(after[i].first, before[i].first);
          EXPECT_EQ(after[i].second.type, before[i].second.type);
          EXPECT_EQ(after[i].second.text, before[i].second.text);
          EXPECT_EQ(after[i].second.dword, before[i].second.dword);
        }
      }
      EXPECT_EQ(reg.open_keys(), 0);
    }
  }
}

TEST_F(Rollback, WithoutAnEarlierFileNoneIsLeft) {
  for (const auto& f : kFailures) {
    SCOPED_TRACE(f.what);
    fakes::FakeRegistry reg;
    // Stays in force while the earlier state is put back, unlike fail_once. There are no earlier
    // values to rewrite here, so both keys must still end up empty.
    reg.fail(f.op, *f.key, f.value);
    EXPECT_THROW(
        activate_certificate(reg, cfg, cert("NUEVO"), {"https://[*.]a.es", "https://[*.]b.es"}),
        std::system_error);
    // Putting back a file that did not exist means deleting the new one, not leaving an empty one.
    EXPECT_FALSE(std::filesystem::exists(cfg.POLICIES_FILE));
    EXPECT_EQ(read_active_subject_cn(cfg), std::nullopt);
    EXPECT_TRUE(reg.value_names(kChrome).empty());
    EXPECT_TRUE(reg.value_names(kEdge).empty());
  }
}

TEST_F(Rollback, AFailureToPutBackIsToldToo) {
  fakes::FakeRegistry reg;
  activate_certificate(reg, cfg, cert("VIEJO"), {"https://[*.]v.es"});
  // Every write of value "1" under Chrome fails, the putting back included.
  reg.fail(Op::set, kChrome, "1");
  // Caught by hand because the text is what matters: it must hold the original failure and the
  // notice that restoring failed, so neither hides the other.
  try {
    activate_certificate(reg, cfg, cert("NUEVO"), {"https://[*.]a.es"});
    FAIL() << "no failure";
  } catch (const std::exception& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("fake registry: " + kChrome), std::string::npos) << text;
    EXPECT_NE(text.find("Además, no se pudieron restaurar las reglas anteriores"),
              std::string::npos)
        << text;
  }
  // The file still goes back, so the window shows what the other browser presents.
  EXPECT_EQ(read_active_subject_cn(cfg), "VIEJO");
  // The sync stopped at Chrome, so Edge keeps the value from the first activation.
  EXPECT_EQ(reg.value_names(kEdge), std::vector<std::string>{"1"});
}

TEST_F(Rollback, AnUnreadableEarlierFileStopsBeforeAnythingIsWritten) {
  // A folder at the file's path makes the earlier contents unreadable. The child inside shows
  // afterwards that nothing replaced or emptied it.
  std::filesystem::create_directories(cfg.POLICIES_FILE / "x");
  fakes::FakeRegistry reg;
  EXPECT_THROW(activate_certificate(reg, cfg, cert("NUEVO"), {"https://[*.]a.es"}),
               std::system_error);
  // Not even an opened key is logged: the earlier file is read before the registry is used.
  EXPECT_TRUE(reg.log().empty());
  EXPECT_TRUE(std::filesystem::is_directory(cfg.POLICIES_FILE / "x"));
}

}  // namespace
}  // namespace oblenta::autoselect
