#include "platform/win32/process_win32.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

void drain(HANDLE pipe, std::string& into) {
  std::array<char, 65536> buf;
  for (;;) {
    DWORD n = 0;
    // Broken pipe is the normal end: every write end is closed.
    if (!::ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) || n == 0) {
      return;
    }
    into.append(buf.data(), n);
  }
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
// both have reached their end.
class Readers {
 public:
  Readers(HANDLE out, HANDLE err, RunResult& into)
      : out_([this, out, &into] { read_all(out, into.out); }),
        err_([this, err, &into] { read_all(err, into.err); }) {}

  // True when both ended before the deadline.
  bool wait_until(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto both = [this] { return ended_ == 2; };
    if (!deadline) {
      ended_cv_.wait(lock, both);
      return true;
    }
    return ended_cv_.wait_until(lock, *deadline, both);
  }

 private:
  void read_all(HANDLE pipe, std::string& into) {
    drain(pipe, into);
    std::lock_guard lock(mutex_);
    ++ended_;
    ended_cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_cv_;
  int ended_ = 0;
  // Last, so they are joined before the rest goes.
  std::jthread out_;
  std::jthread err_;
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
    UniqueHandle job = make_kill_on_close_job();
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
    ::ResumeThread(thread.get());
    thread.reset();

    // Only the child may hold the write ends now, so the reads end when it does.
    out.write.reset();
    err.write.reset();
    in.reset();

    std::optional<Clock::time_point> deadline;
    if (time_limit) deadline = Clock::now() + *time_limit;
    RunResult result;
    {
      Readers readers(out.read.get(), err.read.get(), result);
      // A child that exited may have left children of its own holding the pipes: the limit
      // covers them too.
      const bool ended = wait_for(process.get(), deadline) && readers.wait_until(deadline);
      if (!ended) {
        if (!job || !::TerminateJobObject(job.get(), 1)) ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        result.timed_out = true;
      }
    }  // the readers end when the last write end closes

    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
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
  // Waits for the child to exit; false when the deadline passed first.
  static bool wait_for(HANDLE process, std::optional<Clock::time_point> deadline) {
    return ::WaitForSingleObject(process, wait_ms(deadline)) != WAIT_TIMEOUT;
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() {
  return std::make_unique<Win32ProcessRunner>();
}

}  // namespace oblenta::platform::win32
