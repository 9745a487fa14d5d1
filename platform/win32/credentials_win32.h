#pragma once
#include <memory>
#include <string>

#include "platform/credentials.h"

namespace oblenta::platform::win32 {

// The token as a generic credential of the Windows Credential Manager under target. The secret
// is kept as UTF-16 text, as cmdkey and the Credential Manager window store a password, so
// support staff may also set it with `cmdkey /generic:<target> /user:oblenta /pass`.
std::unique_ptr<CredentialStore> make_credential_store(const std::string& target);

// Removes the credential; false when there was none. Throws std::system_error otherwise.
bool delete_credential(const std::string& target);

}  // namespace oblenta::platform::win32
