#pragma once
#include <chrono>
#include <memory>
#include <optional>

#include "platform/process.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform::win32 {

struct RunnerSettings {
  // Each run's tree in a job that a time-out ends whole; tests turn it off to see what happens
  // where the system refuses the job.
  bool use_job = true;
  // After a time-out has ended the child, how long the output may still come before the run
  // stops waiting for it (a grandchild outside the job may hold the pipes for ever).
  std::chrono::milliseconds drain_after_kill{2000};
};

// Child processes through CreateProcessW, without a console window.
std::unique_ptr<ProcessRunner> make_process_runner(RunnerSettings settings = {});

// Waits for a process to exit: true when it did, false when the deadline passed first. A wait
// the system refuses throws std::system_error: it is no exit.
bool wait_for_exit(HANDLE process, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace oblenta::platform::win32
