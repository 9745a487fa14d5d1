#include "platform/posix/process_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace oblenta::platform::posix {

namespace {

[[noreturn]] void throw_errno(int code, const std::string& what) {
  throw std::system_error(code, std::system_category(), what);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    if (int rc = posix_spawn_file_actions_init(&actions_)) throw_errno(rc, "posix_spawn");
    if (int rc = posix_spawnattr_init(&attr_)) {
      posix_spawn_file_actions_destroy(&actions_);
      throw_errno(rc, "posix_spawn");
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  // Default signal handling and an empty mask in the child, whatever this process set up.
  void prepare(short extra_flags) {
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
    check(posix_spawnattr_setsigmask(&attr_, &none));
    check(posix_spawnattr_setsigdefault(&attr_, &defaults));
    check(posix_spawnattr_setflags(
        &attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags)));
  }

  void redirect(int fd, int target) {
    check(posix_spawn_file_actions_adddup2(&actions_, fd, target));
  }

  pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // After the redirections: no descriptor beyond the standard three reaches the child, even
    // one that another part of the program opened without close-on-exec.
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    std::string arg0 = program.string();
    argv.push_back(arg0.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A program file still open for writing in a child forked elsewhere in this process (between
    // its fork and exec) reports "Text file busy" for a moment; try again briefly.
    int rc = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
      rc = ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
      if (rc != ETXTBSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1 << std::min(attempt, 6)));
    }
    if (rc) throw_errno(rc, program.string());
    return pid;
  }

 private:
  static void check(int rc) {
    if (rc) throw_errno(rc, "posix_spawn");
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads both pipes as data arrives, so a child that fills one of them never stalls. Returns
// false when the deadline passed first.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of the stream (or it broke): stop watching it
        --open_count;
      }
    }
  }
  return true;
}

// Waits for a started child in the background so it never lingers as a zombie.
void reap_later(pid_t pid) {
  std::thread([pid] { wait_for(pid); }).detach();
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                std::optional<std::chrono::milliseconds> time_limit) override {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    SpawnSetup setup;
    setup.prepare(POSIX_SPAWN_SETPGROUP);  // group 0: a new group led by the child
    setup.redirect(out.write.get(), STDOUT_FILENO);
    setup.redirect(err.write.get(), STDERR_FILENO);
    const pid_t pid = setup.spawn(program, args);
    out.write.reset();
    err.write.reset();

    RunResult result;
    bool finished = false;
    try {
      finished = drain(out.read.get(), err.read.get(), result.out, result.err, deadline);
    } catch (...) {
      ::kill(-pid, SIGKILL);
      wait_for(pid);
      throw;
    }
    if (!finished) {
      // The whole group, so no grandchild keeps running (or keeps the pipes open).
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      result.timed_out = true;
    } else {
      // Whatever the child leaves running in its group ends with it. Waited for without
      // reaping, so the group's id cannot have passed to another process meanwhile.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      ::kill(-pid, SIGKILL);
    }
    result.exit_code = wait_for(pid);
    return result;
  }

  void start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    launch(program, args, 0);
  }

  void start_detached(const std::filesystem::path& program,
                      const std::vector<std::string>& args) override {
    launch(program, args, POSIX_SPAWN_SETSID);
  }

 private:
  static void launch(const std::filesystem::path& program, const std::vector<std::string>& args,
                     short flags) {
    SpawnSetup setup;
    setup.prepare(flags);
    reap_later(setup.spawn(program, args));
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_posix_process_runner() {
  return std::make_unique<PosixProcessRunner>();
}

}  // namespace oblenta::platform::posix
