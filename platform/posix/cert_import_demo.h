#pragma once
#include <filesystem>
#include <memory>

#include "platform/cert_import.h"

namespace oblenta::platform::posix {

// The development stand-in for the personal store's import: a PKCS#12 file is opened with
// libcrypto and its certificate appended to the demo store file, a JSON array of the store
// query's objects that the stand-in `powershell` (tools/demo) prints after its own sample.
std::unique_ptr<CertificateImporter> make_demo_importer(std::filesystem::path store_file);

}  // namespace oblenta::platform::posix
