/*
 * Maps the outcome of a trust check to a Spanish refusal text, or to nullopt when the file may
 * run. The tests go from no signature, through a failed one, to a wrong signer.
 */
#include "platform/win32/signature_verdict.h"

#include "platform/signature.h"
#include "platform/win32/windows_api.h"

#include <wintrust.h>

namespace oblenta::platform::win32 {

std::optional<std::string> signature_refusal(const TrustOutcome& outcome,
                                             const std::string& publisher) {
  const auto status = static_cast<LONG>(outcome.status);
  if (status == TRUST_E_NOSIGNATURE || status == TRUST_E_SUBJECT_FORM_UNKNOWN ||
      status == TRUST_E_PROVIDER_UNKNOWN) {
    return "El instalador no está firmado.";
  }
  // A successful status is not enough alone: the chain flag must hold too.
  if (status != ERROR_SUCCESS || !outcome.chain_sound) {
    return "La firma del instalador no es válida.";
  }
  // The exact name: a look-alike publisher must not pass.
  if (publisher.empty() || outcome.signer_cn != publisher) {
    return other_signer_refusal(publisher);
  }
  return std::nullopt;
}

}  // namespace oblenta::platform::win32
