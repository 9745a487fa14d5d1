// A service answer nested far too deeply fails as the JSON reader's failure, passed through,
// instead of reaching the windows, whose copies of it overflowed the stack.
#include <gtest/gtest.h>

#include <string>

#include "app/auth/client.h"
#include "app/updater/update.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/support/test_https.h"

namespace oblenta {
namespace {

TEST(DeepServiceAnswer, IsTheReadersFailure) {
  test_support::TempDir tmp;
  test_support::TestPki pki(tmp.path());
  test_support::HttpsServer server(pki);
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  server.Get("/api/v1/updates/check", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"app_version": "9.0.0", "x": )" + deep + "}", "application/json");
  });
  server.start();
  fakes::FakeCredentials token(std::string("t0ken"));
  const auth::ClientSettings settings{server.url("/api/v1"), pki.ca_file.string(), &token};
  EXPECT_THROW(auth::_get_authenticated(settings, "updates/check", 5), Json::parse_error);
  // The update check then ends silently: no update bar.
  EXPECT_EQ(updater::check_for_updates(settings), std::nullopt);
}

}  // namespace
}  // namespace oblenta
