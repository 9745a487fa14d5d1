// A writer killed at random moments of its saves leaves the old list or the new one, whole.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "base/file.h"
#include "oblenta/lists.h"
#include "tests/base/test_files.h"
#include "tests/lists/big_lists.h"

extern char** environ;

namespace oblenta::lists {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Starts the writer with its standard output on a pipe; returns its pid and the read end.
std::pair<pid_t, int> start_writer(const fs::path& appdata, int first) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const std::string program = LIST_WRITER;
  const std::string root = appdata.string();
  std::string first_arg = std::to_string(first);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(root.c_str()),
                  first_arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");
  return {pid, fds[0]};
}

// How long one save of the big list takes here (the slowest of a few), so the kills can be
// spread over the whole of a save on fast and slow machines alike.
std::chrono::microseconds save_duration(const fs::path& dir) {
  const config::Config cfg = config::make_config(true, dir, {}, {});
  fs::create_directories(cfg.DATA_DIR);
  const Json list = test_support::big_site_list(1);
  std::chrono::steady_clock::duration slowest{};
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    save_sites(cfg, list);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(slowest);
}

TEST(InterruptedSave, LeavesTheOldFileOrTheNewOne) {
  // A few hundred rounds; on a slow or busy machine fewer, but never under a hundred.
  constexpr int kRounds = 300;
  constexpr int kMinRounds = 100;
  constexpr std::chrono::seconds kBudget{12};
  const auto began = std::chrono::steady_clock::now();

  TempDir tmp;
  const fs::path data = tmp / "Oblenta";
  fs::create_directories(data);
  const fs::path file = data / "sites.json";
  const std::string versions[2] = {base::to_file_text(test_support::big_site_list(0)),
                                   base::to_file_text(test_support::big_site_list(1))};
  base::write_file_atomic(file, versions[0]);
  // A kill lands anywhere from the start of the writer's first save to the middle of its second.
  const auto latest_kill = save_duration(tmp / "probe") * 3 / 2;

  std::mt19937 rng(20240601);
  std::uniform_int_distribution<long> kill_after_us(0, latest_kill.count());
  int changes = 0;
  int in_file = 0;
  int rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The writer starts with the other version, so every save it finishes shows.
    auto [pid, out] = start_writer(tmp.path(), 1 - in_file);
    // Wait until the writer has begun its first save, then let it run a random while.
    char byte;
    ssize_t r;
    do {
      r = ::read(out, &byte, 1);
    } while (r < 0 && errno == EINTR);
    ASSERT_EQ(r, 1) << "writer ended early";
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(kill_after_us(rng));
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string now = base::read_file(file);
    ASSERT_TRUE(now == versions[0] || now == versions[1])
        << "a save left " << now.size() << " bytes of something else";
    const int seen = now == versions[0] ? 0 : 1;
    if (seen != in_file) ++changes;
    in_file = seen;
    // Temporary files of killed writers are the only other thing in the folder.
    for (const auto& e : fs::directory_iterator(data)) {
      if (e.path() != file) {
        ASSERT_NE(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
        fs::remove(e.path());
      }
    }
    rounds = round + 1;
    if (rounds >= kMinRounds && std::chrono::steady_clock::now() - began > kBudget) break;
  }
  RecordProperty("rounds", rounds);
  RecordProperty("changes", changes);
  // Kills must have come both before and after finished saves, or the test proved nothing.
  EXPECT_GT(changes, rounds / 10);
  EXPECT_LT(changes, rounds - rounds / 10);
}

}  // namespace
}  // namespace oblenta::lists
