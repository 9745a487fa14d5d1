#pragma once
#include <filesystem>
#include <memory>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/signature.h"

namespace oblenta::platform::posix {

// Stand-in of the Authenticode check, on a private copy of the file that is then the one to
// start: `osslsigncode verify` against ca_bundle, then the common name of the signer
// certificate's subject, read from the signature itself, compared with the publisher.
std::unique_ptr<SignatureChecker> make_osslsigncode_checker(ProcessRunner& processes,
                                                            const Environment& env,
                                                            const std::filesystem::path& ca_bundle);

}  // namespace oblenta::platform::posix
