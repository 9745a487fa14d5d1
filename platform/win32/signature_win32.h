#pragma once
#include <memory>

#include "platform/signature.h"

namespace oblenta::platform::win32 {

// Authenticode through WinVerifyTrust against the system's trusted roots, revocation checked
// over the whole chain, then the signer's subject common name compared with the publisher.
std::unique_ptr<SignatureChecker> make_signature_checker();

}  // namespace oblenta::platform::win32
