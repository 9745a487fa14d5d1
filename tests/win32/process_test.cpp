/*
 * Runs a real helper program through the Windows ProcessRunner and checks what comes back:
 * arguments, exit code, both output streams and the time limit. The first argument picks the
 * helper's behaviour, and its output is the evidence the tests read. A second group follows
 * processes that outlive their parent, with and without a job, by opening them by process id and
 * waiting on the handle. The last tests start uniquely named copies of the helper and stop them
 * with taskkill, which needs the copy to be running before its process is looked up.
 */
#include "platform/win32/process_win32.h"

// windows.h comes before the other Windows headers.
#include "platform/win32/windows_api.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <system_error>

#include "platform/win32/environment_win32.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "test_support.h"

namespace oblenta::platform::win32 {
namespace {

using namespace std::chrono_literals;
using testing::build_path;
using testing::ScratchDir;

// Has to be an absolute path, since the runner is expected to refuse a relative program.
const std::filesystem::path kChild = build_path(OBLENTA_TEST_CHILD);

// Takes each part up to its NUL and drops text after the last one. Empty arguments survive: no
// output gives {}, a single NUL gives {""}, and "a\0\0" gives {"a", ""}.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

class ProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProcessRunner> runner_ = make_process_runner();
};

TEST_F(ProcessTest, TheChildReceivesEveryArgumentExactly) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", "", ""},
      {"plain", "two words", "  leading and trailing  "},
      {"\"", "\"\"", "say \"hi\" now", "\"starts", "ends\""},
      {"C:\\dir\\", "C:\\my dir\\", "\\\\server\\share", "a\\\\\"b", "\\\"", "x\\"},
      {"\t", "tab\tinside", "new\nline"},
      {"ñandú", "€ 漢字", "MUÑOZ PÉREZ"},
      {"%PATH%", "^&|<>()", "'single'", "-Command", "& { Get-ChildItem cert:\\ }"},
  };
  for (const auto& args : cases) {
    std::string trace;
    for (const auto& a : args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    // The leading "argv" selects the mode and is not echoed, so the output is compared with args,
    // not with full.
    std::vector<std::string> full = {"argv"};
    full.insert(full.end(), args.begin(), args.end());
    const RunResult r = runner_->run(kChild, full, 60s);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(split_nul(r.out), args);
  }
}

TEST_F(ProcessTest, ExitCodeAndBothStreams) {
  for (const int code : {0, 1, 3, 255}) {
    SCOPED_TRACE(code);
    const RunResult r = runner_->run(kChild, {"exit", std::to_string(code)});
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_FALSE(r.timed_out);
  }
}

TEST_F(ProcessTest, ExitImmediatelyRunsNoCleanUp) {
  for (const int code : {0, 7}) {
    SCOPED_TRACE(code);
    const RunResult r = runner_->run(kChild, {"exit-now", std::to_string(code)}, 60s);
    EXPECT_EQ(r.exit_code, code);
    EXPECT_EQ(r.out, "") << "buffers flushed, exit handlers or destructors ran";
  }
}

TEST_F(ProcessTest, MegabytesOnBothPipesDoNotStall) {
  // 8 MiB on each stream is far more than a pipe buffers. A runner that read one stream to its end
  // before the other would leave the child blocked on a full pipe.
  const size_t bytes = 8 * 1024 * 1024;
  // The time limit only turns a stall into a failure instead of a hang.
  const RunResult r = runner_->run(kChild, {"flood", std::to_string(bytes)}, 120s);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.out.size(), bytes);
  ASSERT_EQ(r.err.size(), bytes);
  // Together with the sizes, this shows that nothing was lost and that the streams did not mix.
  EXPECT_EQ(r.out.find_first_not_of('O'), std::string::npos);
  EXPECT_EQ(r.err.find_first_not_of('E'), std::string::npos);
}

TEST_F(ProcessTest, AHangingChildIsKilledAtTheTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = runner_->run(kChild, {"hang"}, 300ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  // Far above the 300 ms limit, so a slow machine passes while a wait for the hanging child does
  // not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(ProcessTest, TheTimeLimitAlsoEndsChildrenHoldingTheOutput) {
  // The grandchild inherits the output pipe; killing only the child would leave the read
  // waiting for the grandchild.
  const RunResult r = runner_->run(kChild, {"spawn-hang"}, 2s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "spawned");
}

TEST_F(ProcessTest, TheTimeLimitAlsoEndsChildrenThatOutliveTheChild) {
  // The child exits at once; its child holds the output open and never ends. Before, the read
  // waited for it without a limit.
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = runner_->run(kChild, {"spawn-exit"}, 1500ms);
  EXPECT_TRUE(r.timed_out);
  // The child had already ended by itself, so its own exit code is kept although the run timed
  // out.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "spawned");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Where the system refuses the job, a time-out ends only the child; a grandchild that holds the
// output then kept the reads, and the run, waiting for ever. Now the run waits a little for the
// output, then returns what it has.
TEST_F(ProcessTest, WithoutAJobATimeOutStillEndsTheRun) {
  const auto runner = make_process_runner({.use_job = false, .drain_after_kill = 500ms});
  for (const char* mode : {"spawn-hang", "spawn-exit"}) {
    SCOPED_TRACE(mode);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runner->run(kChild, {mode, "pid"}, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(r.timed_out);
    // The prefix "spawned:" is 8 characters long, so substr(8) below starts at the process id:
    // "spawned:1234" gives 1234.
    ASSERT_EQ(r.out.rfind("spawned:", 0), 0u) << r.out;
    // The grandchild, which nothing ended, goes now.
    UniqueHandle grandchild(
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(r.out.substr(8))));
    ASSERT_TRUE(grandchild);
    // A zero wait only polls: WAIT_TIMEOUT means that the process is still running.
    EXPECT_EQ(::WaitForSingleObject(grandchild.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the grandchild was ended: the job was used after all";
    ::TerminateProcess(grandchild.get(), 1);
    ::WaitForSingleObject(grandchild.get(), 10000);
  }
}

// Before, a wait the system refused counted as the child's exit.
TEST_F(ProcessTest, AFailedWaitIsNoExit) {
  // Events stand in for processes, as both are waited on in the same way. The first is
  // unsignalled, like a running process; the second is signalled, like an ended one.
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle set(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  const auto soon = std::chrono::steady_clock::now() + 50ms;
  EXPECT_TRUE(wait_for_exit(set.get(), soon));
  EXPECT_FALSE(wait_for_exit(event.get(), soon));
  // A handle value this process does not have: the wait fails.
  EXPECT_THROW(wait_for_exit(reinterpret_cast<HANDLE>(std::uintptr_t{0x7ffffff0}), soon),
               std::system_error);
  EXPECT_THROW(wait_for_exit(nullptr, std::nullopt), std::system_error);
}

TEST_F(ProcessTest, WhatTheChildLeavesRunningEndsWithTheRun) {
  // A grandchild that holds none of the pipes does not keep the run waiting, and does not
  // outlive it either.
  const RunResult r = runner_->run(kChild, {"spawn-quiet-exit"}, 60s);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_code, 0);
  const DWORD pid = static_cast<DWORD>(std::stoul(r.out));
  UniqueHandle grandchild(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  // No handle usually means that the process is already gone, which is the wanted result;
  // otherwise it gets ten seconds to end.
  if (grandchild) {
    EXPECT_EQ(::WaitForSingleObject(grandchild.get(), 10000), WAIT_OBJECT_0)
        << "the grandchild still runs";
  }
}

TEST_F(ProcessTest, AProgramThatCannotStartThrowsTheSystemError) {
  ScratchDir dir;
  try {
    runner_->run(dir.path() / L"missing.exe", {});
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    // Either code may come back for a missing file, so both are accepted.
    EXPECT_TRUE(e.code().value() == ERROR_FILE_NOT_FOUND ||
                e.code().value() == ERROR_PATH_NOT_FOUND)
        << e.code().value();
    EXPECT_NE(std::string(e.what()).find("missing.exe"), std::string::npos);
  }
  EXPECT_THROW(runner_->start(dir.path() / L"missing.exe", {}), std::system_error);
  EXPECT_THROW(runner_->start_detached(dir.path() / L"missing.exe", {}), std::system_error);
}

TEST_F(ProcessTest, ARelativeProgramIsRefusedRatherThanLookedUpInTheCurrentDirectory) {
  ScratchDir dir;
  std::filesystem::copy_file(kChild, dir.path() / L"planted.exe");
  testing::ScopedCurrentDir cwd(dir.path());
  // The copy does lie in the current directory, so an exception here means refusal, not a missing
  // file.
  for (const wchar_t* p : {L"planted.exe", L"planted", L".\\planted.exe"}) {
    SCOPED_TRACE(to_utf8(p));
    EXPECT_THROW(runner_->run(p, {"exit", "0"}), std::system_error);
    EXPECT_THROW(runner_->start(p, {"hang"}), std::system_error);
  }
}

// The process ids whose image has this name.
std::vector<DWORD> processes_named(const std::wstring& image) {
  std::vector<DWORD> ids;
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the structure's size is set first.
  e.dwSize = sizeof(e);
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    // Image names are compared without regard to case, as Windows treats file names.
    if (_wcsicmp(e.szExeFile, image.c_str()) == 0) ids.push_back(e.th32ProcessID);
  }
  return ids;
}

struct StartCase {
  const char* name;
  // A member pointer lets one test body drive both ways of starting, so the two methods must keep
  // the same signature.
  void (ProcessRunner::*start)(const std::filesystem::path&, const std::vector<std::string>&);
};

TEST_F(ProcessTest, TaskkillStopsStartedProgramsByTheirImageName) {
  const StartCase cases[] = {{"start", &ProcessRunner::start},
                             {"start_detached", &ProcessRunner::start_detached}};
  ScratchDir dir;
  auto env = make_environment();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // taskkill /im ends every process with the given image name, so the name carries this
    // process's id and the case: with id 1234, oblenta-victim-1234-start.exe.
    const std::wstring image = L"oblenta-victim-" + std::to_wstring(::GetCurrentProcessId()) +
                               L"-" + to_wide(c.name) + L".exe";
    std::filesystem::copy_file(kChild, dir.path() / image);
    const std::wstring event_name = L"Local\\oblenta-test-ready-" + image;
    // Created before the child starts, so that the event exists when the child looks for it by
    // name. Waiting on it below makes sure that the child runs before the process list is taken.
    UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    ASSERT_TRUE(ready);

    ((*runner_).*c.start)(dir.path() / image, {"ready", to_utf8(event_name)});
    ASSERT_EQ(::WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0) << "the child never ran";
    const auto ids = processes_named(image);
    ASSERT_EQ(ids.size(), 1u);
    // Opened before the kill: the handle keeps referring to this process after it ends, whereas a
    // bare id could be reused.
    UniqueHandle victim(::OpenProcess(SYNCHRONIZE, FALSE, ids[0]));
    ASSERT_TRUE(victim);

    const RunResult r =
        runner_->run(env->system_tool("taskkill"), {"/f", "/im", to_utf8(image)}, 30s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // taskkill can return before the process is fully gone. The wait also matters for the scratch
    // directory, as Windows does not delete the image of a running program.
    EXPECT_EQ(::WaitForSingleObject(victim.get(), 30000), WAIT_OBJECT_0) << "still running";
  }
}

TEST_F(ProcessTest, TaskkillWithoutSuchAProcessFailsQuietly) {
  auto env = make_environment();
  const RunResult r =
      runner_->run(env->system_tool("taskkill"), {"/f", "/im", "oblenta-no-such-image.exe"}, 30s);
  EXPECT_FALSE(r.timed_out);
  // Just a non-zero code is asked for, so callers can tell "nothing to stop" from a kill without
  // an exception.
  EXPECT_NE(r.exit_code, 0);
}

}  // namespace
}  // namespace oblenta::platform::win32
