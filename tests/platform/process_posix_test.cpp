/*
 * Tests the POSIX process runner with real child processes, mostly small sh scripts written to a
 * temporary folder. run() waits and returns the output, the exit code and whether the time limit
 * struck, while start() and start_detached() return with the child still running. Where timing
 * matters, the scripts report through files and wait at a FIFO that the test opens, so the order
 * of events does not rest on sleeps. The state of processes is read from /proc, which ties these
 * tests to Linux. Waits are mostly bounded by kPatience so that a fault shows as a failure and not
 * as a hang.
 */
#include "platform/posix/process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/file.h"
#include "tests/base/test_files.h"

namespace oblenta::platform::posix {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// Generous bounds for waits on other processes; they only matter when something is wrong.
constexpr auto kPatience = 30s;

class PosixProcesses : public ::testing::Test {
 protected:
  // An executable sh script in the test's folder.
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto p = dir / name;
    test_support::put_file(p, "#!/bin/sh\n" + body);
    // Without the execute bit the system refuses to start the file, which the test of programs
    // that cannot start relies on with its plain text file.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  }

  // Opening a FIFO for reading blocks until some process opens it for writing, so a script that
  // reads from it stands still until release() is called.
  std::filesystem::path fifo(const std::string& name) {
    const auto p = dir / name;
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::system_error(errno, std::system_category());
    return p;
  }

  // Waits until the file exists and holds a full line.
  static std::string wait_for_line(const std::filesystem::path& p) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      if (std::filesystem::exists(p, ec)) {
        std::string text = base::read_file(p);
        // The final line end is the sign that the line is complete: of "1234\n" a reader may first
        // see "12", which would be a wrong pid. On a timeout the result is empty, so callers check
        // for that before they parse it.
        if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
      }
      std::this_thread::sleep_for(5ms);
    }
    return {};
  }

  // Whether pid is a live process (not gone, not a zombie).
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter comes two characters after the parenthesis that closes the command name.
    // The name may itself hold parentheses, as in "42 (a) b) S 1", so the last one counts. For a
    // pid that is gone the text is empty and the answer is false.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }

  // Whether pid disappears (is reaped) in time; a zombie left behind counts as not.
  static bool reaped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      // A zombie keeps its /proc entry until its parent has waited for it, so the entry vanishes
      // only once the child was reaped.
      if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Releases a child blocked reading the FIFO, once it has opened it; false if it never does.
  static bool release(const std::filesystem::path& gate) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking, so
      // the loop can try again and still give up at the deadline.
      const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        // The line end matters: the scripts use "read line", which goes on waiting until it gets
        // one or the input ends.
        const bool written = ::write(fd, "go\n", 3) == 3;
        ::close(fd);
        return written;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  TempDir dir;
  // Declared after dir, so it is destroyed first, while the folder with the scripts still exists.
  std::unique_ptr<ProcessRunner> runner = make_posix_process_runner();
};

TEST_F(PosixProcesses, PassesEveryArgumentExactly) {
  // A zero byte follows each argument because no argument can contain one. That keeps empty
  // arguments and embedded line breaks apart in the output.
  const auto echo = script("args", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
  const std::vector<std::string> args = {"plain",
                                         "two words",
                                         "",
                                         "\"quoted\"",
                                         "back\\slash\\",
                                         "\\\\\"",
                                         "$HOME",
                                         "`id`",
                                         "*",
                                         "'single'",
                                         "semi;colon | pipe & amp",
                                         "line\nbreak\r\n",
                                         "tab\there",
                                         "-n",
                                         "ñandú €",
                                         "[list] {brace}",
                                         ""};
  const auto r = runner->run(echo, args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  std::vector<std::string> seen;
  // Cuts the output at the zero bytes: "a\0\0" gives "a" and then an empty argument. Output that
  // does not end in a zero byte stops the test at the assertion below.
  for (size_t start = 0; start < r.out.size();) {
    const size_t end = r.out.find('\0', start);
    ASSERT_NE(end, std::string::npos);
    seen.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(seen, args);
}

TEST_F(PosixProcesses, RunsTheProgramByItsPathAndNoShell) {
  // A name with shell syntax in it is just a file name.
  const auto odd = script("a;b $(x) 'c'", "echo \"$0\"\n");
  // A shell given this path as a command line would split it at the semicolon and try to run x.
  const auto r = runner->run(odd, {});
  EXPECT_EQ(r.out, odd.string() + "\n");
}

TEST_F(PosixProcesses, ReportsTheExitCode) {
  struct Case {
    const char* body;
    int exit_code;
  };
  // A child that a signal ended has no exit code of its own, so the runner reports 128 plus the
  // signal number: 128 + 9 = 137 for the script that kills itself.
  const Case cases[] = {
      {"exit 0\n", 0},
      {"exit 3\n", 3},
      {"exit 255\n", 255},
      {"kill -KILL $$\n", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(runner->run(script("exit", c.body), {}).exit_code, c.exit_code);
  }
}

TEST_F(PosixProcesses, DrainsBothPipesAtOnce) {
  // Megabytes to standard error first: a reader that waited for standard output to end would
  // leave the child stuck on a full error pipe.
  const auto flood = script("flood",
                            "head -c 8388608 /dev/zero | tr '\\0' e >&2\n"
                            "head -c 6291456 /dev/zero | tr '\\0' o\n"
                            "i=0; while [ $i -lt 50 ]; do\n"
                            "  head -c 40000 /dev/zero | tr '\\0' O; head -c 40000 /dev/zero | "
                            "tr '\\0' E >&2; i=$((i+1)); done\n");
  // The limit is there so that a stuck child ends the test as timed_out and does not hang it.
  const auto r = runner->run(flood, {}, kPatience);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  // The loop adds 50 times 40000 bytes to each stream, which is the 2000000 on top of the first
  // flood.
  EXPECT_EQ(r.out.size(), 6291456u + 2000000u);
  EXPECT_EQ(r.err.size(), 8388608u + 2000000u);
  // Each stream has its own letters, so bytes that ended up in the wrong string show even when the
  // sizes are right.
  EXPECT_EQ(r.out.find_first_not_of("oO"), std::string::npos);
  EXPECT_EQ(r.err.find_first_not_of("eE"), std::string::npos);
}

TEST_F(PosixProcesses, TimeLimitKillsAHangingChildAndWhatItStarted) {
  const auto pid_file = dir / "grandchild.pid";
  // The background sleep inherits the output pipes. Killing only the shell would leave them open
  // for ten minutes, so the limit has to reach the sleep as well.
  const auto hang = script("hang", "sleep 600 &\necho $! > \"$1\"\necho ready\nwait\n");
  const auto started = std::chrono::steady_clock::now();
  const auto r = runner->run(hang, {pid_file.string()}, 1500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  // What the child wrote before it was killed must still be returned.
  EXPECT_EQ(r.out, "ready\n");
  const std::string grandchild = wait_for_line(pid_file);
  ASSERT_FALSE(grandchild.empty());
  const pid_t pid = std::stoi(grandchild);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The end of the grandchild may become visible a little after run() has returned, so its state
  // is polled. Once it is a zombie it counts as ended, since reaping it is not the runner's task.
  while (running(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(running(pid));
}

TEST_F(PosixProcesses, WhatTheChildLeavesRunningEndsWithTheRun) {
  // The grandchild holds none of the pipes, so the run does not wait for it.
  const auto r = runner->run(script("leave", "sleep 600 >/dev/null 2>&1 </dev/null &\necho $!\n"),
                             {}, kPatience);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0);
  // The output is the pid and a line end; stoi stops at the first character that is not a digit.
  const pid_t pid = std::stoi(r.out);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (running(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(running(pid)) << "the grandchild still runs";
}

TEST_F(PosixProcesses, AChildThatExitedWhileItsChildHoldsTheOutputIsBoundByTheTimeLimit) {
  const auto started = std::chrono::steady_clock::now();
  // The script exits at once, but its sleep keeps the write ends of the pipes, so the output does
  // not end and only the limit finishes the run.
  const auto r = runner->run(script("outlive", "sleep 600 &\necho ready\n"), {}, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
  EXPECT_TRUE(r.timed_out);
  // The child's own exit code is kept although the run timed out, so a code of 0 does not prove
  // that the limit was not reached; callers need timed_out for that.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "ready\n");
}

TEST_F(PosixProcesses, ATimeLimitNotReachedChangesNothing) {
  const auto r = runner->run(script("quick", "echo out; echo err >&2; exit 4\n"), {}, kPatience);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST_F(PosixProcesses, AProgramThatCannotStartThrowsTheSystemError) {
  const auto not_executable = dir / "plain.txt";
  test_support::put_file(not_executable, "echo hi\n");
  struct Case {
    std::filesystem::path program;
    int code;
  };
  const Case cases[] = {
      {dir / "missing", ENOENT},
      {"/nonexistent/folder/powershell", ENOENT},
      {not_executable, EACCES},
      {dir.path(), EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    const std::error_code expected(c.code, std::system_category());
    // A try block and not EXPECT_THROW, because the error code inside the exception is compared
    // too: the caller must be able to tell a missing program from one it may not execute.
    try {
      runner->run(c.program, {"x"});
      ADD_FAILURE() << "run started it";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), expected);
    }
    try {
      // start() does not wait for the child to end, yet it must know before it returns whether the
      // program could be executed at all.
      runner->start(c.program, {});
      ADD_FAILURE() << "start started it";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), expected);
    }
    try {
      runner->start_detached(c.program, {});
      ADD_FAILURE() << "start_detached started it";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), expected);
    }
  }
}

// start() and start_detached(): return while the child still runs, and leave no zombie.
class StartedChild : public PosixProcesses, public ::testing::WithParamInterface<bool> {};

TEST_P(StartedChild, ReturnsAtOnceAndIsReapedLater) {
  const bool detached = GetParam();
  const auto pid_file = dir / "child.pid";
  const auto done_file = dir / "child.done";
  const auto gate = fifo("gate");
  // The pid is written under another name and then moved, so the pid file appears with its full
  // content. The child then stands at the gate until the test has looked at it.
  const auto child = script("child",
                            "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"
                            "read line < \"$2\"\n"
                            "echo done > \"$3\"\n");
  const std::vector<std::string> args = {pid_file.string(), gate.string(), done_file.string()};
  // The child cannot end before the gate opens, so a start that waited would never return.
  auto started = std::async(std::launch::async, [&] {
    detached ? runner->start_detached(child, args) : runner->start(child, args);
  });
  const bool returned = started.wait_for(kPatience) == std::future_status::ready;
  const std::string pid_text = wait_for_line(pid_file);
  // If start did wait, the child has to be let go now, or get() below would block for good. When
  // start returned in time the gate stays shut, because the checks that follow need a living
  // child.
  if (!returned) release(gate);
  // Also rethrows what start threw on the other thread.
  started.get();
  ASSERT_TRUE(returned) << "start waited for the child";
  ASSERT_FALSE(pid_text.empty());
  const pid_t pid = std::stoi(pid_text);
  EXPECT_TRUE(running(pid));
  if (detached) {
    // A session's id is the pid of its leader, so the two are equal only if the child began a new
    // session.
    EXPECT_EQ(::getsid(pid), pid) << "a detached child leads a session of its own";
  } else {
    EXPECT_EQ(::getsid(pid), ::getsid(0));
  }
  ASSERT_TRUE(release(gate));
  EXPECT_EQ(wait_for_line(done_file), "done");
  // The test itself never waits for this pid, so the entry can only go away if the started child
  // is reaped without the caller's help.
  EXPECT_TRUE(reaped(pid)) << "the ended child was left a zombie";
}

INSTANTIATE_TEST_SUITE_P(Both, StartedChild, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "detached" : "attached"; });

TEST_F(PosixProcesses, ChildrenInheritNoOtherDescriptor) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 are the standard streams, which the child has open in any case, so with one of
  // them the probe would tell nothing.
  ASSERT_GE(leaked, 3);
  const auto probe = script("probe", "[ -e /proc/$$/fd/$1 ] && echo open || echo closed\n");
  const auto r = runner->run(probe, {std::to_string(leaked)});
  ::close(leaked);
  EXPECT_EQ(r.out, "closed\n");
}

TEST_F(PosixProcesses, ARunIsNotHeldUpByAnotherRunsChild) {
  // One run's child keeps going; a second run on another thread must still end on its own, so
  // the first child may not hold the second one's pipes.
  const auto gate = fifo("gate");
  const auto slow = script("slow", "read line < \"$1\"\necho slow\n");
  auto first = std::async(std::launch::async, [&] { return runner->run(slow, {gate.string()}); });
  auto second = std::async(std::launch::async,
                           [&] { return runner->run(script("fast", "echo fast\n"), {}); });
  const bool second_ended = second.wait_for(kPatience) == std::future_status::ready;
  // Opened before either result is fetched: if the first child did hold the second run's pipes,
  // its end lets both runs finish, and the test fails on second_ended without hanging in get().
  EXPECT_TRUE(release(gate));
  EXPECT_TRUE(second_ended);
  EXPECT_EQ(second.get().out, "fast\n");
  EXPECT_EQ(first.get().out, "slow\n");
}

TEST_F(PosixProcesses, AProgramBrieflyHeldOpenForWritingStillStarts) {
  // Another thread's fork can hold a just-written program open for a moment ("Text file busy").
  const auto p = script("busy", "echo started\n");
  // While a program file is open for writing, Linux refuses to execute it with ETXTBSY. O_APPEND
  // without O_TRUNC leaves the script's text as it is.
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto closer = std::async(std::launch::async, [fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(fd);
  });
  // Called while the descriptor is most likely still open; it is closed after 20 ms, so the runner
  // has to last out that moment and not report the first refusal.
  const auto result = runner->run(p, {});
  closer.get();
  EXPECT_EQ(result.out, "started\n");
}

TEST_F(PosixProcesses, ChildrenStartWithDefaultSignalHandling) {
  // Blocked or ignored here must not mean blocked or ignored in the child.
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // A new process takes over the signal mask of the thread that starts it, and ignored signals
  // stay ignored across exec, so the runner has to reset both for the child.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  // If SIGTERM were still blocked in the child, it would stay pending and the script would go on
  // to print "survived".
  const auto term = runner->run(script("term", "kill -TERM $$\necho survived\n"), {});
  // With exec, grep takes the place of the shell in the very process that was started, so
  // /proc/self/status shows what the runner handed over.
  const auto status = runner->run(script("status", "exec grep '^Sig' /proc/self/status\n"), {});
  // Handler and mask are put back before the checks, since a failed ASSERT leaves the function and
  // later tests would run with the changed settings.
  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(term.exit_code, 128 + SIGTERM);
  EXPECT_EQ(term.out, "");
  // The masks as the child inherited them: nothing blocked, SIGPIPE not ignored.
  EXPECT_NE(status.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status.out;
  const size_t ign = status.out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  // The label "SigIgn:" and its tab are 8 characters, and 16 hex digits follow.
  const unsigned long long ignored = std::stoull(status.out.substr(ign + 8, 16), nullptr, 16);
  // Signal n has bit n - 1 in the mask: SIGPIPE is 13 on Linux, so bit 12, the value 0x1000, must
  // be clear.
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << status.out;
}

}  // namespace
}  // namespace oblenta::platform::posix
