#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace oblenta::platform {

struct RunResult {
  int exit_code = 0;
  std::string out;         // raw bytes of standard output
  std::string err;         // raw bytes of standard error
  bool timed_out = false;  // the time limit passed and the child was killed
};

// Child processes, always without a console window (CREATE_NO_WINDOW). Arguments are passed
// one by one (quoted by the CommandLineToArgvW rules on Windows). A program that cannot be
// started throws std::system_error with the system's message.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs and waits; standard output and error are drained at the same time; standard input is
  // not redirected. With a time limit the child and everything it started are killed when it
  // passes, also once the child has exited while its children still hold the output. What the
  // child leaves running when it exits is ended too.
  virtual RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                        std::optional<std::chrono::milliseconds> time_limit = std::nullopt) = 0;
  // Starts and returns at once; the child is neither waited for nor watched.
  virtual void start(const std::filesystem::path& program,
                     const std::vector<std::string>& args) = 0;
  // Starts as a detached process (DETACHED_PROCESS) and returns at once.
  virtual void start_detached(const std::filesystem::path& program,
                              const std::vector<std::string>& args) = 0;
};

// Ends the process at once with status, running no clean-up of any kind.
[[noreturn]] void exit_immediately(int status);

}  // namespace oblenta::platform
