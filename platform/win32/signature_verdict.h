#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace oblenta::platform::win32 {

// What the trust check found out about one file.
struct TrustOutcome {
  std::int32_t status = 0;   // WinVerifyTrust's result (an HRESULT)
  bool chain_sound = false;  // ends in a trusted root; nothing revoked or badly signed
  std::string signer_cn;     // the signer certificate's subject common name, UTF-8
};

// The message for the user when the file must not be started; nullopt when it may.
std::optional<std::string> signature_refusal(const TrustOutcome& outcome,
                                             const std::string& publisher);

}  // namespace oblenta::platform::win32
