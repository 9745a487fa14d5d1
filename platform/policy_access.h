#pragma once
#include <string>
#include <system_error>

namespace oblenta::platform {

// Windows lets only administrators write HKCU\Software\Policies by default, so the browser
// policy keys may refuse the program. The repair makes them the user's own, once.
class PolicyAccess {
 public:
  virtual ~PolicyAccess() = default;
  // Starts the repair's small helper elevated: it creates Chrome's and Edge's
  // AutoSelectCertificateForUrls keys under the current user's hive and lets that user query and
  // set their values (nothing more), and writes Edge's StartupBoostEnabled = 0 itself; waits for
  // it. Throws std::runtime_error with a message for the user when the elevation is declined or
  // the repair fails.
  virtual void repair() = 0;
};

// Whether a registry failure is the system's "access denied".
bool is_access_denied(const std::system_error& e);

}  // namespace oblenta::platform
