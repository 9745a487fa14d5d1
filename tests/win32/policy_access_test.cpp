/*
 * Exercises the policy access functions against the real registry and a real elevated start. Each
 * test has its own key path below HKEY_CURRENT_USER, named in SetUp and deleted with its subtree
 * in TearDown. What grant_user_keys writes through HKEY_USERS is judged by grant_of, which reads
 * the access list back from the system. The other tests cover the policy key list, the telling
 * apart of errors, the command-line switch and the passing of arguments.
 */
#include "platform/win32/policy_access_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/windows_api.h"
#include "tests/win32/test_support.h"

#include <sddl.h>

namespace oblenta::platform::win32 {
namespace {

using testing::ScratchDir;

// What the key's DACL, read back with RegGetKeySecurity, gives the SID, and with which flags.
struct Grant {
  bool found = false;
  ACCESS_MASK mask = 0;
  BYTE flags = 0;
};

Grant grant_of(HKEY root, const std::wstring& subkey, PSID sid) {
  HKEY key = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(root, subkey.c_str(), 0, READ_CONTROL, &key), ERROR_SUCCESS);
  // Asked with no buffer, RegGetKeySecurity fails but sets size to the bytes needed; the second
  // call then fills a buffer of that length.
  DWORD size = 0;
  ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<BYTE> sd(size);
  EXPECT_EQ(::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, sd.data(), &size), ERROR_SUCCESS);
  ::RegCloseKey(key);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(::GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
  Grant g;
  // A missing or null DACL names no SID, so it counts as no grant, although Windows lets everyone
  // in through a null one.
  if (!present || dacl == nullptr) return g;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is only the first DWORD of the SID, which lies inside the entry itself; its address
    // therefore serves as the PSID.
    if (::EqualSid(&allowed->SidStart, sid)) {
      g.found = true;
      // Rights add up over several entries for the SID, while flags keeps those of the last one:
      // entries for KEY_READ and KEY_WRITE give a mask of both.
      g.mask |= allowed->Mask;
      g.flags = header->AceFlags;
    }
  }
  return g;
}

class PolicyAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sid_ = current_user_sid();
    // The SID is allocated by the system and has to be released with LocalFree, as TearDown does.
    ASSERT_TRUE(::ConvertStringSidToSidW(to_wide(sid_).c_str(), &psid_));
    // The process id and the test name keep parallel runs and tests out of each other's keys, as
    // in 1234-ABadSidIsAnError.
    base_ = "Software\\OblentaTests\\" + std::to_string(::GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(base_).c_str());
    ::LocalFree(psid_);
  }
  // HKEY_USERS\<SID> is the same hive as the user's HKEY_CURRENT_USER, so TearDown's deletion
  // there also removes what was written here.
  std::wstring under_user(const std::string& subkey) { return to_wide(sid_ + "\\" + subkey); }

  std::string sid_;
  PSID psid_ = nullptr;
  std::string base_;
};

TEST_F(PolicyAccessTest, TheCurrentUsersSid) {
  EXPECT_EQ(sid_.rfind("S-1-5-", 0), 0u) << sid_;
}

TEST_F(PolicyAccessTest, TheProgramsPolicyKeys) {
  EXPECT_EQ(policy_keys(), (std::vector<std::string>{
                               "SOFTWARE\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls",
                               "SOFTWARE\\Policies\\Microsoft\\Edge\\AutoSelectCertificateForUrls",
                               "SOFTWARE\\Policies\\Microsoft\\Edge"}));
}

// Written under HKEY_USERS\<SID>, read back with RegGetKeySecurity: the listed keys, and their
// missing parents, exist in the user's own hive; only the listed keys carry the grant.
TEST_F(PolicyAccessTest, GrantsTheUserFullAccessToTheListedKeysOnly) {
  const std::string chrome = base_ + "\\Google\\Chrome\\AutoSelectCertificateForUrls";
  const std::string edge = base_ + "\\Microsoft\\Edge";
  const std::string edge_rules = edge + "\\AutoSelectCertificateForUrls";
  // edge is the parent of edge_rules and comes after it, so it already exists when its own turn
  // comes and must still get the grant.
  grant_user_keys(sid_, {chrome, edge_rules, edge});

  for (const std::string& k : {chrome, edge_rules, edge}) {
    SCOPED_TRACE(k);
    const Grant g = grant_of(HKEY_USERS, under_user(k), psid_);
    EXPECT_TRUE(g.found);
    // Masking first lets further bits be present, but every bit of KEY_ALL_ACCESS has to be there.
    EXPECT_EQ(g.mask & KEY_ALL_ACCESS, static_cast<ACCESS_MASK>(KEY_ALL_ACCESS));
    // With neither inherit flag, the grant stays on the key and does not spread to subkeys made
    // later.
    EXPECT_EQ(g.flags & (CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE), 0);
    // The same key seen through HKEY_CURRENT_USER.
    HKEY key = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(k).c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    if (key != nullptr) ::RegCloseKey(key);
  }
  // A parent created on the way gets nothing of its own.
  EXPECT_FALSE(grant_of(HKEY_USERS, under_user(base_ + "\\Google"), psid_).found);
  // Granting again adds nothing new.
  grant_user_keys(sid_, {chrome});
  EXPECT_TRUE(grant_of(HKEY_USERS, under_user(chrome), psid_).found);
}

TEST_F(PolicyAccessTest, ABadSidIsAnError) {
  EXPECT_THROW(grant_user_keys("S-x", {base_ + "\\K"}), std::system_error);
}

TEST_F(PolicyAccessTest, AccessDeniedIsTellable) {
  // Both errors share one category, so the answer has to depend on the code's value.
  EXPECT_TRUE(is_access_denied(std::system_error(ERROR_ACCESS_DENIED, win32_category(), "k")));
  EXPECT_FALSE(is_access_denied(std::system_error(ERROR_FILE_NOT_FOUND, win32_category(), "k")));
  // The portable name of the same condition counts too (the in-memory registry of the window's
  // tests throws it).
  EXPECT_TRUE(
      is_access_denied(std::system_error(std::make_error_code(std::errc::permission_denied), "k")));
  EXPECT_FALSE(is_access_denied(std::system_error(std::make_error_code(std::errc::io_error), "k")));
}

TEST_F(PolicyAccessTest, OnlyTheSwitchStartsTheElevatedTask) {
  char prog[] = "oblenta.exe";
  char other[] = "--something";
  char sw[] = "--grant-policy-keys";
  char* none[] = {prog};
  char* unrelated[] = {prog, other};
  char* no_sid[] = {prog, sw};
  // nullopt means that this is no elevated start and the program goes on as usual; a number is the
  // status of a task that was asked for, here one lacking its SID.
  EXPECT_EQ(run_elevated_task(1, none), std::nullopt);
  EXPECT_EQ(run_elevated_task(2, unrelated), std::nullopt);
  EXPECT_EQ(run_elevated_task(2, no_sid), 2);
}

// The elevated start's command line and exit status, through ShellExecuteExW "runas" (Wine
// runs it without a prompt: there is no UAC).
TEST_F(PolicyAccessTest, TheElevatedStartPassesItsArgumentsAndWaits) {
  if (!testing::running_under_wine()) GTEST_SKIP() << "on Windows, runas waits for a UAC answer";
  ScratchDir dir;
  const auto out = dir.path() / "argv.bin";
  const std::vector<std::string> args = {
      "argv-to",     out.string(),   GRANT_POLICY_KEYS_SWITCH, "S-1-5-21-1-2-3-1001",
      "con espacio", "comillas\"y\\"};
  const int status = start_elevated_and_wait(testing::build_path(OBLENTA_TEST_CHILD), args,
                                             std::chrono::seconds(60));
  EXPECT_EQ(status, 7);
  std::ifstream in(out, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length is given because the text holds NULs, at which a plain literal would end: 19+1 for
  // the switch, 19+1 for the SID, 11+1 and 11+1 for the last two arguments make 64.
  EXPECT_EQ(got, std::string("--grant-policy-keys\0S-1-5-21-1-2-3-1001\0con espacio\0"
                             "comillas\"y\\\0",
                             64));
}

TEST_F(PolicyAccessTest, AProgramThatCannotStartIsAMessage) {
  ScratchDir dir;
  try {
    start_elevated_and_wait(dir.path() / "missing.exe", {}, std::chrono::seconds(5));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // Only the beginning is compared, so the message may go on with details.
    EXPECT_EQ(std::string(e.what()).rfind("No se pudo iniciar la reparación", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace oblenta::platform::win32
