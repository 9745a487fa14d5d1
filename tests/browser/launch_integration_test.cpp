// The browser control against real child processes: small programs that this test writes into
// its own PATH folder stand in for taskkill, the browsers and a JavaScript engine's view of the
// redirect page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "oblenta/browser/browser.h"
#include "platform/posix/environment_posix.h"
#include "platform/posix/process_posix.h"
#include "tests/base/test_files.h"
#include "tests/posix/scoped_env.h"

namespace oblenta::browser {
namespace {

using std::chrono::milliseconds;

// Uses the real environment and process runner on programs written into bin, so arguments, time
// limits and lookups pass through the operating system. Only the pauses are replaced by a
// recorder. bin is derived from dir and has to be declared after it.
class Launch : public ::testing::Test {
 protected:
  Launch() {
    std::filesystem::create_directory(bin);
    // bin comes first so that its scripts win over installed programs of the same name; the system
    // folders stay because the scripts themselves call tools such as sleep and mv.
    env_vars.set("PATH", bin.string() + ":/usr/bin:/bin");
    // If these were set, a browser under one of them would win over the scripts on PATH.
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"}) {
      env_vars.unset(name);
    }
  }

  // A newly written file has no execute permission, so it has to be added before the script can be
  // started. A body that needs the path of an output file must quote it itself.
  void script(const std::string& name, const std::string& body) {
    const auto path = bin / name;
    base::write_file_atomic(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // Waits for a file that a started child writes; the limit only bounds a broken run.
  std::string wait_for_file(const std::filesystem::path& p,
                            milliseconds limit = milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(p)) {
      // Gives back empty text when time runs out, so the caller's comparison fails instead of the
      // test hanging.
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(milliseconds(5));
    }
    return base::read_file(p);
  }

  test_support::TempDir dir;
  std::filesystem::path bin = dir / "bin";
  testing::ScopedEnv env_vars;
  std::unique_ptr<platform::Environment> env = platform::posix::make_posix_environment();
  std::unique_ptr<platform::ProcessRunner> runner = platform::posix::make_posix_process_runner();
  std::vector<milliseconds> sleeps;
  // The 200 ms limit is really waited for; the 1000 ms pause is only noted down.
  KillTimings timings{milliseconds(200), milliseconds(1000),
                      [this](milliseconds d) { sleeps.push_back(d); }};
};

TEST_F(Launch, TaskkillHangingPastTheLimitIsKilledAndBothPassesRun) {
  const auto log = dir / "taskkill.log";
  // The script logs its process id and arguments and then becomes sleep through exec, keeping that
  // id. Without exec, sleep would be a separate child and the logged id would say nothing about
  // it.
  script("taskkill", "echo \"$$ $*\" >> '" + log.string() + "'\nexec sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  kill_all_browser(*runner, *env, "/opt/browsers/msedge.exe", timings);
  // Two passes of 200 ms fit easily, while waiting out even one 30-second sleep would not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  std::ifstream in(log);
  std::vector<pid_t> pids;
  std::string pid, rest;
  // Extraction stops at the space after the id, so the rest of the line begins with that space, as
  // the expected text does.
  while (in >> pid && std::getline(in, rest)) {
    EXPECT_EQ(rest, " /f /im msedge.exe");
    pids.push_back(std::stoi(pid));
  }
  EXPECT_EQ(pids.size(), 2u);
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
  // collected would still answer, so ESRCH also proves that the runner waited for it.
  for (pid_t p : pids) EXPECT_TRUE(::kill(p, 0) != 0 && errno == ESRCH) << p << " still runs";
  EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000)}));
}

TEST_F(Launch, TaskkillMissingOrFailingIsIgnored) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "taskkill reports no such process" : "no taskkill");
    if (present) {
      script("taskkill", "echo 'ERROR: not found' >&2\necho out\nexit 128\n");
    } else {
      std::filesystem::remove(bin / "taskkill");
      // With bin alone on PATH, no taskkill can turn up elsewhere. This still holds in the second
      // round, whose script needs only the shell's own commands and /bin/sh by full path.
      env_vars.set("PATH", bin.string());
    }
    // Both rounds share the fixture, so the first one's pauses have to be dropped.
    sleeps.clear();
    EXPECT_NO_THROW(kill_all_browser(*runner, *env, "/opt/chrome", timings));
    EXPECT_EQ(sleeps.size(), 2u);
  }
}

TEST_F(Launch, BrowserFoundOnPathGetsItsArgumentVector) {
  const struct {
    const char* name;
    std::vector<std::string> before_page;
  } cases[] = {
      {"msedge",
       {"--inprivate", "--new-window", "--no-first-run", "--no-default-browser-check",
        "--disable-features=msStartupBoost"}},
      {"chrome",
       {"--incognito", "--new-window", "--no-first-run", "--no-default-browser-check",
        "--disable-features=msStartupBoost"}},
      {"firefox", {"-private-window"}},
  };
  for (const auto& c : cases) {
    // Writes its own path and then each argument on a separate line, so an argument split at a
    // space would show. The output is renamed into place when complete; otherwise wait_for_file
    // could read a half-written file.
    script(c.name, "printf '%s\\n' \"$0\" \"$@\" > '" + (dir / c.name).string() + ".tmp'\nmv '" +
                       (dir / c.name).string() + ".tmp' '" + (dir / c.name).string() + ".args'\n");
  }
  const Browsers found = detect_browsers(*env);
  // Stops here on a mismatch, because the loop below uses the position in found as an index into
  // cases, which is in the order of detection.
  ASSERT_EQ(found.size(), 3u);
  // A space and a non-ASCII letter in the path show that the page arrives as one unchanged
  // argument.
  const auto folder = dir / "temp with space \xC3\xB1";
  std::filesystem::create_directory(folder);
  const auto page = folder / "oblenta_loading.html";
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(found[i].second, bin / cases[i].name);
    open_fresh(*runner, page, found[i].second, "https://a.es/");
    std::string expected = (bin / cases[i].name).string() + "\n";
    for (const auto& a : cases[i].before_page) expected += a + "\n";
    expected += page.string() + "\n";
    EXPECT_EQ(wait_for_file(dir / (std::string(cases[i].name) + ".args")), expected);
  }
}

// Runs the page's script with a stand-in timer and location and reports what it did.
class PageScript : public Launch {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the body may use *node without
    // checking it.
    node = env->find_on_path("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    harness = dir / "harness.js";
    // The harness cuts out the text from the first opening script tag to the first closing one, as
    // an HTML parser would, so an address that put a raw closing tag into the script would break
    // it. The script sees only the globals listed. The timer notes its delay and fires at once, so
    // nothing is waited for.
    base::write_file_atomic(harness, R"(
const fs = require("fs"), vm = require("vm");
const html = fs.readFileSync(process.argv[2], "utf8");
const script = html.slice(html.indexOf("<script>") + 8, html.indexOf("</script>"));
const seen = {};
vm.runInNewContext(script, {
  atob, TextDecoder, Uint8Array,
  setTimeout: (fn, ms) => { seen.delay = ms; fn(); },
  location: { replace: (u) => { seen.target = u; } },
});
process.stdout.write(JSON.stringify(seen));
)");
  }
  std::optional<std::filesystem::path> node;
  std::filesystem::path harness;
};

TEST_F(PageScript, NavigatesToTheExactAddress) {
  // Addresses with closing tags, quotes, markup, an HTML entity, accented letters and a four-byte
  // character: each would be altered if the page embedded it without encoding.
  const char* urls[] = {
      "https://sede.ejemplo.es/acceso",
      "https://a.es/?q=</script><script>alert(1)</script>",
      "https://a.es/\"comillas\" y 'simples' <b>&amp;",
      "https://sede.administración.es/año?titular=MUÑOZ&importe=5€&emoji=\xF0\x9F\x94\x91",
  };
  const auto page = dir / "oblenta_loading.html";
  for (const std::string url : urls) {
    SCOPED_TRACE(url);
    // open_fresh needs a program that can be started, but its outcome does not matter: the page is
    // already complete when it returns.
    script("chrome", "exit 0\n");
    open_fresh(*runner, page, bin / "chrome", url);
    const auto result = runner->run(*node, {harness.string(), page.string()}, milliseconds(20000));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json seen = Json::parse(result.out);
    // The defaults 0 and "" stand in for members the harness did not record, so a script that does
    // not navigate fails the comparisons without an exception.
    EXPECT_EQ(seen.value("delay", 0), 3000);
    EXPECT_EQ(seen.value("target", ""), url);
  }
}

}  // namespace
}  // namespace oblenta::browser
