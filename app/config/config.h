#pragma once
#include <filesystem>
#include <string>

#include "platform/environment.h"

namespace oblenta::config {

// The configuration constants, computed once at start (layout, then directories, then files)
// and never changed afterwards. Tests build their own, rooted in a temporary folder.
struct Config {
  std::string APP_NAME = "Oblenta";
  std::string APP_VERSION = "3.1.0";
  std::string API_BASE_URL;
  bool installed_layout = false;
  std::filesystem::path APPDATA_DIR;
  std::filesystem::path SCRIPT_DIR;
  std::filesystem::path DATA_DIR;
  std::filesystem::path BUNDLE_DIR;
  std::filesystem::path DEFAULTS_DIR;
  std::filesystem::path POLICIES_FILE;
  std::filesystem::path SITES_FILE;
  std::filesystem::path ACCESSES_FILE;
  std::filesystem::path RECENTS_FILE;  // recientes.json: the certificate last used per access
  std::filesystem::path UPDATE_STATE_FILE;
  std::filesystem::path DEFAULT_SITES_FILE;
  std::filesystem::path DEFAULT_ACCESSES_FILE;

  // Settings (CMake cache variables; the POSIX development build also reads OBLENTA_*
  // environment overrides for the ones marked so).
  std::string publisher;                // expected signer of the installer
  std::string credential_target;        // Credential Manager target of the token (Windows)
  std::filesystem::path ca_bundle;      // trust store for the service and the installer; empty =
                                        // the system's (POSIX: OBLENTA_CA_BUNDLE)
  std::filesystem::path token_file;     // POSIX: OBLENTA_TOKEN_FILE
  std::filesystem::path registry_file;  // POSIX: OBLENTA_REGISTRY_FILE
  // POSIX: the demo store that imports go to (OBLENTA_DEMO_STORE_FILE), read by tools/demo
  std::filesystem::path demo_store_file;
};

// Computes the constants for the running program from its environment.
Config compute_config(const platform::Environment& env);

// Builds a configuration for the given layout roots (also used by tests).
// installed: data in appdata_root/APP_NAME, defaults in bundle_dir/defaults.
// source tree: data and defaults under script_dir.
Config make_config(bool installed, const std::filesystem::path& appdata_root,
                   const std::filesystem::path& bundle_dir,
                   const std::filesystem::path& script_dir);

// Creates APPDATA_DIR and seeds the two list files from the defaults where missing. Throws the
// operating system's error (std::system_error / std::filesystem::filesystem_error).
void ensure_data_dir(const Config& cfg);

}  // namespace oblenta::config
