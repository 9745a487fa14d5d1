// The store query against real processes: small "powershell" scripts first on PATH.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/file.h"
#include "oblenta/inventory/store.h"
#include "platform/posix/environment_posix.h"
#include "platform/posix/process_posix.h"
#include "tests/base/test_files.h"

namespace oblenta::inventory {
namespace {

using test_support::TempDir;

const std::string kFixtures = OBLENTA_SOURCE_DIR "/tests/inventory/fixtures/";

// Runs the query with the real process runner and environment, and swaps PATH around each test.
// PATH belongs to the whole process, so tests built on this fixture must not overlap within one
// process.
class StoreOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("PATH");
    // Copied at once, because setenv may invalidate the pointer from getenv. An unset PATH is kept
    // apart from an empty one, so TearDown can unset it again.
    old_path_ = old ? std::optional<std::string>(old) : std::nullopt;
    // The test's own directory comes first so that its script is the one found. The system
    // directories stay because the scripts call tools such as cat, head and sleep.
    use_path(bin.path().string() + ":/usr/bin:/bin");
  }
  void TearDown() override {
    if (old_path_) {
      ::setenv("PATH", old_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

  static void use_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

  // The "powershell" that the query will find: an sh script with this body.
  void powershell(const std::string& body) {
    const auto p = bin / "powershell";
    test_support::put_file(p, "#!/bin/sh\n" + body);
    // Without the execute bit the script could not be started as a program.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }

  // A powershell that prints these bytes and exits with this code.
  void powershell_printing(const std::string& bytes, int exit_code = 0) {
    // The bytes travel through a file and cat, so no shell quoting or printf escape can alter
    // them.
    test_support::put_file(work / "out.bin", bytes);
    powershell("cat '" + (work / "out.bin").string() + "'\nexit " + std::to_string(exit_code) +
               "\n");
  }

  std::vector<Record> query() { return get_certificates_from_store(*runner, *env); }

  TempDir bin;
  TempDir work;
  std::unique_ptr<platform::ProcessRunner> runner = platform::posix::make_posix_process_runner();
  std::unique_ptr<platform::Environment> env = platform::posix::make_posix_environment();

 private:
  std::optional<std::string> old_path_;
};

TEST_F(StoreOnPath, ReadsWhatPowerShellPrints) {
  powershell_printing(base::read_file(kFixtures + "store_many.json"));
  const auto records = query();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["display_name"], "JOSÉ MUÑOZ PEÑA");
  EXPECT_EQ(records[1]["tipo"], "Representacion");
  // No fixed time is passed in, so the one status checked is the expired one, which later days
  // cannot undo.
  EXPECT_EQ(records[2]["status"], "expirado");
}

TEST_F(StoreOnPath, PassesExactlyTheThreeArguments) {
  const auto record = work / "argv";
  // The quoted "$@" keeps every argument whole, and the zero byte after each marks its end, since
  // an argument cannot contain one. The script prints nothing to standard output, which reads as
  // an empty store.
  powershell("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() + "'\n");
  EXPECT_TRUE(query().empty());
  // The leading std::string matters: adding '\0' to a bare literal would be pointer arithmetic.
  const std::string expected =
      std::string("-NoProfile") + '\0' + "-Command" + '\0' + STORE_QUERY_SCRIPT + '\0';
  EXPECT_EQ(base::read_file(record), expected);
}

TEST_F(StoreOnPath, KeepsNamesByteForByteAndRepairsBrokenBytes) {
  const std::string name = R"(CN=[exec rm -rf ~] $(id) ${HOME} {x} \"q\" \\ `w` ; | & ñ)";
  powershell_printing("\r\n\r\n[\r\n    {\"Subject\":  \"" + name +
                      "\"},\r\n    {\"Subject\":  \"CN=MU\xD1OZ\"}\r\n]\r\n\r\n");
  const auto records = query();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["Subject"], R"(CN=[exec rm -rf ~] $(id) ${HOME} {x} "q" \ `w` ; | & ñ)");
  EXPECT_EQ(records[1]["Subject"], "CN=MU\uFFFDOZ");
}

TEST_F(StoreOnPath, AFailedRunReportsItsErrorText) {
  // Standard output is ignored once the exit code is not zero, and the error text loses the blanks
  // at both ends.
  powershell("echo 'no JSON here'\necho '  Acceso denegado al almacén  ' >&2\nexit 1\n");
  try {
    query();
    FAIL() << "no error";
  } catch (const StoreQueryError& e) {
    EXPECT_STREQ(e.what(), "PowerShell error: Acceso denegado al almacén");
  }
  powershell("exit 2\n");
  // EXPECT_THROW looks only at the type, so the inner handler checks the text and throws the
  // exception on. With nothing on standard error the prefix stands alone, its trailing blank
  // included.
  EXPECT_THROW(
      {
        try {
          query();
        } catch (const StoreQueryError& e) {
          EXPECT_STREQ(e.what(), "PowerShell error: ");
          throw;
        }
      },
      StoreQueryError);
}

TEST_F(StoreOnPath, MegabytesOnStandardErrorDoNotStallIt) {
  test_support::put_file(work / "one.json", base::read_file(kFixtures + "store_one.json"));
  // Writes 16 MiB to standard error before the JSON and 1 MiB after it, far more than a pipe
  // holds. A runner that drained standard output first would wait for a script that is itself
  // stuck writing.
  powershell("head -c 16777216 /dev/zero | tr '\\0' w >&2\ncat '" + (work / "one.json").string() +
             "'\nhead -c 1048576 /dev/zero | tr '\\0' w >&2\n");
  const auto records = query();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["dni"], "00000000T");
}

TEST_F(StoreOnPath, AHangingPowerShellIsEndedWithWhatItStartedAtTheTimeLimit) {
  // PowerShell starts a child of its own that holds the output open, and neither ever ends.
  const auto pid_file = work / "child.pid";
  // The script leaves half a JSON text behind and has to store the child's pid before the limit
  // strikes, since the test reads that file afterwards.
  powershell("sleep 30 &\necho $! > '" + pid_file.string() + "'\nprintf '[{'\nwait\n");
  const auto started = std::chrono::steady_clock::now();
  try {
    get_certificates_from_store(*runner, *env, read_clock(), std::chrono::milliseconds(400));
    ADD_FAILURE() << "no error";
  } catch (const StoreQueryError& e) {
    EXPECT_EQ(std::string(e.what()), store_timeout_text(std::chrono::milliseconds(400)));
  }
  // Well under the child's 30 seconds of sleep, so returning in time means the query did not
  // simply wait for it to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const pid_t child = std::stoi(base::read_file(pid_file));
  // Killed, and reaped by whoever adopted it: gone within moments.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Signal 0 delivers nothing and only asks whether the process exists. A killed process that
  // nobody has reaped still counts as existing, hence the polling.
  while (::kill(child, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(::kill(child, 0), 0) << "the child of the hanging PowerShell still runs";
}

TEST_F(StoreOnPath, ThePowerShellMissingFromThePathIsTheSystemsError) {
  // Only the empty work directory is left on PATH, so the lookup cannot reach any other
  // powershell.
  use_path(work.path().string());
  EXPECT_THROW(query(), std::system_error);
}

TEST_F(StoreOnPath, TheDemoStandInPrintsAClassifiableStore) {
  use_path(std::string(OBLENTA_SOURCE_DIR "/tools/demo:/usr/bin:/bin"));
  const auto records = query();
  ASSERT_EQ(records.size(), 12u);
  std::vector<std::string> statuses;
  std::vector<std::string> tipos;
  for (const auto& r : records) {
    statuses.push_back(r["status"]);
    tipos.push_back(r["tipo"]);
    EXPECT_EQ(r.size(), 18u);
    // Members keep their order, with the store's own first.
    EXPECT_EQ(r.to_json().begin().key(), "Thumbprint");
  }
  const std::vector<std::string> expected_statuses = {
      "valido", "valido", "expirado", "por_expirar", "valido",   "por_expirar",
      "valido", "valido", "valido",   "valido",      "expirado", "expirado"};
  EXPECT_EQ(statuses, expected_statuses);
  EXPECT_EQ(std::count(tipos.begin(), tipos.end(), "Representacion"), 4);
  EXPECT_EQ(records[4]["display_name"], "JOSÉ MUÑOZ PEÑA");
  // The quotes belong to the value: in a distinguished name they protect the comma, which would
  // otherwise begin a new part.
  EXPECT_EQ(records[3]["organization"], "\"CONSTRUCCIONES DEMO, S.L.\"");
  EXPECT_EQ(records[6]["EnhancedKeyUsage"], "");
  EXPECT_EQ(records[7]["HasPrivateKey"], false);
  EXPECT_EQ(records[9]["issuer_short"], "OU=SIN NOMBRE, O=ENTIDAD EMISORA DEMO, C=ES");
}

}  // namespace
}  // namespace oblenta::inventory
