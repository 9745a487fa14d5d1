#include <gtest/gtest.h>

#include "app/updater/update.h"

namespace oblenta::updater {
namespace {

TEST(VersionGt, ComparesDotSeparatedWholeNumbers) {
  struct Case {
    Json a;
    Json b;
    bool want;
  } cases[] = {
      {"3.1.0", "3.1", true},
      {"3.1", "3.1.0", false},
      {"3.10.0", "3.9.9", true},
      {"3.1.0", "3.1.0", false},
      {"3.2.0-beta", "3.1.0", false},
      {"4", "3.9", true},
      {"3.2.0", "3.1.0", true},
      {"3.1.0", "3.2.0", false},
      {"0.0.0", "3.1.0", false},
      // Blanks around a piece, a sign and leading zeros are part of a whole number.
      {" 3 . 2 ", "3.1", true},
      {"3.+2", "3.1", true},
      {"3.-1", "3.0", false},
      {"3.0", "3.-1", true},
      {"-0.1", "0.0", true},
      {"3.02", "3.1", true},
      {"99999999999999999999999.0", "99999999999999999999998.9", true},
      // Anything that is not such a number makes the comparison false.
      {"3..1", "3.0", false},
      {"3.1.", "3.0", false},
      {"", "0", false},
      {"3.1", "", false},
      {"3.x", "3.0", false},
      {"3.1e2", "3.0", false},
      {"3,2", "3.1", false},
      {"+", "0", false},
      {"4.0", "3.1-rc1", false},
      {4, "3.1.0", false},
      {"4.0", 3.1, false},
      {nullptr, "3.1.0", false},
      {Json::array({"4"}), "3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.dump() + " > " + c.b.dump());
    EXPECT_EQ(version_gt(c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace oblenta::updater
