#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace oblenta::platform {

// Why a PKCS#12 file was not imported, where the user can do something about it. Nothing was
// added to the store in any of these cases.
enum class ImportFailure {
  not_pkcs12,        // the bytes are no PKCS#12 file (.pfx/.p12)
  wrong_password,    // the password does not open it
  no_private_key,    // it holds certificates but no private key for any of them
  already_in_store,  // its certificate is already in the personal store
};

class ImportError : public std::runtime_error {
 public:
  explicit ImportError(ImportFailure failure)
      : std::runtime_error("import failure"), failure_(failure) {}
  ImportFailure failure() const { return failure_; }

 private:
  ImportFailure failure_;
};

// Imports the certificate with a private key from a PKCS#12 file into the current user's
// personal store, with its key; the file's other certificates (its chain) are not added.
class CertificateImporter {
 public:
  virtual ~CertificateImporter() = default;
  // Returns the imported certificate's thumbprint (upper-case hexadecimal, as the store reader
  // gives it). The key can be exported again only when exportable is true. Throws ImportError
  // for the cases above and std::system_error for the system's own failures. The password is
  // not kept: every copy made of it is overwritten before this returns.
  virtual std::string import_pfx(std::string_view pfx, const base::SecretText& password,
                                 bool exportable) = 0;
};

}  // namespace oblenta::platform
