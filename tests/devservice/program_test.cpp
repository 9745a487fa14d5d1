// The oblenta-devservice program as a launcher script uses it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "app/auth/client.h"
#include "base/file.h"
#include "platform/posix/credentials_file.h"
#include "tests/base/test_files.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the child the
// test's own environment.
extern char** environ;

namespace oblenta::devservice {
namespace {

using test_support::TempDir;

// The program, started with its standard output on a pipe.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The child needs only the write end, now its standard output; the read end stays with the
    // parent.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string program = OBLENTA_BINARY_DIR "/tools/devservice/oblenta-devservice";
    // argv needs writable char pointers, so the strings are copied here. The vector must not grow
    // once the pointers are taken.
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns the error number instead of setting errno. The parent's write end is
    // closed by now; if it stayed open, reading would never reach end of file after the child
    // exits.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), program);
    out_ = ::fdopen(fds[0], "r");
  }
  // Ends the child when a test leaves early; after an explicit stop, pid_ is -1 and nothing is
  // signalled.
  ~Running() {
    if (pid_ > 0) stop();
    if (out_) std::fclose(out_);
  }

  // The KEY=VALUE lines it prints at start (read until that many arrived).
  std::map<std::string, std::string> values(size_t count) {
    std::map<std::string, std::string> v;
    char line[4096];
    // The count is tested before reading, since a running service keeps the pipe open and one more
    // fgets would block. The line is split at its first '=', so a value may contain others.
    while (v.size() < count && std::fgets(line, sizeof line, out_)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      const auto eq = s.find('=');
      if (eq != std::string::npos) v[s.substr(0, eq)] = s.substr(eq + 1);
    }
    return v;
  }

  // Returns the exit code, or 128 plus the signal number as shells do, so dying of SIGTERM gives
  // 143. A child that already exited keeps its own code until waitpid collects it. Call this once:
  // kill with -1 would address every process it may signal.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(DevServiceProgram, PrintsAndWritesWhatTheAppNeedsAndStopsCleanly) {
  TempDir dir;
  // The space and the quote put the quoting in the env file to the test.
  const auto state = dir / "state with 'quote";
  // Port 0 lets the system pick a free port, which the printed address then carries.
  Running service({"--state-dir", state.string(), "--port", "0", "--auto-reply-seconds", "0"});
  auto v = service.values(5);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v["OBLENTA_API_BASE_URL"].rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(v["OBLENTA_CA_BUNDLE"], (state / "ca.pem").string());
  EXPECT_EQ(v["OBLENTA_TOKEN_FILE"], (state / "token").string());

  // The token file holds the printed token, for the owner only; so does the env file.
  auto store = platform::posix::make_file_credential_store(v["OBLENTA_TOKEN_FILE"]);
  EXPECT_EQ(store->read_token(), v["OBLENTA_DEV_TOKEN"]);
  EXPECT_EQ(mode_of(state / "env"), 0600u);
  EXPECT_EQ(mode_of(state), 0700u);
  const std::string env = base::read_file(state / "env");
  // Inside single quotes a shell needs '\'' for a quote: close, escaped quote, reopen.
  EXPECT_NE(env.find("export OBLENTA_CA_BUNDLE='" + dir.path().string() +
                     "/state with '\\''quote/ca.pem'\n"),
            std::string::npos)
      << env;

  // The printed values are used for a real request, which proves that address, CA and token fit
  // together.
  const auth::ClientSettings client{v["OBLENTA_API_BASE_URL"], v["OBLENTA_CA_BUNDLE"], store.get()};
  const Json check = auth::_get_authenticated(client, "updates/check", 10);
  EXPECT_EQ(check.at("app_version"), "3.2.0");
  EXPECT_EQ(text_of(check, "download_url").rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(service.stop(), 0);
}

TEST(DevServiceProgram, RefusesBadArguments) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--port", "1"},
                                               {"--state-dir"},
                                               {"--state-dir", "x", "--port", "70000"},
                                               {"--state-dir", "x", "--bogus", "1"}}) {
    Running service(args);
    // Reading to end of file first lets the program refuse by itself, before stop() sends a
    // signal.
    EXPECT_TRUE(service.values(1).empty());
    EXPECT_EQ(service.stop(), 2);
  }
}

}  // namespace
}  // namespace oblenta::devservice
