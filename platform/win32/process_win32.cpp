#include "platform/win32/process_win32.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"
#include "platform/win32/windows_api.h"

namespace oblenta::platform::win32 {

namespace {

// A relative program would be looked up below the current directory.
void require_absolute(const std::filesystem::path& program) {
  if (!program.is_absolute()) throw_win32_error(ERROR_BAD_PATHNAME, path_utf8(program));
}

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;  // inheritable: the child's end
};

Pipe make_pipe() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) throw_last_error("CreatePipe");
  Pipe p{UniqueHandle(r), UniqueHandle(w)};
  if (!::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) throw_last_error("SetHandleInformation");
  return p;
}

UniqueHandle open_null_input() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw_last_error("NUL");
  return UniqueHandle(h);
}

using Clock = std::chrono::steady_clock;

// What is left of the time until deadline, for a wait: INFINITE without one.
DWORD wait_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left);
}

// A job whose processes are all ended when its last handle closes; none when jobs are refused.
UniqueHandle make_kill_on_close_job() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  return job;
}

// Drains both pipes at once, so that neither can fill up and stall the child, and tells when
// both have reached their end. The reading threads share what they read with the run and
// outlive it when they must: after a time-out without a job, a grandchild may hold the pipes
// for ever, and the run then gives up on them (abandon) instead of waiting.
class Readers {
 public:
  Readers(UniqueHandle out, UniqueHandle err) : state_(std::make_shared<State>()) {
    start(std::move(out), &State::out);
    start(std::move(err), &State::err);
  }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // True when both ended before the deadline.
  bool wait_until(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(state_->mutex);
    const auto both = [this] { return state_->ended == 2 || state_->abandoned; };
    if (!deadline) {
      state_->cv.wait(lock, both);
      return true;
    }
    return state_->cv.wait_until(lock, *deadline, both) && state_->ended == 2;
  }

  // Stops waiting for the reads: what has been read so far is the output. A read still blocked
  // is cancelled where the system can; otherwise its thread ends when the last write end closes.
  void abandon() {
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    for (const UniqueHandle& t : state_->threads) {
      if (t) ::CancelSynchronousIo(t.get());
    }
    state_->cv.notify_all();
  }

  // Both outputs so far; once both ended, all of it.
  void take(RunResult& into) {
    std::lock_guard lock(state_->mutex);
    into.out = state_->out;
    into.err = state_->err;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    int ended = 0;
    bool abandoned = false;
    std::string out;
    std::string err;
    std::vector<UniqueHandle> threads;  // for cancelling a blocked read
  };

  void start(UniqueHandle pipe, std::string State::*into) {
    std::thread([state = state_, pipe = std::move(pipe), into] {
      {
        std::lock_guard lock(state->mutex);
        state->threads.emplace_back(::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId()));
      }
      std::array<char, 65536> buf;
      for (;;) {
        DWORD n = 0;
        // Broken pipe is the normal end: every write end is closed.
        if (!::ReadFile(pipe.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) ||
            n == 0) {
          break;
        }
        std::lock_guard lock(state->mutex);
        ((*state).*into).append(buf.data(), n);
      }
      std::lock_guard lock(state->mutex);
      ++state->ended;
      state->cv.notify_all();
    }).detach();
  }

  std::shared_ptr<State> state_;
};

// Owns the attribute list that restricts inheritance to the listed handles.
class InheritList {
 public:
  explicit InheritList(std::array<HANDLE, 3> handles) : handles_(handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      throw_last_error("InitializeProcThreadAttributeList");
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     sizeof(HANDLE) * handles_.size(), nullptr, nullptr)) {
      throw_last_error("UpdateProcThreadAttribute");
    }
  }
  ~InheritList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::array<HANDLE, 3> handles_;
  std::string storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts a child that inherits no handle and is not waited for.
void start_plain(const std::filesystem::path& program, const std::vector<std::string>& args,
                 DWORD flags) {
  require_absolute(program);
  std::wstring cmd = build_command_line(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        flags | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
    throw_last_error(path_utf8(program));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
}

class Win32ProcessRunner final : public ProcessRunner {
 public:
  explicit Win32ProcessRunner(RunnerSettings settings) : settings_(settings) {}

  RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                std::optional<std::chrono::milliseconds> time_limit) override {
    require_absolute(program);
    std::wstring cmd = build_command_line(program, args);
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    UniqueHandle in = open_null_input();
    InheritList inherit({in.get(), out.write.get(), err.write.get()});

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out.write.get();
    si.StartupInfo.hStdError = err.write.get();
    si.lpAttributeList = inherit.get();

    // The job lets a time-out end the child's own children too, which may hold the pipes; and
    // whatever is left of the tree ends when the job's handle closes, at the end of the run or
    // with this process.
    UniqueHandle job = settings_.use_job ? make_kill_on_close_job() : UniqueHandle();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                              EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, nullptr, &si.StartupInfo, &pi)) {
      throw_last_error(path_utf8(program));
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    // Without a job (nested jobs refused) the time-out still ends the child itself.
    if (job && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const DWORD e = ::GetLastError();
      ::TerminateProcess(process.get(), 1);
      throw_win32_error(e, path_utf8(program));
    }
    thread.reset();

    // Only the child may hold the write ends now, so the reads end when it does.
    out.write.reset();
    err.write.reset();
    in.reset();

    std::optional<Clock::time_point> deadline;
    if (time_limit) deadline = Clock::now() + *time_limit;
    RunResult result;
    Readers readers(std::move(out.read), std::move(err.read));
    // A child that exited may have left children of its own holding the pipes: the limit
    // covers them too.
    const bool ended = wait_for_exit(process.get(), deadline) && readers.wait_until(deadline);
    if (!ended) {
      const bool tree_ended = job && ::TerminateJobObject(job.get(), 1);
      if (!tree_ended) ::TerminateProcess(process.get(), 1);
      wait_for_exit(process.get(), std::nullopt);
      result.timed_out = true;
      // Without the job a grandchild may still hold the pipes, maybe for ever: read what comes
      // for a while, then give up on them.
      if (!readers.wait_until(Clock::now() + settings_.drain_after_kill)) readers.abandon();
    }
    readers.take(result);

    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) throw_last_error(path_utf8(program));
    result.exit_code = static_cast<int>(code);
    return result;
  }

  void start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    start_plain(program, args, CREATE_NO_WINDOW);
  }

  void start_detached(const std::filesystem::path& program,
                      const std::vector<std::string>& args) override {
    start_plain(program, args, DETACHED_PROCESS);
  }

 private:
  RunnerSettings settings_;
};

}  // namespace

bool wait_for_exit(HANDLE process, std::optional<std::chrono::steady_clock::time_point> deadline) {
  switch (::WaitForSingleObject(process, wait_ms(deadline))) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    case WAIT_FAILED:
      throw_last_error("WaitForSingleObject");
    default:
      throw_win32_error(ERROR_INVALID_HANDLE, "WaitForSingleObject");
  }
}

std::unique_ptr<ProcessRunner> make_process_runner(RunnerSettings settings) {
  return std::make_unique<Win32ProcessRunner>(settings);
}

}  // namespace oblenta::platform::win32
