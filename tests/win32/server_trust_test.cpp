// The program's own check of the server's certificate under Wine, with no CA file given (as
// the program ships): the service client and the installer download against the servers of
// oblenta-tls-test-server (scripts/win32-tests starts it), which log every request they get.
// Run plainly, no server is trusted; run under with-test-root.sh with that server's CA, the
// trusted one is, and only it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/auth/client.h"
#include "app/updater/installer.h"
#include "tests/fakes/fake_credentials.h"
#include "tests/win32/test_support.h"

namespace oblenta::platform::win32 {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

constexpr const char* kNoConnection = "No se pudo conectar con el servidor.";

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServerTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("OBLENTA_E2E_TLS_DIR");
    if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "no TLS test servers (scripts/win32-tests)";
    dir_ = fs::path(dir).make_preferred();
    std::istringstream lines(file_text(dir_ / "ports"));
    std::string kind;
    int port = 0;
    while (lines >> kind >> port) ports_[kind] = port;
    ASSERT_EQ(ports_.size(), 4u);
    const char* trusted = std::getenv("OBLENTA_TEST_ROOT_TRUSTED");
    root_trusted_ = trusted != nullptr && std::string(trusted) == "1";
  }

  std::string origin(const std::string& kind) {
    return "https://localhost:" + std::to_string(ports_.at(kind));
  }
  std::string log_of(const std::string& kind) { return file_text(dir_ / (kind + ".log")); }

  // The client's answer: the body, or the failure's text.
  std::string service_call(const std::string& kind) {
    fakes::FakeCredentials token(std::string("secret-token"));
    auth::ClientSettings settings{origin(kind) + "/api/v1", "", &token};
    try {
      return auth::_get_authenticated(settings, "updates/check", 20).dump();
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::string download(const std::string& kind, const fs::path& dest,
                       const std::string& path = "/setup.exe") {
    try {
      updater::download_installer(origin(kind) + path, dest, nullptr, {"", 20});
      return "downloaded";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  fs::path dir_;
  std::map<std::string, int> ports_;
  bool root_trusted_ = false;
};

// Before: Schannel under Wine checked nothing without a CA file, so each of these took the
// token and answered.
TEST_F(ServerTrustTest, EachUntrustedServerIsRefusedBeforeAnythingIsSent) {
  ScratchDir scratch;
  struct Case {
    const char* kind;
    bool passes;
  } cases[] = {
      {"unknown-ca", false},
      {"expired", false},
      {"wrong-name", false},
      {"trusted", root_trusted_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path dest = scratch.path() / (std::string(c.kind) + ".exe");
    // The other run of this test adds to the same logs: what this one adds counts.
    const std::string before = log_of(c.kind);
    if (c.passes) {
      EXPECT_EQ(service_call(c.kind), "{}");
      EXPECT_EQ(download(c.kind, dest), "downloaded");
      EXPECT_EQ(log_of(c.kind),
                before + "GET /api/v1/updates/check token=yes\nGET /setup.exe token=no\n");
    } else {
      EXPECT_EQ(service_call(c.kind), kNoConnection);
      EXPECT_EQ(download(c.kind, dest), kNoConnection);
      EXPECT_FALSE(fs::exists(dest));
      // Not a request, so no token either: the check comes before the request goes out.
      EXPECT_EQ(log_of(c.kind), before);
    }
  }
}

// Each hop of a redirect is checked on its own: a trusted server cannot hand the download over
// to one that is not.
TEST_F(ServerTrustTest, EveryRedirectHopIsChecked) {
  if (!root_trusted_) GTEST_SKIP() << "needs the trusted server (with-test-root.sh)";
  ScratchDir scratch;
  struct Case {
    const char* to;
    const char* want;
  } cases[] = {
      {"wrong-name", kNoConnection},
      {"expired", kNoConnection},
      {"unknown-ca", kNoConnection},
      {"trusted", "downloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const fs::path dest = scratch.path() / "setup.exe";
    const std::string before = log_of(c.to);
    EXPECT_EQ(download("trusted", dest, std::string("/to/") + c.to), c.want);
    if (std::string(c.want) == kNoConnection) {
      EXPECT_EQ(log_of(c.to), before);
    } else {
      EXPECT_NE(log_of(c.to).find("GET /setup.exe token=no\n", before.size()), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace oblenta::platform::win32
