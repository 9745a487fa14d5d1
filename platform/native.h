#pragma once
#include <filesystem>
#include <memory>

#include "platform/cert_import.h"
#include "platform/cert_store.h"
#include "platform/credentials.h"
#include "platform/environment.h"
#include "platform/policy_access.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/signature.h"

namespace oblenta::platform {

// What the real services need to know. The POSIX stand-ins use the paths; Windows ignores them.
struct NativeSettings {
  std::filesystem::path registry_file;    // the JSON file standing in for HKCU
  std::filesystem::path token_file;       // owner-only token file
  std::filesystem::path ca_bundle;        // trust store for the signature check; empty = system
  std::string credential_target;          // Credential Manager target name (Windows)
  std::filesystem::path demo_store_file;  // POSIX: where imported certificates go
};

struct NativeServices {
  std::unique_ptr<Environment> env;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<ProcessRunner> processes;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<SignatureChecker> signatures;
  std::unique_ptr<PolicyAccess> policy_access;
  // The personal store read directly; null where there is none (POSIX: the PowerShell stand-in).
  std::unique_ptr<CertificateStore> certificates;
  // Imports a .pfx/.p12 into the personal store (POSIX: the demo store file).
  std::unique_ptr<CertificateImporter> importer;
};

// The environment alone, needed before the configuration exists.
std::unique_ptr<Environment> make_native_environment();

// The real services of this build (win32/ on Windows, posix/ elsewhere).
NativeServices make_native_services(const NativeSettings& settings);

// Marks this process as the running program until it ends, so the installer can tell that it
// is open (on Windows a named mutex, "Oblenta.Running", never released; elsewhere nothing).
void announce_running();

// Whether a thread started before the toolkit slows the toolkit's own start. With glibc it does:
// once a second thread exists, stdio and malloc lock on every call for the rest of the process,
// and Xlib reads its compose tables one character at a time while Tk opens the display.
// Windows's C runtime locks either way.
bool threads_slow_toolkit_start();

}  // namespace oblenta::platform
