#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace oblenta::platform {

// Environment variables, known folders and the search path.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // Expands %VAR% references; a reference to an undefined variable stays as written.
  virtual std::string expand(const std::string& text) const = 0;
  // An existing regular file (a directory is not).
  virtual bool is_regular_file(const std::filesystem::path& p) const = 0;
  // Looks name up in each folder of PATH, trying each extension of PATHEXT on Windows; never
  // the current directory. Returns the full path found.
  virtual std::optional<std::filesystem::path> find_on_path(const std::string& name) const = 0;
  // The user's temporary folder.
  virtual std::filesystem::path temp_dir() const = 0;
  // Where APPDATA points when it is unset: the roaming AppData known folder on Windows,
  // $XDG_CONFIG_HOME or ~/.config on Linux.
  virtual std::filesystem::path roaming_appdata_fallback() const = 0;
  // Full path of the running executable.
  virtual std::filesystem::path program_path() const = 0;
  // Full path of a system tool ("powershell", "taskkill"): under the system directory on
  // Windows, never through the current directory; looked up on PATH in the POSIX build.
  virtual std::filesystem::path system_tool(const std::string& name) const = 0;
};

}  // namespace oblenta::platform
