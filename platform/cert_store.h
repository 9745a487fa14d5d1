#pragma once
#include <optional>
#include <string>
#include <vector>

namespace oblenta::platform {

// One certificate of the current user's personal store, with the ten values the store query
// prints for it, in the same text forms (see oblenta/inventory/store.h).
struct StoreCertificate {
  std::string thumbprint;     // SHA-1 of the encoding, upper-case hexadecimal
  std::string subject;        // X.500 form, most specific attribute first
  std::string issuer;         // the same form
  std::string friendly_name;  // empty when there is none
  std::string not_before;     // local time, round-trip "o" form
  std::string not_after;
  bool has_private_key = false;    // key provider information is attached
  std::string serial_number;       // upper-case hexadecimal, most significant byte first
  std::string enhanced_key_usage;  // the usages' names, in order, joined with ", "
  std::optional<std::string> signature_algorithm;  // the algorithm's name; none when unknown
};

// Reads the personal store directly, without PowerShell.
class CertificateStore {
 public:
  virtual ~CertificateStore() = default;
  // Every certificate in the store's enumeration order. Throws std::system_error when the store
  // cannot be opened or read.
  virtual std::vector<StoreCertificate> personal_certificates() = 0;
};

}  // namespace oblenta::platform
