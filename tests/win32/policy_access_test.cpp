#include "platform/win32/policy_access_win32.h"
#include "platform/win32/policy_grant_win32.h"
#include "platform/win32/process_win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "oblenta/autoselect/policy_keys.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/windows_api.h"
#include "tests/win32/test_support.h"

#include <aclapi.h>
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

// Sets the SID's entry in the key's DACL to full access, as the repair of earlier versions did.
void grant_full_access(HKEY root, const std::wstring& subkey, PSID sid) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, READ_CONTROL | WRITE_DAC,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &old_dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
  EXPLICIT_ACCESS_W full{};
  full.grfAccessPermissions = KEY_ALL_ACCESS;
  full.grfAccessMode = GRANT_ACCESS;
  full.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  full.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL dacl = nullptr;
  ASSERT_EQ(::SetEntriesInAclW(1, &full, old_dacl, &dacl), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR sd;
  ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE);
  EXPECT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd), ERROR_SUCCESS);
  ::LocalFree(dacl);
  ::LocalFree(descriptor);
  ::RegCloseKey(key);
}

std::optional<DWORD> dword_of(HKEY root, const std::wstring& subkey, const wchar_t* name) {
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (::RegGetValueW(root, subkey.c_str(), name, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}

// Written under HKEY_USERS\<SID>, read back with RegGetKeySecurity: the rule keys, and their
// missing parents, exist in the user's own hive; the rule keys give the user querying and setting
// values and nothing else, on the key alone; Edge's key gets Startup Boost off from the repair
// and no entry for the user, also where an earlier repair had given full access to all three.
TEST_F(PolicyAccessTest, GrantsOnlyQueryAndSetValuesOnTheRuleKeys) {
  const std::string chrome = base_ + "\\Google\\Chrome\\AutoSelectCertificateForUrls";
  const std::string edge = base_ + "\\Microsoft\\Edge";
  const std::string edge_rules = edge + "\\AutoSelectCertificateForUrls";
  const PolicyGrant grant{{chrome, edge_rules}, edge, "StartupBoostEnabled"};
  for (const bool after_an_old_repair : {false, true}) {
    SCOPED_TRACE(after_an_old_repair ? "after a repair that gave full access" : "first repair");
    if (after_an_old_repair) {
      for (const std::string& k : {chrome, edge_rules, edge}) {
        grant_full_access(HKEY_USERS, under_user(k), psid_);
      }
    }
    grant_policy_keys(sid_, grant);

    for (const std::string& k : {chrome, edge_rules}) {
      SCOPED_TRACE(k);
      const Grant g = grant_of(HKEY_USERS, under_user(k), psid_);
      EXPECT_TRUE(g.found);
      EXPECT_EQ(g.mask, static_cast<ACCESS_MASK>(KEY_QUERY_VALUE | KEY_SET_VALUE));
      EXPECT_EQ(g.flags & (CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE), 0);
      // The same key seen through HKEY_CURRENT_USER.
      HKEY key = nullptr;
      EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(k).c_str(), 0,
                                KEY_QUERY_VALUE | KEY_SET_VALUE, &key),
                ERROR_SUCCESS);
      if (key != nullptr) ::RegCloseKey(key);
    }
    EXPECT_FALSE(grant_of(HKEY_USERS, under_user(edge), psid_).found);
    EXPECT_EQ(dword_of(HKEY_CURRENT_USER, to_wide(edge), L"StartupBoostEnabled"), 0u);
    // A parent created on the way gets nothing of its own.
    EXPECT_FALSE(grant_of(HKEY_USERS, under_user(base_ + "\\Google"), psid_).found);
  }
}

// Before, "WD", "BA", S-1-5-18, another user's SID and "s-1-5-21-0x1-2" were all taken, and made
// key trees at the root of HKEY_USERS.
TEST_F(PolicyAccessTest, OnlyTheCanonicalTextOfAUsersSid) {
  const struct {
    std::string text;
    bool user_sid;
  } cases[] = {
      {sid_, true},
      {"S-1-5-21-1004336348-1177238915-682003330-1001", true},
      {"S-1-12-1-1234-5678-9012-3456", true},
      {"S-1-5-21-1-2-3", false},  // a domain, no account
      {"WD", false},              // SDDL aliases
      {"BA", false},
      {"S-1-1-0", false},         // Everyone
      {"S-1-5-18", false},        // Local System
      {"S-1-5-32-544", false},    // Administrators
      {"s-1-5-21-0x1-2", false},  // lower case, hex
      {"s-1-5-21-1-2-3-1001", false},
      {"S-1-5-21-0x1-2-3-1001", false},
      {"S-1-5-21-01-2-3-1001", false},  // a leading zero
      {"S-1-5-21-1-2-3-1001 ", false},
      {"S-1-5-21-1-2-3-1001\\Software", false},
      {"", false},
      {"S-x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    EXPECT_EQ(is_user_sid_text(c.text), c.user_sid);
  }
}

// The names right below HKEY_USERS.
std::vector<std::wstring> hives() {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    if (::RegEnumKeyExW(HKEY_USERS, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return names;
    }
    names.emplace_back(name, len);
  }
}

// The helper itself, as the program starts it (here not elevated; Wine does not check): any SID
// but a loaded user's is refused with status 3 and nothing appears below HKEY_USERS.
TEST_F(PolicyAccessTest, TheHelperRefusesWhatIsNoLoadedUsersSid) {
  const auto tool = testing::build_path(OBLENTA_TEST_REPAIR_TOOL);
  auto runner = make_process_runner();
  const std::vector<std::string> refused = {
      "WD", "BA", "S-1-5-18", "S-1-5-32-544", "s-1-5-21-0x1-2",
      // another user's, whose hive is not loaded
      "S-1-5-21-1004336348-1177238915-682003330-1001", "S-1-5-21-1-2-3", ""};
  const auto before = hives();
  for (const std::string& sid : refused) {
    SCOPED_TRACE("[" + sid + "]");
    const RunResult r =
        runner->run(tool, {GRANT_POLICY_KEYS_SWITCH, sid}, std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, grant_bad_sid);
    EXPECT_EQ(hives(), before);
  }
  for (const std::vector<std::string>& usage : {std::vector<std::string>{},
                                                {GRANT_POLICY_KEYS_SWITCH},
                                                {"--other", sid_},
                                                {GRANT_POLICY_KEYS_SWITCH, sid_, "extra"}}) {
    const RunResult r = runner->run(tool, usage, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, grant_usage) << usage.size();
  }
  EXPECT_EQ(hives(), before);
}

// The helper run for the current user: the program's own list of keys (the one the rule sync
// writes) gets the grant, and Startup Boost is off.
TEST_F(PolicyAccessTest, TheHelperGrantsOnTheProgramsOwnKeys) {
  auto runner = make_process_runner();
  const RunResult r = runner->run(testing::build_path(OBLENTA_TEST_REPAIR_TOOL),
                                  {GRANT_POLICY_KEYS_SWITCH, sid_}, std::chrono::seconds(60));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, grant_done);
  for (const std::string& k : autoselect::REG_PATHS) {
    SCOPED_TRACE(k);
    EXPECT_EQ(grant_of(HKEY_USERS, under_user(k), psid_).mask,
              static_cast<ACCESS_MASK>(KEY_QUERY_VALUE | KEY_SET_VALUE));
  }
  EXPECT_FALSE(grant_of(HKEY_USERS, under_user(autoselect::EDGE_POLICIES_KEY), psid_).found);
  EXPECT_EQ(dword_of(HKEY_CURRENT_USER, to_wide(autoselect::EDGE_POLICIES_KEY),
                     to_wide(autoselect::STARTUP_BOOST_VALUE).c_str()),
            0u);
}

TEST_F(PolicyAccessTest, ABadSidIsAnError) {
  const PolicyGrant grant{{base_ + "\\K"}, base_ + "\\B", "V"};
  for (const char* sid : {"S-x", "BA", "S-1-5-21-1004336348-1177238915-682003330-1001"}) {
    SCOPED_TRACE(sid);
    EXPECT_THROW(grant_policy_keys(sid, grant), std::system_error);
  }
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
