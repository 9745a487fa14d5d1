/*
 * Stands in for launching real programs. A call is first appended to one shared list under the
 * mutex and then answered: run() takes the front of its queue or falls back to the handler, while
 * start() and start_detached() share a second queue that holds errors and succeed when it is
 * empty. Answers must be queued before the call they are meant for; the list is read back as a
 * copy.
 */
#pragma once
// A scripted, in-memory ProcessRunner: records every call and answers run() from a queue.
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/process.h"

namespace oblenta::fakes {

class FakeProcessRunner : public platform::ProcessRunner {
 public:
  enum class Kind { run, start, start_detached };

  struct Call {
    Kind kind = Kind::run;
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::chrono::milliseconds> time_limit;  // run() only
  };

  // Answers the next run() call; queued answers are used in order.
  void push_result(platform::RunResult result) {
    std::lock_guard lock(mutex_);
    run_answers_.emplace_back(std::move(result));
  }
  void push_result(int exit_code, std::string out, std::string err = {}) {
    push_result(result(exit_code, std::move(out), std::move(err)));
  }
  static platform::RunResult result(int exit_code, std::string out, std::string err = {},
                                    bool timed_out = false) {
    platform::RunResult r;
    r.exit_code = exit_code;
    r.out = std::move(out);
    r.err = std::move(err);
    r.timed_out = timed_out;
    return r;
  }
  // The next run() throws this (for example not_found()).
  void push_run_error(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    run_answers_.emplace_back(std::move(error));
  }
  // The next start() or start_detached() throws this.
  void push_start_error(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    start_errors_.push_back(std::move(error));
  }
  // Answers run() calls once the queue is empty; without it they get exit code 0 and no output.
  void set_run_handler(std::function<platform::RunResult(const Call&)> handler) {
    std::lock_guard lock(mutex_);
    run_handler_ = std::move(handler);
  }

  // The error the system gives for a program that does not exist.
  static std::exception_ptr not_found(const std::string& what = "program") {
    return std::make_exception_ptr(std::system_error(ENOENT, std::system_category(), what));
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Call> calls_of(Kind kind) const {
    std::vector<Call> out;
    // calls() returns a copy that the loop keeps alive, so the filtering runs without the lock.
    for (auto& c : calls()) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }

  platform::RunResult run(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          std::optional<std::chrono::milliseconds> time_limit) override {
    std::unique_lock lock(mutex_);
    calls_.push_back(Call{Kind::run, program, args, time_limit});
    // A copy, because once the lock is released another thread's call may grow calls_ and move its
    // elements.
    const Call call = calls_.back();
    if (run_answers_.empty()) {
      // The handler is copied under the lock and called after its release, so it may itself use
      // calls() or run() on this fake; std::mutex is not recursive and would deadlock.
      auto handler = run_handler_;
      lock.unlock();
      return handler ? handler(call) : platform::RunResult{};
    }
    auto answer = std::move(run_answers_.front());
    run_answers_.pop_front();
    lock.unlock();
    // The call is recorded by now, so a launch that throws still shows up in calls().
    if (auto* error = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*error);
    return std::get<platform::RunResult>(std::move(answer));
  }

  void start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    record_start(Kind::start, program, args);
  }

  void start_detached(const std::filesystem::path& program,
                      const std::vector<std::string>& args) override {
    record_start(Kind::start_detached, program, args);
  }

 private:
  void record_start(Kind kind, const std::filesystem::path& program,
                    const std::vector<std::string>& args) {
    std::unique_lock lock(mutex_);
    calls_.push_back(Call{kind, program, args, std::nullopt});
    // Queued errors are not tied to a kind: one meant for start_detached() is spent by a start()
    // that comes first.
    if (start_errors_.empty()) return;
    auto error = std::move(start_errors_.front());
    start_errors_.pop_front();
    lock.unlock();
    std::rethrow_exception(error);
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  // Results and errors share one queue to keep their relative order: result, error, result answer
  // the first, second and third run().
  std::deque<std::variant<platform::RunResult, std::exception_ptr>> run_answers_;
  std::deque<std::exception_ptr> start_errors_;
  std::function<platform::RunResult(const Call&)> run_handler_;
};

}  // namespace oblenta::fakes
