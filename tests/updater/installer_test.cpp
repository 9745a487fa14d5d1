// Verifying real signed test installers with osslsigncode, and launching them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/updater/installer.h"
#include "base/file.h"
#include "platform/posix/environment_posix.h"
#include "platform/posix/process_posix.h"
#include "platform/posix/signature_osslsigncode.h"
#include "tests/fakes/fake_process.h"
#include "tests/fakes/fake_signature.h"
#include "tests/support/test_https.h"

namespace oblenta::updater {
namespace {

using fakes::FakeProcessRunner;
using test_support::TempDir;
using test_support::TestPki;
namespace fs = std::filesystem;

// The expected messages further down spell this name out, so a change here must be made there too.
const char* kPublisher = "Oblenta Software S.L.";
// Compared as a whole list, so the order of the switches counts as well as their presence.
const std::vector<std::string> kSwitches{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/CLOSEAPPLICATIONS"};

// Runs tools for real but only records what would be started.
class RecordingRunner : public FakeProcessRunner {
 public:
  // Only run() is passed on, because the signature checker needs the real tool's result. Starts
  // keep the fake's behaviour, so no installer is executed and calls_of() can list them.
  platform::RunResult run(const fs::path& program, const std::vector<std::string>& args,
                          std::optional<std::chrono::milliseconds> limit) override {
    return real_->run(program, args, limit);
  }

 private:
  std::unique_ptr<platform::ProcessRunner> real_ = platform::posix::make_posix_process_runner();
};

// The installers are built and signed once for the whole suite.
class InstallerTest : public ::testing::Test {
 protected:
  // Building and signing needs external tools, so the results are kept in static members and each
  // test works on copies. Each bad file departs from good.exe in one respect, which ties its
  // message to one cause.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    pki_ = new TestPki(dir_->path());
    TempDir other_ca_dir;
    const TestPki other_ca(other_ca_dir.path(), "Untrusted CA");
    const auto sources = dir_->path() / "sources";
    fs::create_directory(sources);
    test_support::make_signed_installer(*pki_, sources, kPublisher, "good.exe");
    test_support::make_signed_installer(*pki_, sources, "Otra Empresa S.L.", "other-publisher.exe");
    // The publisher name is right and only the issuing CA differs. The checker is given pki_'s CA
    // file, so the name alone must not be enough.
    test_support::make_signed_installer(other_ca, sources, kPublisher, "other-ca.exe");
    test_support::make_unsigned_installer(sources, "unsigned.exe");
    // No common name at all: an organisation whose value reads like one in the one-line form.
    test_support::make_signed_installer(
        *pki_, sources, {{"O", std::string("/CN=") + kPublisher}, {"OU", "Otra Empresa"}},
        "smuggled-name.exe");
    // The first common name is the right one, so a reader that stops at the first match would
    // wrongly accept this file.
    test_support::make_signed_installer(*pki_, sources, {{"CN", kPublisher}, {"CN", "Otra"}},
                                        "two-names.exe");
    // The common name is neither the first nor the last attribute, and the installer must still
    // pass.
    test_support::make_signed_installer(
        *pki_, sources,
        {{"C", "ES"}, {"O", "Oblenta"}, {"CN", kPublisher}, {"serialNumber", "B12345678"}},
        "more-attributes.exe");
    // The literal is cut after \xB1 because a hexadecimal escape takes as many hex digits as
    // follow, and the next letter, a, is one.
    test_support::make_signed_installer(*pki_, sources,
                                        "Espa\xC3\xB1"
                                        "a Software S.L.",
                                        "utf8-name.exe");
    // The expected publisher is a prefix of this name, so it catches a comparison that only looks
    // at the beginning or for a part.
    test_support::make_signed_installer(*pki_, sources, std::string(kPublisher) + " Falsa",
                                        "longer-name.exe");
    // One byte of the code changed after signing.
    std::string bytes = base::read_file(sources / "good.exe");
    // XOR with a nonzero value changes the byte whatever it was (0x00 becomes 0x5A), so the copy
    // can never end up equal to the signed file.
    bytes[0x400] = static_cast<char>(bytes[0x400] ^ 0x5A);
    base::write_file_atomic(sources / "tampered.exe", bytes);
  }
  static void TearDownTestSuite() {
    // pki_ lives in the folder of dir_, so it is deleted first.
    delete pki_;
    delete dir_;
  }

  // A fresh copy of the named installer where the download would have put it.
  fs::path downloaded(const std::string& name) {
    // A copy is needed because a failed check deletes the file it was given. Overwriting is needed
    // because a passed one stays, and some tests install several files in turn under this name.
    const fs::path dest = work / "OblentaSetup.exe";
    fs::copy_file(dir_->path() / "sources" / name, dest, fs::copy_options::overwrite_existing);
    return dest;
  }

  // The download worker's last two steps and the launch, as the main window runs them.
  std::string install(const fs::path& file, const std::string& publisher = kPublisher,
                      const std::function<void()>& between = {}) {
    // Both steps report failure by throwing, so the result is either "started" or the message the
    // user would see, and a test can compare it with one string.
    try {
      auto verified = verify_installer(*checker, file, publisher);
      // Runs after the check and before the start, the moment in which another program could
      // replace the file.
      if (between) between();
      launch_installer_and_exit(
          runner, std::move(verified),
          [&] {
            ++pauses;
            // What was started, read while it still exists.
            for (const auto& call : runner.calls_of(FakeProcessRunner::Kind::start_detached)) {
              // The loop covers every start recorded so far, so a size of 1 after a single install
              // also shows that nothing was started twice.
              started_bytes.push_back(base::read_file(call.program));
            }
          },
          [&](int status) { exits.push_back(status); });
      // Reached because the exit callback only records the status; in the test the process goes
      // on.
      return "started";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  static TempDir* dir_;
  static TestPki* pki_;
  // Separate for each test, while the signed sources in dir_ are shared.
  TempDir work;
  std::unique_ptr<platform::Environment> env = platform::posix::make_posix_environment();
  RecordingRunner runner;
  // The checker is built from runner and *env, so both must be declared above it. It shares the
  // runner with the launch, which is why that runner has to execute run() for real.
  std::unique_ptr<platform::SignatureChecker> checker =
      platform::posix::make_osslsigncode_checker(runner, *env, pki_->ca_file);
  int pauses = 0;
  std::vector<int> exits;
  std::vector<std::string> started_bytes;
};

TempDir* InstallerTest::dir_ = nullptr;
TestPki* InstallerTest::pki_ = nullptr;

TEST_F(InstallerTest, AValidSignatureOfThePublisherPassesAndTheInstallerStartsSilently) {
  const fs::path file = downloaded("good.exe");
  EXPECT_EQ(install(file), "started");
  EXPECT_TRUE(fs::exists(file));
  const auto started = runner.calls_of(FakeProcessRunner::Kind::start_detached);
  ASSERT_EQ(started.size(), 1u);
  // Only the file name is compared, since the started path need not be the downloaded one. The
  // bytes compared at the end show that it is the same program.
  EXPECT_EQ(started[0].program.filename(), file.filename());
  EXPECT_EQ(started[0].args, kSwitches);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(exits, std::vector<int>{0});
  ASSERT_EQ(started_bytes.size(), 1u);
  EXPECT_TRUE(started_bytes[0] == base::read_file(file)) << "another file was started";
}

// Before: the path was started again after the check, so a file put there during the wait ran.
TEST_F(InstallerTest, AFileSwappedInAfterTheCheckIsNotWhatStarts) {
  const fs::path file = downloaded("good.exe");
  const std::string good = base::read_file(file);
  const fs::path stranger = work / "stranger.exe";
  fs::copy_file(dir_->path() / "sources" / "unsigned.exe", stranger);
  // The rename stays within one folder and replaces the checked file in a single step, under the
  // same path.
  EXPECT_EQ(install(file, kPublisher, [&] { fs::rename(stranger, file); }), "started");
  ASSERT_EQ(started_bytes.size(), 1u);
  // Compared, not printed: they are whole programs.
  EXPECT_TRUE(started_bytes[0] == good) << "another file was started";
  // Confirms that the swap took place; without it the test could pass with the good file still
  // there.
  EXPECT_FALSE(base::read_file(file) == good);
}

// The signer's subject is read as the certificate's structure (before: from the tool's one-line
// text, where an organisation "/CN=Oblenta Software S.L." read as the common name).
TEST_F(InstallerTest, TheSignersCommonNameIsReadFromTheCertificate) {
  struct Case {
    const char* name;
    std::string publisher;
    std::string want;
  } cases[] = {
      {"smuggled-name.exe", kPublisher, "El instalador no está firmado por Oblenta Software S.L."},
      {"two-names.exe", kPublisher, "El instalador no está firmado por Oblenta Software S.L."},
      {"longer-name.exe", kPublisher, "El instalador no está firmado por Oblenta Software S.L."},
      {"more-attributes.exe", kPublisher, "started"},
      {"utf8-name.exe",
       "Espa\xC3\xB1"
       "a Software S.L.",
       "started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install(downloaded(c.name), c.publisher), c.want);
  }
  // The runner is shared by the whole loop, so the total of 2 matches the two cases that expect
  // "started" and shows that the three refused ones started nothing.
  EXPECT_EQ(runner.calls_of(FakeProcessRunner::Kind::start_detached).size(), 2u);
}

TEST_F(InstallerTest, BadInstallersAreDeletedAndNeverStarted) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"unsigned.exe", "El instalador no está firmado."},
      {"tampered.exe", "La firma del instalador no es válida."},
      {"other-ca.exe", "La firma del instalador no es válida."},
      {"other-publisher.exe", "El instalador no está firmado por Oblenta Software S.L."},
  };
  // A missing signature has its own message, while a changed byte and an unknown CA share one. In
  // the last case the signature itself is valid and only the name is wrong.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = downloaded(c.name);
    EXPECT_EQ(install(file), c.want);
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_TRUE(runner.calls_of(FakeProcessRunner::Kind::start_detached).empty());
  EXPECT_EQ(pauses, 0);
  EXPECT_TRUE(exits.empty());
}

TEST(LaunchInstaller, AStartFailureReachesTheCallerAndTheProgramGoesOn) {
  FakeProcessRunner runner;
  runner.push_start_error(FakeProcessRunner::not_found("OblentaSetup.exe"));
  int pauses = 0;
  std::vector<int> exits;
  EXPECT_THROW(launch_installer_and_exit(
                   runner, std::make_unique<fakes::FakeVerifiedFile>("/tmp/x/OblentaSetup.exe"),
                   [&] { ++pauses; }, [&](int status) { exits.push_back(status); }),
               std::exception);
  // The attempt is recorded although it fails. What must not follow are the pause and the exit, or
  // the program would close with no installer running.
  EXPECT_EQ(runner.calls_of(FakeProcessRunner::Kind::start_detached).size(), 1u);
  EXPECT_EQ(pauses, 0);
  EXPECT_TRUE(exits.empty());
}

TEST(LaunchInstaller, ThePauseComesBetweenTheStartAndTheExit) {
  FakeProcessRunner runner;
  std::vector<std::string> order;
  launch_installer_and_exit(
      runner, std::make_unique<fakes::FakeVerifiedFile>("/tmp/x/OblentaSetup.exe"),
      [&] {
        order.push_back(
            "pause after " +
            std::to_string(runner.calls_of(FakeProcessRunner::Kind::start_detached).size()) +
            " start");
        // The pause fails on purpose: once the installer has started, the exit must still come,
        // with status 0.
        throw std::runtime_error("interrupted");
      },
      [&](int status) { order.push_back("exit " + std::to_string(status)); });
  EXPECT_EQ(order, (std::vector<std::string>{"pause after 1 start", "exit 0"}));
  // The installer must go through start_detached, not start.
  EXPECT_TRUE(runner.calls_of(FakeProcessRunner::Kind::start).empty());
}

TEST(VerifyInstaller, AFailingCheckDeletesTheFileAndRethrows) {
  TempDir dir;
  const fs::path file = dir / "OblentaSetup.exe";
  test_support::put_file(file, "MZ");
  fakes::FakeSignatureChecker checker;
  checker.fail_with("La firma del instalador no es válida.");
  try {
    verify_installer(checker, file, kPublisher);
    // Reached only if no exception came, in which case the test must not pass quietly.
    ADD_FAILURE() << "passed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "La firma del instalador no es válida.");
  }
  EXPECT_FALSE(fs::exists(file));
  // Stops the test here if no call was recorded, since the next line reads the first one.
  ASSERT_EQ(checker.calls().size(), 1u);
  EXPECT_EQ(checker.calls()[0].publisher, kPublisher);
}

}  // namespace
}  // namespace oblenta::updater
