#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/policy_access.h"

namespace oblenta::platform::win32 {

// The switch that starts the elevated half, followed by the user's SID.
inline constexpr const char* GRANT_POLICY_KEYS_SWITCH = "--grant-policy-keys";

// The policy keys the program writes, below a user's hive.
const std::vector<std::string>& policy_keys();

// The string SID of the user this process runs as ("S-1-5-21-...").
std::string current_user_sid();

// Creates each subkey under HKEY_USERS\<sid> and adds to its DACL an ACE that gives that SID
// KEY_ALL_ACCESS on the key itself (no inheritance). Throws std::system_error.
void grant_user_keys(const std::string& sid, const std::vector<std::string>& subkeys);

// Starts program with args through ShellExecuteExW with the verb "runas", hidden, and waits up
// to limit for its exit status. Throws std::runtime_error (Spanish) when the user declines,
// the start fails or the limit passes.
int start_elevated_and_wait(const std::filesystem::path& program,
                            const std::vector<std::string>& args, std::chrono::milliseconds limit);

std::unique_ptr<PolicyAccess> make_policy_access();

}  // namespace oblenta::platform::win32
