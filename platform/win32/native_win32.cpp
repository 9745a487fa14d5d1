#include "platform/native.h"
#include "platform/win32/cert_import_win32.h"
#include "platform/win32/cert_store_win32.h"
#include "platform/win32/credentials_win32.h"
#include "platform/win32/environment_win32.h"
#include "platform/win32/policy_access_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/signature_win32.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform {

std::unique_ptr<Environment> make_native_environment() {
  return win32::make_environment();
}

// The Windows services ignore the POSIX stand-ins' paths and the CA bundle: the signature check
// trusts the system's roots.
NativeServices make_native_services(const NativeSettings& settings) {
  NativeServices s;
  s.env = win32::make_environment();
  s.registry = win32::make_registry();
  s.processes = win32::make_process_runner();
  s.credentials = win32::make_credential_store(settings.credential_target);
  s.signatures = win32::make_signature_checker();
  s.policy_access = win32::make_policy_access();
  s.certificates = win32::make_certificate_store();
  s.importer = win32::make_certificate_importer();
  return s;
}

void announce_running() {
  // The installer's script names the same mutex. The handle stays open until the process
  // ends; a failure only means the installer cannot see this copy.
  ::CreateMutexW(nullptr, FALSE, L"Oblenta.Running");
}

bool threads_slow_toolkit_start() {
  return false;
}

}  // namespace oblenta::platform
