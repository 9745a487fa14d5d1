#pragma once
// The elevated half of the permission repair, built into its own small program
// (oblenta-repair.exe) that loads nothing but system libraries.
#include <string>
#include <vector>

namespace oblenta::platform::win32 {

// The switch that starts the elevated half, followed by the user's SID.
inline constexpr const char* GRANT_POLICY_KEYS_SWITCH = "--grant-policy-keys";

// The helper's file name, beside the program.
inline constexpr const wchar_t* REPAIR_PROGRAM = L"oblenta-repair.exe";

// What the repair does in one user's hive.
struct PolicyGrant {
  std::vector<std::string> rule_keys;  // the user may query and set values here, nothing more
  std::string boost_key;               // gets boost_value = 0 from the repair; the user no right
  std::string boost_value;
};

// Exit statuses of the elevated half.
enum GrantStatus : int { grant_done = 0, grant_failed = 1, grant_usage = 2, grant_bad_sid = 3 };

// Whether text is the canonical text of a user account's SID: a local or domain account
// (S-1-5-21-a-b-c-rid) or a cloud account (S-1-12-1-a-b-c-d), written exactly as the system
// writes it (no alias such as "BA", no lower case, no hex, no leading zero).
bool is_user_sid_text(const std::string& text);

// Within HKEY_USERS\<sid>, which must be a loaded hive (nothing is created at the root of
// HKEY_USERS): creates each rule key and sets in its DACL the one ACE for sid to
// KEY_QUERY_VALUE | KEY_SET_VALUE on that key alone; sets boost_value to the REG_DWORD 0 under
// boost_key and takes from that key any ACE of sid's own (an earlier repair gave full access
// there). Throws std::system_error; ERROR_INVALID_SID when sid is not a user's SID text,
// ERROR_FILE_NOT_FOUND when its hive is not loaded.
void grant_policy_keys(const std::string& sid, const PolicyGrant& grant);

// The helper's whole run: "--grant-policy-keys <SID>" does the grant; the exit status.
int run_grant_task(int argc, char** argv, const PolicyGrant& grant);

// From here on, every library this process loads comes from the system folder, never from the
// program's own (user-writable) folder.
void load_only_system_libraries();

}  // namespace oblenta::platform::win32
