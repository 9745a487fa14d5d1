#pragma once
#include <optional>
#include <string>

namespace oblenta::platform {

// Where the service access token is kept: the Windows Credential Manager (a generic credential
// under a fixed target name), or a file only its owner may read in the POSIX development build.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The current token; nullopt when none is held. Looked up afresh on every call.
  virtual std::optional<std::string> read_token() = 0;
  // Stores (replaces) the token. Throws std::system_error.
  virtual void store_token(const std::string& token) = 0;
};

}  // namespace oblenta::platform
