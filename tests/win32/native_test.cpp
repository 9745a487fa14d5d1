/*
 * Checks that make_native_services fills in the services and that a token stored through them is
 * found by a second store opened on the same target.
 */
#include "platform/native.h"

#include <gtest/gtest.h>

#include "platform/win32/credentials_win32.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform {
namespace {

TEST(NativeServices, AreTheWindowsOnes) {
  NativeSettings settings;
  settings.credential_target = "Oblenta/Test/Native/" + std::to_string(::GetCurrentProcessId());
  NativeServices s = make_native_services(settings);
  // ASSERT stops the test here, since the pointers are dereferenced below.
  ASSERT_NE(s.env, nullptr);
  ASSERT_NE(s.registry, nullptr);
  ASSERT_NE(s.processes, nullptr);
  ASSERT_NE(s.credentials, nullptr);
  ASSERT_NE(s.signatures, nullptr);

  EXPECT_EQ(s.env->program_path().filename(), L"win32_native_test.exe");
  EXPECT_EQ(make_native_environment()->program_path(), s.env->program_path());

  // The token goes to the Credential Manager under the configured target.
  s.credentials->store_token("native-token");
  EXPECT_EQ(win32::make_credential_store(settings.credential_target)->read_token(), "native-token");
  // The credential would outlive the process, so the test takes it out again.
  EXPECT_TRUE(win32::delete_credential(settings.credential_target));
}

}  // namespace
}  // namespace oblenta::platform
