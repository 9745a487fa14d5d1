// The osslsigncode stand-in of the signature check, over a scripted process runner.
#include <gtest/gtest.h>

#include "platform/posix/signature_osslsigncode.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"
#include "tests/fakes/fake_process.h"

namespace oblenta::platform::posix {
namespace {

using test_support::put_file;
using test_support::TempDir;

const char* kPublisher = "Oblenta Software S.L.";

// What `osslsigncode verify` prints for a good signature by the given subject.
std::string verify_output(const std::string& subject) {
  return "Signature Index: 0  (Primary Signature)\n\n"
         "Signer's certificate:\n\t------------------\n\tSigner #0:\n\t\tSubject: " +
         subject +
         "\n\t\tIssuer : /CN=Test CA\n\nSigning certificate chain verified using:\n"
         "\t------------------\n\tSigner #1:\n\t\tSubject: /CN=Test CA\n"
         "\t------------------\n\tSigner #0:\n\t\tSubject: " +
         subject +
         "\n\nSignature verification: ok\n\nNumber of verified signatures: 1\nSucceeded\n";
}

class SignatureCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.path["osslsigncode"] = "/usr/bin/osslsigncode";
    put_file(file, "MZ");
  }
  std::string failure_of(const std::string& publisher = kPublisher) {
    try {
      auto verified =
          make_osslsigncode_checker(runner, env, "/ca/test.pem")->verify(file, publisher);
      EXPECT_EQ(verified->path(), file);
      return "passed";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  TempDir dir;
  std::filesystem::path file = dir / "OblentaSetup.exe";
  fakes::FakeEnvironment env;
  fakes::FakeProcessRunner runner;
};

TEST_F(SignatureCheckTest, RunsVerifyAgainstTheTrustStore) {
  runner.push_result(0, verify_output("/CN=Oblenta Software S.L."));
  EXPECT_EQ(failure_of(), "passed");
  const auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "/usr/bin/osslsigncode");
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"verify", "-CAfile", "/ca/test.pem", "-in", file.string()}));
  EXPECT_TRUE(calls[0].time_limit.has_value());
}

TEST_F(SignatureCheckTest, WithoutATrustStoreSettingTheToolsDefaultIsUsed) {
  runner.push_result(0, verify_output("/CN=Oblenta Software S.L."));
  make_osslsigncode_checker(runner, env, "")->verify(file, kPublisher);
  EXPECT_EQ(runner.calls()[0].args, (std::vector<std::string>{"verify", "-in", file.string()}));
}

TEST_F(SignatureCheckTest, JudgesTheOutput) {
  struct Case {
    const char* name;
    int exit_code;
    std::string out;
    bool timed_out;
    std::string want;
  } cases[] = {
      {"more attributes around the name", 0,
       verify_output("/C=ES/O=Oblenta/CN=Oblenta Software S.L./serialNumber=B123"), false,
       "passed"},
      {"other publisher", 0, verify_output("/CN=Otra Empresa S.L."), false,
       "El instalador no está firmado por Oblenta Software S.L."},
      {"publisher name as a prefix only", 0, verify_output("/CN=Oblenta Software S.L. Falsa"),
       false, "El instalador no está firmado por Oblenta Software S.L."},
      {"a value that smuggles a second common name", 0,
       verify_output("/O=x/CN=Oblenta Software S.L./CN=Evil"), false,
       "El instalador no está firmado por Oblenta Software S.L."},
      {"no common name", 0, verify_output("/O=Oblenta Software S.L."), false,
       "El instalador no está firmado por Oblenta Software S.L."},
      {"unsigned", 1, "No signature found\nFailed\n", false, "El instalador no está firmado."},
      {"digest mismatch", 1, "MISMATCH!!!\nFailed\n", false,
       "La firma del instalador no es válida."},
      {"status 0 without a verified signature", 0, "Succeeded\n", false,
       "La firma del instalador no es válida."},
      {"no signer block", 0, "Signature verification: ok\nSucceeded\n", false,
       "El instalador no está firmado por Oblenta Software S.L."},
      {"hangs", 0, verify_output("/CN=Oblenta Software S.L."), true,
       "La comprobación de la firma no terminó a tiempo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RunResult r;
    r.exit_code = c.exit_code;
    r.out = c.out;
    r.timed_out = c.timed_out;
    runner.push_result(r);
    EXPECT_EQ(failure_of(), c.want);
  }
}

TEST_F(SignatureCheckTest, EscapedBytesOfTheNameAreDecoded) {
  runner.push_result(0, verify_output("/CN=Espa\\xC3\\xB1a Software"));
  EXPECT_EQ(failure_of("Espa\xC3\xB1"
                       "a Software"),
            "passed");
}

TEST_F(SignatureCheckTest, MissingToolOrFileFails) {
  env.path.clear();
  EXPECT_EQ(failure_of(), "No se encuentra osslsigncode para comprobar la firma.");
  env.path["osslsigncode"] = "/usr/bin/osslsigncode";
  std::filesystem::remove(file);
  EXPECT_NE(failure_of(), "passed");
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace oblenta::platform::posix
