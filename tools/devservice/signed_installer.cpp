/*
 * Makes a small signed Windows executable by running two external programs, a cross compiler and a
 * signing tool. The caller looks both up once, then passes the result to the build step and to the
 * signing step, whose input can be the built file. A lookup or tool run that fails ends in
 * std::runtime_error.
 */
#include "tools/devservice/signed_installer.h"

#include <chrono>
#include <stdexcept>

#include "base/file.h"

namespace oblenta::devservice {

namespace {

// Applies to each tool run separately, so building and then signing may take up to twice this.
constexpr std::chrono::seconds kToolLimit{120};

void run_tool(platform::ProcessRunner& runner, const std::filesystem::path& program,
              const std::vector<std::string>& args) {
  const platform::RunResult r = runner.run(program, args, kToolLimit);
  // A timeout counts as failure whatever the exit code says.
  if (r.timed_out || r.exit_code != 0) {
    throw std::runtime_error(program.filename().string() + " failed (status " +
                             std::to_string(r.exit_code) + "): " + r.err + r.out);
  }
}

std::filesystem::path need(const platform::Environment& env, const std::string& name) {
  auto found = env.find_on_path(name);
  if (!found) throw std::runtime_error(name + " is not on PATH");
  return *found;
}

}  // namespace

InstallerTools find_installer_tools(const platform::Environment& env) {
  // Braced initialisers run left to right, so if both are missing the error names the compiler.
  return InstallerTools{need(env, "x86_64-w64-mingw32-gcc"), need(env, "osslsigncode")};
}

std::filesystem::path build_tiny_program(platform::ProcessRunner& runner,
                                         const InstallerTools& tools,
                                         const std::filesystem::path& dir,
                                         const std::string& name) {
  const auto source = dir / (name + ".c");
  const auto program = dir / name;
  // No C runtime: the entry point returns at once, which keeps the file at a few KiB.
  base::write_file_atomic(source, "int start(void) { return 0; }\n");
  run_tool(runner, tools.compiler,
           {"-nostdlib", "-e", "start", "-s", "-O2", "-o", program.string(), source.string()});
  return program;
}

// The paths in and out must differ, because out is deleted before in is read.
void sign_program(platform::ProcessRunner& runner, const InstallerTools& tools,
                  const std::filesystem::path& in, const std::filesystem::path& out,
                  const std::filesystem::path& cert) {
  auto key = cert;
  // For example, certs/test.pem gives certs/test.key.
  key.replace_extension(".key");
  std::error_code ec;
  std::filesystem::remove(out, ec);  // osslsigncode refuses to overwrite
  run_tool(runner, tools.osslsigncode,
           {"sign", "-certs", cert.string(), "-key", key.string(), "-n", "Oblenta", "-in",
            in.string(), "-out", out.string()});
}

}  // namespace oblenta::devservice
