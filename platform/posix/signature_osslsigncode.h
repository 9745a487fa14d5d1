#pragma once
#include <filesystem>
#include <memory>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/signature.h"

namespace oblenta::platform::posix {

// Stand-in of the Authenticode check: `osslsigncode verify` against ca_bundle, then the
// signer's subject common name compared with the publisher.
std::unique_ptr<SignatureChecker> make_osslsigncode_checker(ProcessRunner& processes,
                                                            const Environment& env,
                                                            const std::filesystem::path& ca_bundle);

}  // namespace oblenta::platform::posix
