#pragma once
#include <optional>
#include <string>
#include <system_error>

namespace oblenta::platform {

// Windows lets only administrators write HKCU\Software\Policies by default, so the browser
// policy keys may refuse the program. The repair makes them the user's own, once.
class PolicyAccess {
 public:
  virtual ~PolicyAccess() = default;
  // Starts this program elevated to create the three policy keys (Chrome's and Edge's
  // AutoSelectCertificateForUrls, and Edge's key) under the current user's hive and grant that
  // user full access to those keys only; waits for it. Throws std::runtime_error with a message
  // for the user when the elevation is declined or the repair fails.
  virtual void repair() = 0;
};

// Whether a registry failure is the system's "access denied".
bool is_access_denied(const std::system_error& e);

// The elevated half of the repair: when argv asks for it, does it and returns the exit status
// (0 done); otherwise nullopt and the program starts as usual.
std::optional<int> run_elevated_task(int argc, char** argv);

}  // namespace oblenta::platform
