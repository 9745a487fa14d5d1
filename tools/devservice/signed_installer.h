#pragma once
#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "platform/process.h"

namespace oblenta::devservice {

// The programs that make a signed test installer.
struct InstallerTools {
  std::filesystem::path compiler;  // x86_64-w64-mingw32-gcc
  std::filesystem::path osslsigncode;
  std::filesystem::path resources;  // x86_64-w64-mingw32-windres
};

// Looks both up on the search path; throws std::runtime_error naming the missing one.
InstallerTools find_installer_tools(const platform::Environment& env);

// Builds a tiny Windows program (a few KiB, exits with status 0) as dir/name, with a version
// resource whose file version is `version` (dot-separated numbers, "3.2.0"; empty or any other
// text: none).
std::filesystem::path build_tiny_program(platform::ProcessRunner& runner,
                                         const InstallerTools& tools,
                                         const std::filesystem::path& dir, const std::string& name,
                                         const std::string& version = "99.0.0");

// Signs in with the certificate cert (PEM; its key beside it as .key) into out.
void sign_program(platform::ProcessRunner& runner, const InstallerTools& tools,
                  const std::filesystem::path& in, const std::filesystem::path& out,
                  const std::filesystem::path& cert);

}  // namespace oblenta::devservice
