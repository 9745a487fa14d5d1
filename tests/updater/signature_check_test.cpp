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
  // The subject appears twice, and the CA's own subject stands between the two, as in a report
  // that lists the signer and then the chain.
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
    // The checker finds the tool through this table, so no real osslsigncode is needed.
    env.path["osslsigncode"] = "/usr/bin/osslsigncode";
    // Two bytes with no signature in them. Whatever the scripted tool prints, the check therefore
    // ends in a refusal, and tests that only look at the command or at leftover files ignore the
    // result.
    put_file(file, "MZ");
  }
  // Builds a new checker for each call, while the runner is shared: results have to be pushed
  // before the call that uses them.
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

// The tool checks a private copy of the file, never the downloaded path itself.
TEST_F(SignatureCheckTest, RunsVerifyAgainstTheTrustStoreOnAPrivateCopy) {
  runner.push_result(0, verify_output("/CN=Oblenta Software S.L."));
  failure_of();
  const auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "/usr/bin/osslsigncode");
  ASSERT_EQ(calls[0].args.size(), 5u);
  // The first four arguments are fixed and compared exactly. The fifth is a path that is not known
  // in advance, so it is checked by how it relates to the download.
  EXPECT_EQ(std::vector<std::string>(calls[0].args.begin(), calls[0].args.begin() + 4),
            (std::vector<std::string>{"verify", "-CAfile", "/ca/test.pem", "-in"}));
  const std::filesystem::path checked = calls[0].args[4];
  EXPECT_NE(checked, file);
  EXPECT_EQ(checked.filename(), file.filename());
  // The copy lies one folder deeper than the download and keeps its file name, as in
  // dir/folder/OblentaSetup.exe next to dir/OblentaSetup.exe.
  EXPECT_EQ(checked.parent_path().parent_path(), file.parent_path());
  // Without a limit, a tool that hangs would hold up the update for good.
  EXPECT_TRUE(calls[0].time_limit.has_value());
  // Gone with the refusal; the download itself is left to the caller.
  EXPECT_FALSE(std::filesystem::exists(checked));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(SignatureCheckTest, TheCopyOfAnEarlierRunGoesAtTheNextCheck) {
  // Stands for a folder left by a run that ended before cleaning up. The next check removes it
  // with its contents, though it did not create it, and leaves the download beside it.
  const auto earlier = dir / ".verified-AbC123";
  std::filesystem::create_directory(earlier);
  put_file(earlier / "OblentaSetup.exe", "MZ");
  runner.push_result(0, verify_output("/CN=Oblenta Software S.L."));
  failure_of();
  EXPECT_FALSE(std::filesystem::exists(earlier));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(SignatureCheckTest, WithoutATrustStoreSettingTheToolsDefaultIsUsed) {
  runner.push_result(0, verify_output("/CN=Oblenta Software S.L."));
  failure_of();
  ASSERT_EQ(runner.calls().size(), 1u);
  // With a store the command is verify, -CAfile, the store, -in and the copy, five arguments. An
  // empty setting drops the option together with its value, which leaves three; passing an empty
  // path instead would still make five.
  EXPECT_EQ(runner.calls()[0].args.size(), 5u);
  runner.push_result(0, verify_output("/CN=Oblenta Software S.L."));
  // The refusal is expected, since the file has no signature, and only the recorded command
  // matters here.
  try {
    make_osslsigncode_checker(runner, env, "")->verify(file, kPublisher);
  } catch (const std::exception&) {
  }
  ASSERT_EQ(runner.calls().size(), 2u);
  EXPECT_EQ(runner.calls()[1].args.size(), 3u);
  EXPECT_EQ(runner.calls()[1].args[0], "verify");
  EXPECT_EQ(runner.calls()[1].args[1], "-in");
}

// The tool's verdict. The signer's name is read from the file's signature, not from this text
// (see installer_test), so a tool that says "ok" about a file without one still refuses it.
TEST_F(SignatureCheckTest, JudgesTheToolsVerdict) {
  // Exit status 0 is not enough: "Succeeded" without a verified signature is refused as invalid. A
  // timeout goes before everything else, so the last case fails although its status and text are
  // those of a good signature. A missing signature has its own message, apart from a signature
  // that does not match.
  struct Case {
    const char* name;
    int exit_code;
    std::string out;
    bool timed_out;
    std::string want;
  } cases[] = {
      {"the text names the publisher, the file holds no signature", 0,
       verify_output("/CN=Oblenta Software S.L."), false,
       "El instalador no está firmado por Oblenta Software S.L."},
      {"unsigned", 1, "No signature found\nFailed\n", false, "El instalador no está firmado."},
      {"digest mismatch", 1, "MISMATCH!!!\nFailed\n", false,
       "La firma del instalador no es válida."},
      {"status 0 without a verified signature", 0, "Succeeded\n", false,
       "La firma del instalador no es válida."},
      {"hangs", 0, verify_output("/CN=Oblenta Software S.L."), true,
       "La comprobación de la firma no terminó a tiempo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in by hand because the timeout flag has to be set along with the status and the text.
    platform::RunResult r;
    r.exit_code = c.exit_code;
    r.out = c.out;
    r.timed_out = c.timed_out;
    runner.push_result(r);
    EXPECT_EQ(failure_of(), c.want);
  }
}

TEST(OtherSignerRefusal, ThePublishersOwnFullStopEndsTheSentence) {
  // A full stop is added only when the name does not already end in one, so "S.L." does not become
  // "S.L..".
  EXPECT_EQ(other_signer_refusal("Oblenta Software S.L."),
            "El instalador no está firmado por Oblenta Software S.L.");
  EXPECT_EQ(other_signer_refusal("Oblenta Software"),
            "El instalador no está firmado por Oblenta Software.");
}

TEST_F(SignatureCheckTest, MissingToolOrFileFails) {
  // The tool is looked up first; with the table empty, the check fails although the file is there.
  // Afterwards the tool is back and the file is gone, and any message will do.
  env.path.clear();
  EXPECT_EQ(failure_of(), "No se encuentra osslsigncode para comprobar la firma.");
  env.path["osslsigncode"] = "/usr/bin/osslsigncode";
  std::filesystem::remove(file);
  EXPECT_NE(failure_of(), "passed");
  // Both failures come before the tool is run, so no call is recorded and no scripted result is
  // needed.
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace oblenta::platform::posix
