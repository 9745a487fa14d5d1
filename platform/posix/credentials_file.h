#pragma once
#include <filesystem>
#include <memory>

#include "platform/credentials.h"

namespace oblenta::platform::posix {

// The token in a file that only its owner may read (mode 0600); a file that others may read
// is refused, as is one behind a symbolic link.
std::unique_ptr<CredentialStore> make_file_credential_store(const std::filesystem::path& token_file);

}  // namespace oblenta::platform::posix
