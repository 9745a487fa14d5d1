#include "platform/native.h"

#include <stdexcept>

#include "platform/posix/cert_import_demo.h"
#include "platform/posix/credentials_file.h"
#include "platform/posix/environment_posix.h"
#include "platform/posix/process_posix.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/signature_osslsigncode.h"

namespace oblenta::platform {

namespace {

// The file-backed registry refuses only through the file's own permissions.
class NoPolicyRepair final : public PolicyAccess {
 public:
  void repair() override {
    throw std::runtime_error("La reparación de permisos solo existe en Windows.");
  }
};

}  // namespace

// Comparing with std::errc matches EACCES from the system and generic categories alike; EPERM is a
// different condition and gives false.
bool is_access_denied(const std::system_error& e) {
  return e.code() == std::errc::permission_denied;
}

std::unique_ptr<Environment> make_native_environment() {
  return posix::make_posix_environment();
}

NativeServices make_native_services(const NativeSettings& settings) {
  NativeServices services;
  services.env = posix::make_posix_environment();
  services.registry = posix::make_file_registry(settings.registry_file);
  services.processes = posix::make_posix_process_runner();
  services.credentials = posix::make_file_credential_store(settings.token_file);
  // The checker keeps references to the runner and the environment; NativeServices destroys it
  // before them.
  services.signatures =
      posix::make_osslsigncode_checker(*services.processes, *services.env, settings.ca_bundle);
  services.policy_access = std::make_unique<NoPolicyRepair>();
  services.importer = posix::make_demo_importer(settings.demo_store_file);
  return services;
}

void announce_running() {}

bool threads_slow_toolkit_start() {
  return true;
}

}  // namespace oblenta::platform
