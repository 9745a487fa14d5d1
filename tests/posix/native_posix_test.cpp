/*
 * Builds the whole set of native services from its settings and checks that each one is present
 * and that the registry writes to the configured file.
 */
#include "platform/native.h"

#include <gtest/gtest.h>

#include "tests/base/test_files.h"

namespace oblenta::platform {
namespace {

TEST(NativePosix, ComposesTheStandIns) {
  test_support::TempDir dir;
  NativeSettings settings;
  settings.registry_file = dir / "registry.json";
  settings.token_file = dir / "token";
  NativeServices services = make_native_services(settings);
  ASSERT_TRUE(services.env && services.registry && services.processes && services.credentials &&
              services.signatures);
  services.registry->create_key("SOFTWARE\\Oblenta", KeyAccess::all_access)->flush();
  EXPECT_TRUE(std::filesystem::exists(settings.registry_file));
  // Percent signs with no name between them stay as they are.
  EXPECT_EQ(make_native_environment()->expand("%%"), "%%");
}

}  // namespace
}  // namespace oblenta::platform
