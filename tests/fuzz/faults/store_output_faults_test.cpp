// A PowerShell stand-in that floods its output, or prints ill-formed UTF-8 everywhere, run
// through the real process runner: the store query reads it all and answers as it should.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "oblenta/inventory/store.h"
#include "platform/posix/process_posix.h"
#include "tests/base/test_files.h"
#include "tests/fakes/fake_environment.h"

namespace oblenta {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr const char* kFiftyMiB = "52428800";
const std::string kReplacement = "\xEF\xBF\xBD";

// A stand-in at dir/powershell running the given shell body.
fs::path stand_in(const TempDir& dir, const std::string& body) {
  const fs::path p = dir / "powershell";
  test_support::put_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

struct Query {
  std::vector<inventory::Record> records;
  std::string error;  // what() of a failure, "" on success
};

Query run_stand_in(const std::string& body) {
  TempDir dir;
  fakes::FakeEnvironment env;
  env.tools["powershell"] = stand_in(dir, body);
  auto runner = platform::posix::make_posix_process_runner();
  Query q;
  try {
    q.records = inventory::get_certificates_from_store(*runner, env);
  } catch (const std::exception& e) {
    q.error = e.what();
    if (q.error.empty()) q.error = "(empty)";
  }
  return q;
}

// n bytes of the character c on standard output (or error with >&2).
std::string flood(char c, const char* n = kFiftyMiB) {
  return std::string("head -c ") + n + " /dev/zero | tr '\\0' '" + c + "'";
}

TEST(StoreOutputFaults, FiftyMegabytesOfBlanksAroundAnEmptyListIsAnEmptyStore) {
  const Query q = run_stand_in(flood(' ') + "; printf '[]'; " + flood('\n'));
  EXPECT_EQ(q.error, "");
  EXPECT_TRUE(q.records.empty());
}

TEST(StoreOutputFaults, AFiftyMegabyteNameArrivesWhole) {
  const Query q = run_stand_in("printf '{\"Subject\": \"CN=ANA - 1X\", \"FriendlyName\": \"'; " +
                               flood('a') + "; printf '\"}'");
  ASSERT_EQ(q.error, "");
  ASSERT_EQ(q.records.size(), 1u);
  EXPECT_EQ(text_of(q.records[0], "FriendlyName").size(), 52428800u);
  EXPECT_EQ(text_of(q.records[0], "dni"), "1X");
}

TEST(StoreOutputFaults, BothStreamsFloodingAtOnceNeitherStallsNorCounts) {
  // Standard error is ignored after a clean exit, however much of it there is.
  const Query q = run_stand_in("(" + flood('e') + ") >&2 & " + flood(' ') +
                               "; wait; printf '{\"Subject\": \"CN=B\"}'");
  ASSERT_EQ(q.error, "");
  ASSERT_EQ(q.records.size(), 1u);
  EXPECT_EQ(text_of(q.records[0], "display_name"), "B");
}

TEST(StoreOutputFaults, AFailedExitWithFiftyMegabytesOfErrorText) {
  const Query q = run_stand_in("printf '\\n  '; (" + flood('e') + ") >&2; printf '[]'; exit 3");
  ASSERT_EQ(q.error.size(), std::string("PowerShell error: ").size() + 52428800u);
  EXPECT_EQ(q.error.rfind("PowerShell error: eeee", 0), 0u);
}

TEST(StoreOutputFaults, FiftyMegabytesOfNonJsonIsTheReadersError) {
  const Query q = run_stand_in(flood('x'));
  EXPECT_NE(q.error, "");
  EXPECT_TRUE(q.records.empty());
}

TEST(StoreOutputFaults, IllFormedUtf8EverywhereBecomesReplacementCharacters) {
  // Bad bytes inside every value, inside a member name, around the JSON and on standard error.
  const Query q = run_stand_in(
      "printf '\\377\\376 [{\"Subject\": \"CN=MU\\303\\221OZ \\377 - 1\\300X, G=A\\355\\240\\200, "
      "SN=B\\364\\220\\200\\200\", \"Issuer\": \"CN=AC \\200\", \"Sub\\377ject\": \"x\", "
      "\"NotAfter\": \"2030-01-01\\377\"}]'; printf '\\377 aviso' >&2");
  // Leading bytes that are not white space make the text unreadable as JSON: the reader's error.
  EXPECT_NE(q.error, "");

  const Query ok = run_stand_in(
      "printf '[{\"Subject\": \"CN=MU\\303\\221OZ \\377 - 1\\300X, G=A\\355\\240\\200, "
      "SN=B\\364\\220\\200\\200\", \"Issuer\": \"CN=AC \\200\", \"Sub\\377ject\": \"x\", "
      "\"NotAfter\": \"2030-01-01\\377\"}]'; printf '\\377 aviso' >&2");
  ASSERT_EQ(ok.error, "");
  ASSERT_EQ(ok.records.size(), 1u);
  const inventory::Record& r = ok.records[0];
  EXPECT_EQ(text_of(r, "subject_cn"), "MU\xC3\x91OZ " + kReplacement + " - 1" + kReplacement + "X");
  EXPECT_EQ(text_of(r, "dni"), "1" + kReplacement + "X");
  EXPECT_EQ(text_of(r, "display_name"), "A" + kReplacement + kReplacement + kReplacement + " B" +
                                            kReplacement + kReplacement + kReplacement +
                                            kReplacement);
  EXPECT_EQ(text_of(r, "issuer_cn"), "AC " + kReplacement);
  // Subject, Issuer, NotAfter and the eight added: a mangled name is none the record keeps.
  EXPECT_EQ(r.size(), 3u + inventory::kAddedMembers);
  EXPECT_EQ(text_of(r, "status"), "valido");  // unreadable date
  EXPECT_EQ(base::repair_utf8(r.to_json().dump()), r.to_json().dump());
}

TEST(StoreOutputFaults, IllFormedErrorTextOfAFailedExitIsRepaired) {
  const Query q = run_stand_in("printf ' \\377fallo\\300 ' >&2; exit 1");
  EXPECT_EQ(q.error, "PowerShell error: " + kReplacement + "fallo" + kReplacement);
}

}  // namespace
}  // namespace oblenta
