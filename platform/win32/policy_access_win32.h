#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/policy_access.h"

namespace oblenta::platform::win32 {

// The string SID of the user this process runs as ("S-1-5-21-...").
std::string current_user_sid();

// Starts program with args through ShellExecuteExW with the verb "runas", hidden, and waits up
// to limit for its exit status. Throws std::runtime_error (Spanish) when the user declines,
// the start fails or the limit passes.
int start_elevated_and_wait(const std::filesystem::path& program,
                            const std::vector<std::string>& args, std::chrono::milliseconds limit);

// The repair: starts REPAIR_PROGRAM from the running program's folder elevated with
// GRANT_POLICY_KEYS_SWITCH and the current user's SID.
std::unique_ptr<PolicyAccess> make_policy_access();

}  // namespace oblenta::platform::win32
