#include "platform/win32/process_win32.h"

#include <array>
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

    // The job lets a time-out end the child's own children too, which may hold the pipes.
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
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

    RunResult result;
    {
      // Both pipes drain at once so that neither can fill up and stall the child.
      std::jthread out_reader([&] { drain(out.read.get(), result.out); });
      std::jthread err_reader([&] { drain(err.read.get(), result.err); });
      result.timed_out = wait_for(process.get(), job.get(), time_limit);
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
  // Waits for the child; true when the time limit passed and the child was killed.
  static bool wait_for(HANDLE process, HANDLE job,
                       std::optional<std::chrono::milliseconds> time_limit) {
    DWORD wait_ms = INFINITE;
    if (time_limit) {
      const auto ms = time_limit->count();
      wait_ms = ms <= 0 ? 0 : ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
    }
    if (::WaitForSingleObject(process, wait_ms) != WAIT_TIMEOUT) return false;
    if (job == nullptr || !::TerminateJobObject(job, 1)) ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    return true;
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() {
  return std::make_unique<Win32ProcessRunner>();
}

}  // namespace oblenta::platform::win32
