#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace oblenta::platform {

// A file whose signature passed; it stays open without write or delete sharing until this
// object is destroyed, so it cannot be swapped between the check and the start.
class VerifiedFile {
 public:
  virtual ~VerifiedFile() = default;
  virtual const std::filesystem::path& path() const = 0;
};

// Authenticode check of a downloaded installer.
class SignatureChecker {
 public:
  virtual ~SignatureChecker() = default;
  // Passes only for a valid signature over the whole file, chaining to a trusted root, whose
  // signer's subject common name equals publisher. Throws std::runtime_error with a message
  // for the user otherwise. It does not delete the file.
  virtual std::unique_ptr<VerifiedFile> verify(const std::filesystem::path& file,
                                               const std::string& publisher) = 0;
};

// The refusal for a file that someone else signed. A name that ends in its own full stop
// ("... S.L.") ends the sentence with it.
inline std::string other_signer_refusal(const std::string& publisher) {
  const bool has_stop = !publisher.empty() && publisher.back() == '.';
  return "El instalador no está firmado por " + publisher + (has_stop ? "" : ".");
}

}  // namespace oblenta::platform
