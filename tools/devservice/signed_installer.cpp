#include "tools/devservice/signed_installer.h"

#include <algorithm>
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
  return InstallerTools{need(env, "x86_64-w64-mingw32-gcc"), need(env, "osslsigncode"),
                        need(env, "x86_64-w64-mingw32-windres")};
}

std::filesystem::path build_tiny_program(platform::ProcessRunner& runner,
                                         const InstallerTools& tools,
                                         const std::filesystem::path& dir, const std::string& name,
                                         const std::string& version) {
  const auto source = dir / (name + ".c");
  const auto program = dir / name;
  // No C runtime: the entry point returns at once, which keeps the file at a few KiB.
  base::write_file_atomic(source, "int start(void) { return 0; }\n");
  std::vector<std::string> args{"-nostdlib", "-e", "start",          "-s",
                                "-O2",       "-o", program.string(), source.string()};
  const bool numeric = version.find_first_not_of("0123456789.") == std::string::npos;
  if (!version.empty() && numeric) {
    // The file version as four numbers, the missing ones 0.
    std::string numbers = version;
    for (char& c : numbers) {
      if (c == '.') c = ',';
    }
    for (auto n = std::count(numbers.begin(), numbers.end(), ','); n < 3; ++n) numbers += ",0";
    const auto rc = dir / (name + ".rc");
    const auto res = dir / (name + ".res.o");
    base::write_file_atomic(rc, "1 VERSIONINFO\nFILEVERSION " + numbers + "\nPRODUCTVERSION " +
                                    numbers +
                                    "\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK "
                                    "\"040A04B0\"\n  BEGIN\n   VALUE \"FileVersion\", \"" +
                                    version + "\"\n  END\n END\nEND\n");
    run_tool(runner, tools.resources, {"-O", "coff", "-i", rc.string(), "-o", res.string()});
    args.push_back(res.string());
  }
  run_tool(runner, tools.compiler, args);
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
