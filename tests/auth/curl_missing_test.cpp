// Without libcurl the program still starts; each request then fails with a Spanish reason
// instead of a crash. The process-wide library is named before the first request, so this
// test is a program of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/auth/client.h"
#include "app/auth/curl_api.h"
#include "app/updater/installer.h"
#include "app/updater/update.h"
#include "platform/posix/shared_library.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/support/test_https.h"

namespace oblenta::auth {
namespace {

using test_support::failure_of;

constexpr const char* kAbsent = "libcurl-absent-for-tests.so.4";

TEST(CurlLoader, NamesTheLibraryThatIsMissingOrTooOld) {
  struct Case {
    const char* library;
    std::string expected;
  } cases[] = {
      {kAbsent, "no se encuentra la biblioteca libcurl-absent-for-tests.so.4 en este equipo"},
      // A library that is there but lacks curl's functions.
      {"libc.so.6",
       "la biblioteca libc.so.6 de este equipo no tiene la función curl_global_init (es "
       "demasiado antigua)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    std::string got = "no failure";
    try {
      load_curl_api(c.library);
    } catch (const platform::posix::LibraryMissing& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CurlLoader, LoadsTheInstalledLibcurl) {
  const CurlApi api = load_curl_api("libcurl.so.4");
  EXPECT_NE(api.easy_init, nullptr);
  EXPECT_STREQ(api.easy_strerror(CURLE_OK), "No error");
}

TEST(CurlMissing, EveryRequestFailsWithTheSameClearReason) {
  _use_curl_library(kAbsent);
  const std::string expected =
      "No se pudo preparar la conexión con el servidor: no se encuentra la biblioteca "
      "libcurl-absent-for-tests.so.4 en este equipo";
  fakes::FakeCredentials credentials{std::string("tok-123")};
  const ClientSettings settings{"https://127.0.0.1:9/api/v1", "", &credentials};

  EXPECT_EQ(failure_of([&] { _get_authenticated(settings, "tickets/unread", 0.3); }), expected);
  // Loading is not tried again: the second request says the same.
  EXPECT_EQ(failure_of([&] { _post_authenticated(settings, "tickets", Json::object(), 0.3); }),
            expected);

  test_support::TempDir dir;
  const auto dest = dir.path() / "setup.exe";
  EXPECT_EQ(failure_of([&] {
              updater::download_installer("https://127.0.0.1:9/setup.exe", dest, {}, {"", 0.3});
            }),
            expected);
  EXPECT_FALSE(std::filesystem::exists(dest));
  // The update check a few seconds after start finds nothing, quietly.
  EXPECT_FALSE(updater::check_for_updates(settings).has_value());
}

}  // namespace
}  // namespace oblenta::auth
