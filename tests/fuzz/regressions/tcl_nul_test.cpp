// Text holding a NUL byte (a "\u0000" in JSON from outside) given to Tcl as raw bytes: Tcl's
// C-string side cut it there, so "AB\0" and "AB" became the same row id and the second row's
// insertion failed, abandoning the certificate list half-filled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui/main_window_fixture.h"

namespace oblenta::gui_test {
namespace {

const std::string kWithNul("A\0B", 3);

TEST(TclNul, TextWithANulByteRoundTrips) {
  const std::string var = interp().new_var("nul");
  interp().set_var(var, kWithNul);
  EXPECT_EQ(interp().get_var(var), kWithNul);
  EXPECT_EQ(interp().call({"set", var}), kWithNul);
  EXPECT_EQ(interp().call({"string", "length", kWithNul}), "3");
  EXPECT_EQ(interp().call_list({"list", kWithNul, "x"}), (std::vector<std::string>{kWithNul, "x"}));
  std::vector<std::string> seen;
  const std::string cmd =
      interp().command_args([&](const std::vector<std::string>& args) { seen = args; });
  interp().call({cmd, kWithNul});
  EXPECT_EQ(seen, std::vector<std::string>{kWithNul});
  interp().delete_command(cmd);
}

TEST_F(MainWindowTest, RowIdsThatDifferOnlyAfterANulByteAreTwoRows) {
  std::vector<Json> certs = sample_certs();
  certs[0]["Thumbprint"] = std::string("AB\0", 3);
  certs[1]["Thumbprint"] = "AB";
  g.set_certs(certs);
  open();
  EXPECT_EQ(rows().size(), certs.size());
  EXPECT_EQ(counter(),
            std::to_string(certs.size()) + " de " + std::to_string(certs.size()) + " certificados");
}

}  // namespace
}  // namespace oblenta::gui_test
