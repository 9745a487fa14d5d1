#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oblenta/autoselect/rules.h"
#include "tests/fakes/fake_registry.h"

namespace oblenta::autoselect {
namespace {

using Op = fakes::FakeRegistry::Op;
// Spelled out: REG_PATHS lives in another translation unit and may not be built yet here.
const std::string kChrome = "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls";
const std::string kEdge = "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls";

Json rules_for(int n) {
  Json c = Json::object();
  c["issuer_cn"] = "CA";
  c["subject_cn"] = "ANA";
  Json rules = Json::array();
  // Numbered from 1 like the registry values, so rules[i - 1] belongs under value i.
  for (int i = 1; i <= n; ++i)
    rules.push_back(make_rule(c, "https://[*.]s" + std::to_string(i) + ".es"));
  return rules;
}

// In numeric order, with "10" last: value_names() gives the order in which values were added, not
// a sorted one.
std::vector<std::string> numbers(int n) {
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) names.push_back(std::to_string(i));
  return names;
}

TEST(SyncToRegistry, LeavesExactlyTheNumberedValues) {
  const struct {
    const char* what;
    int before;
    int after;
  } cases[] = {
      {"3 after 10", 10, 3},
      {"10 after 3", 3, 10},
      {"none after 2", 2, 0},
      {"1 on a new account", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeRegistry reg;
    // With no earlier sync the keys do not exist, so that case also covers creating them.
    if (c.before > 0) _sync_to_registry(reg, rules_for(c.before));
    _sync_to_registry(reg, rules_for(c.after));
    for (const auto& key : {kChrome, kEdge}) {
      SCOPED_TRACE(key);
      EXPECT_TRUE(reg.has_key(key));
      EXPECT_EQ(reg.value_names(key), numbers(c.after));
      for (int i = 1; i <= c.after; ++i) {
        EXPECT_EQ(reg.string_value(key, std::to_string(i)),
                  base::to_one_line(rules_for(c.after)[i - 1]));
      }
    }
    EXPECT_EQ(reg.open_keys(), 0);
  }
}

TEST(SyncToRegistry, RemovesForeignValuesOfAnyNameAndType) {
  fakes::FakeRegistry reg;
  reg.put_string(kChrome, "Default", "x");
  reg.put_dword(kChrome, "7", 1);
  reg.put_string(kChrome, "", "unnamed");
  // Not the same name as "1", so it has to be removed rather than overwritten.
  reg.put_string(kEdge, "01", "x");
  _sync_to_registry(reg, rules_for(2));
  EXPECT_EQ(reg.value_names(kChrome), numbers(2));
  EXPECT_EQ(reg.value_names(kEdge), numbers(2));
}

// Chrome first, each key opened for its values only (all that the repair grants), its values read
// (to put back after a failure), emptied from index 0, written, flushed, closed.
TEST(SyncToRegistry, CallOrder) {
  fakes::FakeRegistry reg;
  reg.put_string(kEdge, "old", "x");
  _sync_to_registry(reg, rules_for(2));
  const std::vector<std::string> expected = {
      "create " + kChrome + " values",
      "enum " + kChrome + " 0",
      "enum " + kChrome + " 0",
      "set " + kChrome + " 1",
      "set " + kChrome + " 2",
      "flush " + kChrome,
      "close " + kChrome,
      "create " + kEdge + " values",
      "enum " + kEdge + " 0",
      "get " + kEdge + " old",
      "enum " + kEdge + " 1",
      "enum " + kEdge + " 0",
      "delete " + kEdge + " old",
      "enum " + kEdge + " 0",
      "set " + kEdge + " 1",
      "set " + kEdge + " 2",
      "flush " + kEdge,
      "close " + kEdge,
  };
  EXPECT_EQ(reg.log(), expected);
}

// A failing removal only ends the loop: nothing is reported and the rules go in over what is left.
TEST(SyncToRegistry, RemovalFailureEndsLoopQuietly) {
  const struct {
    const char* what;
    Op op;
    const char* value;
    // The order shows what happened: in the last case "2" is overwritten in place, "x" is not
    // reached because the loop ended at "2", and "1" is added at the end.
    std::vector<std::string> left;
  } cases[] = {
      {"enumeration fails", Op::enumerate, "", {"a", "b", "1", "2"}},
      {"first delete fails", Op::remove, "a", {"a", "b", "1", "2"}},
      {"a numbered leftover is overwritten", Op::remove, "2", {"2", "x", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeRegistry reg;
    if (std::string(c.value) == "2") {
      reg.put_string(kChrome, "2", "old");
      reg.put_string(kChrome, "x", "old");
    } else {
      reg.put_string(kChrome, "a", "old");
      reg.put_string(kChrome, "b", "old");
    }
    reg.fail(c.op, kChrome, c.value);
    EXPECT_NO_THROW(_sync_to_registry(reg, rules_for(2)));
    EXPECT_EQ(reg.value_names(kChrome), c.left);
    EXPECT_EQ(reg.string_value(kChrome, "2"), base::to_one_line(rules_for(2)[1]));
    EXPECT_EQ(reg.value_names(kEdge), numbers(2));
  }
}

// The failure reaches the caller once Chrome, already written, holds its earlier values again.
TEST(SyncToRegistry, EdgeFailurePutsChromeBack) {
  // Fails Edge at opening, writing and flushing; Chrome is complete by then in all three.
  for (Op op : {Op::create, Op::set, Op::flush}) {
    SCOPED_TRACE(static_cast<int>(op));
    fakes::FakeRegistry reg;
    // Shares its name with the new rule, so restoring must bring the old text back, while "x"
    // below must return as a DWORD.
    reg.put_string(kChrome, "1", "viejo");
    reg.put_dword(kChrome, "x", 5);
    reg.fail(op, kEdge);
    EXPECT_THROW(_sync_to_registry(reg, rules_for(1)), std::system_error);
    EXPECT_EQ(reg.value_names(kChrome), (std::vector<std::string>{"1", "x"}));
    EXPECT_EQ(reg.string_value(kChrome, "1"), "viejo");
    EXPECT_EQ(reg.dword_value(kChrome, "x"), 5u);
    EXPECT_EQ(reg.open_keys(), 0);
  }
}

}  // namespace
}  // namespace oblenta::autoselect
