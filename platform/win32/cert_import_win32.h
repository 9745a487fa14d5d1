#pragma once
#include <memory>

#include "platform/cert_import.h"

namespace oblenta::platform::win32 {

// Imports into the current user's "My" store with PFXImportCertStore, the key in the user's own
// key store.
std::unique_ptr<CertificateImporter> make_certificate_importer();

}  // namespace oblenta::platform::win32
